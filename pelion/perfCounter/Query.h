// A selection of registered counters that can be executed any number of times.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/QueryResult.h"

#include <cstdint>
#include <map>
#include <string>

namespace Pelion::PerfCounter {

// Both options are on when a query is made; no other index is valid.
enum QueryOption : int32_t {
   IncludeMetadata = 0, // results carry the counter's description
   FetchValues = 1,     // results carry the value its publisher reports
};

using QueryResultMap = std::map<std::string, Ref<QueryResult>>;

// One query is used by one thread at a time; different queries may run in parallel. The
// selection is cached until the registry's counters change.
class Query : public virtual Object {
public:
   // InvalidArgumentException for an index that is no option.
   virtual bool GetOption(QueryOption option) const = 0;
   virtual void SetOption(QueryOption option, bool on) = 0;
   // Adds one result per selected counter, keeping an entry `results` already holds under
   // the name; returns the number of counters processed. Exceptions of a publisher leave it,
   // with the results of earlier groups added.
   virtual int32_t Execute(QueryResultMap& results) = 0;
};

} // namespace Pelion::PerfCounter
