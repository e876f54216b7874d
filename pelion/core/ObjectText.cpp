// The default description of an object: its dynamic type and address.
#include "pelion/core/ObjectText.h"

#include "pelion/core/TypeName.h"

#include <cinttypes>
#include <cstdio>
#include <typeinfo>

namespace Pelion {

std::string DescribeObject(const Object& object) noexcept {
   try {
      // The address of the complete object, whichever interface the caller holds.
      const void* address = dynamic_cast<const void*>(&object);
      char hex[32];
      std::snprintf(hex, sizeof hex, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(address));
      return "[" + GetTypeName(typeid(object)) + ":0x" + hex + "]";
   } catch (...) {
      return "<Unknown Type>"; // short enough not to allocate
   }
}

} // namespace Pelion
