// Printable names of run-time types.
#include "pelion/core/TypeName.h"

namespace Pelion {

std::string GetTypeName(const std::type_info& type) {
   const char* name = type.name();
   if (name[0] == '*') {
      ++name;
   }
   return name;
}

} // namespace Pelion
