// The common part of the registry's queries: options, cached selection and collection.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterNode.h"
#include "pelion/perfCounter/Query.h"
#include "pelion/perfCounter/RegistryImpl.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Pelion::PerfCounter {

// Detached -> Attached (at creation) -> Resolved -> Grouped (first Execute). The registry
// resets every query to Attached after each change of its counters, so the selection and
// grouping are redone only then; the query detaches itself when its last reference goes.
class QueryImpl : public virtual Query, public ObjectImpl {
public:
   enum State : int32_t { kDetached = 0, kAttached = 1, kResolved = 2, kGrouped = 3 };

   bool GetOption(QueryOption option) const override;
   void SetOption(QueryOption option, bool on) override;
   int32_t Execute(QueryResultMap& results) override;

   // The registry calls these under its write lock. Each throws InvalidStateException when
   // the query is in the wrong state: Attach needs Detached, Reset anything else.
   void Attach(const CounterTree* counterTree);
   void Reset();
   void Detach();

protected:
   // Keeps the registry alive for as long as the query lives.
   explicit QueryImpl(RegistryImpl* registry);

   // Adds the selected counters' nodes to `matched` and returns how many it found.
   virtual int32_t Resolve(const CounterTree& counterTree, std::set<Ref<CounterNode>>& matched) = 0;

private:
   // Leaves the registry while the object is still whole, so the registry never sees a query
   // that is being destroyed.
   void OnLastReference() override;

   void ResolveStep();
   void GroupStep();
   int32_t CollectStep(QueryResultMap& results);

   const Ref<RegistryImpl> registry;
   const CounterTree* tree = nullptr;
   // In identity order.
   std::set<Ref<CounterNode>> matched;
   // The matched counters by the id of the group that registered them.
   std::map<int32_t, std::vector<Ref<CounterNode>>> groups;
   State state = kDetached;
   bool includeMetadata = true;
   bool fetchValues = true;
};

} // namespace Pelion::PerfCounter
