// A query for counters named in a list.
#include "pelion/perfCounter/NamesQueryImpl.h"

namespace Pelion::PerfCounter {

int32_t NamesQueryImpl::Resolve(const CounterTree& counterTree,
                                std::set<Ref<CounterNode>>& matched) {
   int32_t found = 0;
   for (const std::string& name : names) {
      auto entry = counterTree.find(name);
      if (entry != counterTree.end()) {
         matched.insert(entry->second);
         ++found;
      }
   }
   return found;
}

} // namespace Pelion::PerfCounter
