// Helpers of the performance-counter tests: a recording publisher and value reads.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/GroupPublisher.h"
#include "pelion/perfCounter/Query.h"
#include "pelion/perfCounter/Registry.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::PerfCounter::Testing {

// Reports the values set in `values` (unset for other names) and records each call's tag.
class RecordingPublisher : public virtual GroupPublisher, public ObjectImpl {
public:
   explicit RecordingPublisher(std::vector<std::string>* calls = nullptr, std::string tag = "")
       : calls(calls), tag(std::move(tag)) {}

   void GetValues(const std::vector<Ref<Metadata>>& counters,
                  std::vector<CounterValue>& out) override {
      ++callCount;
      if (calls != nullptr) {
         calls->push_back(tag);
      }
      if (fail) {
         throw std::runtime_error("publisher failed");
      }
      for (const Ref<Metadata>& counter : counters) {
         auto found = values.find(counter->GetName());
         out.push_back(found == values.end() ? CounterValue{} : CounterValue{true, found->second});
      }
   }

   std::map<std::string, int64_t> values;
   int callCount = 0;
   bool fail = false;

private:
   std::vector<std::string>* const calls;
   const std::string tag;
};

inline std::vector<Ref<Metadata>> MakeCounters(const std::vector<std::string>& names) {
   std::vector<Ref<Metadata>> counters;
   for (const std::string& name : names) {
      counters.emplace_back(new Metadata(name));
   }
   return counters;
}

// The value a fresh names query reads for one counter; unset when it is not registered.
inline CounterValue ReadCounter(Registry& registry, const std::string& name) {
   Ref<Query> query;
   registry.CreateNamesQuery({name}, query);
   QueryResultMap results;
   query->Execute(results);
   auto found = results.find(name);
   return found == results.end() ? CounterValue{} : found->second->GetValue();
}

// Every registered counter name, in name order.
inline std::vector<std::string> ListAll(Registry& registry) {
   Ref<Query> query;
   registry.CreateRegexQuery(".*", true, query);
   QueryResultMap results;
   query->Execute(results);
   std::vector<std::string> names;
   for (const auto& entry : results) {
      names.push_back(entry.first);
   }
   return names;
}

} // namespace Pelion::PerfCounter::Testing
