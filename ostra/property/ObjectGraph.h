// The incremental walk over managed objects that retrievals and update checks share.
#pragma once

#include "ostra/MoRef.h"
#include "ostra/property/TraversalRules.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra::PropertyProviderGraph {

// From the rules' start objects it has each object fetched by its node helper, follows the
// values of its traversal paths to further objects, and counts for every object the
// references that lead to it and those that make it reported. Later fetches add and remove
// only the edges that changed; objects that lose their last reference are collected, and
// references that only keep each other alive in a cycle are dropped. Used by one thread at
// a time.
class Graph {
public:
   class UpdateReceiver {
   public:
      // A traversal path's value, or an element of it; null for a removed element.
      virtual void OnValue(const std::string& path, Any* value) = 0;
      // The object does not exist.
      virtual void Gone() = 0;

   protected:
      ~UpdateReceiver() = default;
   };

   // Owned by its factory, which outlives the graph.
   class NodeHelper {
   public:
      // Fetches or refreshes the object; hands its traversal values to the receiver.
      virtual void Update(bool reported, UpdateReceiver& receiver) = 0;
      // The object's output of this pass.
      virtual void Report() = 0;
      // The object left the graph.
      virtual void Removed() = 0;

   protected:
      ~NodeHelper() = default;
   };

   class NodeHelperFactory {
   public:
      virtual NodeHelper* CreateHelper(MoRef* reference, NodeType* nodeType, bool startObject) = 0;

   protected:
      ~NodeHelperFactory() = default;
   };

   // Queues the start objects for their first visit.
   Graph(Rules* rules, NodeHelperFactory* factory);
   ~Graph();
   Graph(const Graph&) = delete;
   Graph& operator=(const Graph&) = delete;

   // Runs queued reference changes up to one visit: true after a visit (or a pass end that
   // left work queued), false when the pass ended with no work left.
   bool Step();
   // Has the object, when it is in the graph, fetched again.
   void QueueVisit(const MoRef* reference);

private:
   class Node;
   class EdgeSet;
   struct Edge;
   struct Addition {
      Pelion::Ref<Node> node;
      EdgeType* edgeType;
      bool notify;
   };
   struct Removal {
      Pelion::Ref<Node> node;
      EdgeType* edgeType;
   };

   Node* CreateNode(MoRef* reference, bool startObject, bool reported);
   void QueueVisit(Node* node);
   void QueueUnreferenced(Node* node);
   void QueueCollection(Node* node);
   void EnterPass(Node* node);
   void AddReference(Node* node, EdgeType* edgeType, bool notify);
   void RemoveReference(Node* node, EdgeType* edgeType);
   void MarkReportChange(Node* node);
   void ReportOnce(Node* node);
   void Visit(Node* node);
   void EndPass(Node* node);
   void Activate(EdgeSet* set, bool notify);
   void Deactivate(EdgeSet* set);
   bool ReachesAnAnchor(EdgeSet* set);
   void OnValue(Node* node, const std::string& path, Any* value);
   void SetTargets(EdgeSet* set, Any* value);
   Edge* AddEdge(EdgeSet* set, MoRef* reference);
   void RemoveEdge(EdgeSet* set, Edge* edge);
   void RemoveEdges(EdgeSet* set);
   void RemoveAllEdges(Node* node);
   void Gone(Node* node);
   void Collect(Node* node);

   Pelion::Ref<Rules> rules;
   NodeHelperFactory* const factory;
   std::unordered_map<std::string, Pelion::Ref<Node>> nodes;
   std::deque<Addition> additions;
   std::deque<Removal> removals;
   std::deque<Pelion::Ref<Node>> visits;
   std::deque<Pelion::Ref<Node>> unreferenced;
   std::deque<Pelion::Ref<Node>> collections;
   std::deque<Pelion::Ref<Node>> pass;
   bool closing = false;
};

} // namespace Ostra::PropertyProviderGraph
