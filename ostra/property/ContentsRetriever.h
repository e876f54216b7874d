// Retrieval of the contents of every object a request's rules reach, page by page.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/AdapterServer.h"
#include "ostra/property/ObjectGraph.h"
#include "ostra/property/TraversalRules.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ostra::PropertyProviderGraph {

// Reads each object it meets once, follows its traversal paths, and makes one record per
// reported object; a page holds at most maxObjects records and the next call continues
// where the page stopped. Used by one call at a time.
class ContentsRetriever : public Pelion::ObjectImpl, public Graph::NodeHelperFactory {
public:
   using ObjectContent = Core::PropertyCollector::ObjectContent;

   // `maxObjects` below 1: no limit.
   ContentsRetriever(AdapterServer* adapter, Rules* rules, int32_t maxObjects);
   ~ContentsRetriever() override;

   // Replaces `out` with the next page; true when the retrieval is complete.
   bool Retrieve(Pelion::Ref<DataArray<ObjectContent>>& out);

   Graph::NodeHelper* CreateHelper(MoRef* reference, NodeType* nodeType, bool startObject) override;

private:
   class NodeHelper;

   void AddContent(ObjectContent* record);

   Pelion::Ref<AdapterServer> adapter;
   std::vector<Pelion::Ref<NodeHelper>> helpers;
   Pelion::Ref<Rules> rules;
   std::unique_ptr<Graph> graph;
   const uint32_t maxObjects;
   Pelion::Ref<DataArray<ObjectContent>> page;
   std::vector<Pelion::Ref<ObjectContent>> overflow;
};

} // namespace Ostra::PropertyProviderGraph
