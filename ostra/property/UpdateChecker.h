// The update checker of one property filter: per-object history of what clients at each
// filter version have seen, and the object updates from one filter version to the next.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/AdapterServer.h"
#include "ostra/property/ObjectGraph.h"
#include "ostra/property/PropertyJournal.h"
#include "ostra/property/TraversalRules.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra::PropertyProviderGraph {

// Filter versions are the collector's; journal versions the providers'. Computations run
// one at a time (the collector serialises them), and so does Notify.
class UpdateChecker : public Pelion::ObjectImpl, public Graph::NodeHelperFactory {
public:
   using FilterUpdate = Core::PropertyCollector::FilterUpdate;

   // `listener` (the filter) is registered with the journal of every object met.
   UpdateChecker(AdapterServer* adapter, ChangeListener* listener, Rules* rules,
                 bool partialUpdates, uint32_t historySize, uint64_t currentFilterVersion);
   // Unregisters the listener from every object still held.
   ~UpdateChecker() override;

   // A journal reported the object changed; `replaced` when it dropped all its listeners.
   void Notify(const MoRef* reference, bool replaced);
   // Fills `update` with the changes from filter version `base` to `next`, at most `budget`
   // object updates (-1: no limit); true when some object changed at `next`.
   bool Compute(uint64_t base, uint64_t next, int32_t budget, FilterUpdate* update);
   // An answer was cut by its budget and the rest waits for the next Compute.
   bool HasLeftOver() const { return !leftOver.empty(); }
   // Runs the pending work without reporting and drops what was left over.
   void Abandon();
   size_t GetNodeHelperCount() const { return helpers.size(); }

   Graph::NodeHelper* CreateHelper(MoRef* reference, NodeType* nodeType, bool startObject) override;

private:
   class NodeHelper;
   using Recency = std::list<NodeHelper*>;

   void MoveToFront(NodeHelper* helper);
   void Erase(NodeHelper* helper);
   void Unlink(NodeHelper* helper);
   void AddUpdate(Core::PropertyCollector::ObjectUpdate* update);
   void Age();

   Pelion::Ref<AdapterServer> adapter;
   Pelion::Ref<ChangeListener> listener;
   const bool partialUpdates;
   const uint32_t historySize;
   std::unordered_map<std::string, Pelion::Ref<NodeHelper>> helpers;
   std::unique_ptr<Graph> graph;
   uint64_t baseVersion = 0;
   uint64_t currentVersion;
   // Newest change first.
   Recency recency;
   // The front-most helper of the back stretch known to be old and still present.
   NodeHelper* agingTail = nullptr;
   // Helpers changed after the base that the graph does not revisit, oldest first.
   std::vector<Pelion::Ref<NodeHelper>> marked;
   bool suppressReports = false;
   DataArray<Core::PropertyCollector::ObjectUpdate>* objectSet = nullptr;
   DataArray<Core::PropertyCollector::MissingObject>* missingSet = nullptr;
   int32_t budget = -1;
   std::vector<Pelion::Ref<Core::PropertyCollector::ObjectUpdate>> leftOver;
};

} // namespace Ostra::PropertyProviderGraph
