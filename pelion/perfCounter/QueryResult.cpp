// One counter found by a query: its description and its value.
#include "pelion/perfCounter/QueryResult.h"

#include "pelion/core/Formatter.h"

namespace Pelion::PerfCounter {

std::string QueryResult::ToString() const {
   try {
      const Object* described = metadata.Get();
      if (value.isSet) {
         return FormatString("{ %1 _metadata(%2), _value(%3) }", ObjectImpl::ToString(), described,
                             value.value);
      }
      return FormatString("{ %1 _metadata(%2), _value(NaN) }", ObjectImpl::ToString(), described);
   } catch (...) {
      return ObjectImpl::ToString();
   }
}

} // namespace Pelion::PerfCounter
