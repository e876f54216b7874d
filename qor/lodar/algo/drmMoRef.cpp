// The model's managed-object reference.
#include "qor/lodar/algo/drmMoRef.h"

namespace Lodar {

// Gives managed-object references their text form and their equality test. A type value outside
// the four cases yields an empty name, so the text then starts with the colon.
const char* DrmMoRefTypeName(DrmMoRefType type) {
   switch (type) {
   case DrmMoRefType::VirtualMachine:
      return "VirtualMachine";
   case DrmMoRefType::HostSystem:
      return "HostSystem";
   case DrmMoRefType::ResourcePool:
      return "ResourcePool";
   case DrmMoRefType::Datastore:
      return "Datastore";
   }
   return "";
}

std::string DrmMoRef::ToString() const {
   return std::string(DrmMoRefTypeName(type)) + ":" + id;
}

bool DrmMoRef::Equals(const DrmMoRef* a, const DrmMoRef* b) {
   if (a == nullptr || b == nullptr) {
      return a == b;
   }
   // Types are not compared, so equal ids of different types match.
   return a->id == b->id;
}

} // namespace Lodar
