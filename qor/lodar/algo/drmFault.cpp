// Text forms of the model's faults.
#include "qor/lodar/algo/drmFault.h"

namespace Lodar {

const char* DrmFaultTypeName(DrmFaultType type) {
   switch (type) {
   case DrmFaultType::InsufficientResources:
      return "InsufficientResourcesFault";
   case DrmFaultType::InsufficientCpuResources:
      return "InsufficientCpuResourcesFault";
   case DrmFaultType::InsufficientMemoryResources:
      return "InsufficientMemoryResourcesFault";
   case DrmFaultType::NoDiskSpace:
      return "NoDiskSpace";
   }
   return "";
}

std::string DrmFault::ToString() const {
   std::string text = DrmFaultTypeName(type);
   if (type == DrmFaultType::InsufficientCpuResources ||
       type == DrmFaultType::InsufficientMemoryResources) {
      text += "(unreserved=" + std::to_string(unreserved) +
              ", requested=" + std::to_string(requested) + ")";
   }
   return text;
}

} // namespace Lodar
