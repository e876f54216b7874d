// A query for counters named in a list.
#pragma once

#include "pelion/perfCounter/QueryImpl.h"

#include <string>
#include <vector>

namespace Pelion::PerfCounter {

// Names that are not registered are skipped; a name listed twice is selected once.
class NamesQueryImpl : public QueryImpl {
public:
   NamesQueryImpl(RegistryImpl* registry, const std::vector<std::string>& names)
       : QueryImpl(registry), names(names) {}

private:
   int32_t Resolve(const CounterTree& counterTree, std::set<Ref<CounterNode>>& matched) override;

   const std::vector<std::string> names;
};

} // namespace Pelion::PerfCounter
