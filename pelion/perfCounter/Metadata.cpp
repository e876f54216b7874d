// The description of one performance counter.
#include "pelion/perfCounter/Metadata.h"

namespace Pelion::PerfCounter {

std::string Metadata::ToString() const {
   try {
      return ObjectImpl::ToString() + " _name=" + name;
   } catch (...) {
      return ObjectImpl::ToString();
   }
}

} // namespace Pelion::PerfCounter
