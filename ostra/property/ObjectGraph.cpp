// The object graph: nodes per object, edges per traversal value, reference counts, passes
// and the cycle check.
#include "ostra/property/ObjectGraph.h"

#include "ostra/Array.h"
#include "ostra/LogAt.h"
#include "pelion/core/LogLevel.h"

namespace Ostra::PropertyProviderGraph {

// Walks objects from the start set by turning traversal values into edges, and edges of active
// edge sets into counted references. An arriving reference activates those edge sets of its target
// that its type selects, which sends references further on; a leaving one undoes this. Counts do
// not change recursively: additions, visits and removals wait in queues that Step drains in that
// order. When these are empty, Step ends the pass by stripping unreferenced objects of their
// edges, reporting, and collecting. An edge is owned by its source set and also listed at its
// target.
struct Graph::Edge {
   EdgeSet* source;
   Node* target;
   std::list<Edge*>::iterator inSource;
   std::list<Edge*>::iterator inTarget;
   // Scratch flag shared by ReachesAnAnchor and SetTargets; both leave it false for the next user.
   bool mark = false;
};

// The targets found at one traversal path of one object. Edges stay listed while the set is
// inactive, but they count as references in their targets only once activations is above zero.
class Graph::EdgeSet : public Pelion::ObjectImpl {
public:
   EdgeSet(Node* node, EdgeType* edgeType, bool anchored)
       : node(node), edgeType(edgeType), anchored(anchored) {}

   Node* const node;
   EdgeType* const edgeType;
   // One for each counted reference to the node whose edge type selects this path, plus one that
   // stays when the path is rooted at the object.
   int32_t activations = 0;
   // No cycle check is ever needed.
   const bool anchored;
   // The set's references were withdrawn because only a cycle kept it active. The activations
   // still open run out without Deactivate queuing a second round of removals.
   bool detached = false;
   // Passed on to the targets: a named object reached with it is reported right after its visit
   // instead of at the end of the pass.
   bool notify = false;
   // Newest first.
   std::list<Edge*> edges;
};

// The node is also the receiver its helper calls, so fetched values come back already tied to the
// object they belong to.
class Graph::Node : public Pelion::ObjectImpl, public Graph::UpdateReceiver {
public:
   Node(Graph* graph, MoRef* reference, NodeType* nodeType, bool startObject, bool reported,
        NodeHelper* helper)
       : graph(graph), reference(reference), nodeType(nodeType), startObject(startObject),
         reportedStart(reported), reportFixed(reported || !nodeType->IsNamed()),
         referenceCount(startObject ? 1 : 0), reportCount(reported && nodeType->IsNamed() ? 1 : 0),
         helper(helper) {}

   void OnValue(const std::string& path, Any* value) override { graph->OnValue(this, path, value); }
   void Gone() override { graph->Gone(this); }

   Graph* const graph;
   const Pelion::Ref<MoRef> reference;
   NodeType* const nodeType;
   const bool startObject;
   const bool reportedStart;
   // The reporting state cannot change: a reported start object of a named type keeps its initial
   // count of 1, and an object of an unnamed type never gets one.
   const bool reportFixed;
   bool gone = false;
   bool collected = false;
   bool queuedUnreferenced = false;
   bool queuedCollection = false;
   bool queuedVisit = false;
   bool visitedInPass = false;
   bool reportPending = false;
   bool reportedInPass = false;
   bool inPass = false;
   // A start object begins at 1 with no edge behind it, so losing its incoming edges does not make
   // it unreferenced.
   uint32_t referenceCount;
   uint32_t reportCount;
   std::vector<Pelion::Ref<EdgeSet>> edgeSets;
   NodeHelper* const helper;
   // Newest first.
   std::list<Edge*> inEdges;
};

Graph::Graph(Rules* rules, NodeHelperFactory* factory) : rules(rules), factory(factory) {
   nodes.reserve(10);
   nodes.max_load_factor(1.0f);
   rules->ForEachStartObject([this](MoRef* reference, bool reported) {
      QueueVisit(CreateNode(reference, true, reported));
   });
}

Graph::~Graph() {
   closing = true;
   additions.clear();
   removals.clear();
   visits.clear();
   unreferenced.clear();
   collections.clear();
   pass.clear();
   // An edge is freed through its source set, its only owner; the target's list holds the same
   // pointer and is merely emptied.
   for (auto& [id, node] : nodes) {
      for (const Pelion::Ref<EdgeSet>& set : node->edgeSets) {
         for (Edge* edge : set->edges) {
            delete edge;
         }
         set->edges.clear();
      }
      node->inEdges.clear();
   }
   nodes.clear();
}

Graph::Node* Graph::CreateNode(MoRef* reference, bool startObject, bool reported) {
   NodeType* nodeType = rules->NodeTypeOf(reference->GetManagedType());
   NodeHelper* helper = factory->CreateHelper(reference, nodeType, startObject);
   Pelion::Ref<Node> node(new Node(this, reference, nodeType, startObject, reported, helper));
   for (EdgeType* edgeType : nodeType->GetEdgeTypes()) {
      bool root = edgeType->HasRoot(reference);
      // A rooted set is active without an incoming edge, so the cycle check can stop there; an
      // acyclic type needs no check at all.
      Pelion::Ref<EdgeSet> set(new EdgeSet(node.Get(), edgeType, edgeType->IsAcyclic() || root));
      node->edgeSets.push_back(set);
      if (root) {
         Activate(set.Get(), true);
      }
   }
   // If the id is already present, the earlier node stays and is returned in place of the new one.
   return nodes.emplace(reference->GetId(), node).first->second.Get();
}

void Graph::QueueVisit(const MoRef* reference) {
   auto found = nodes.find(reference->GetId());
   if (found != nodes.end()) {
      QueueVisit(found->second.Get());
   }
}

void Graph::QueueVisit(Node* node) {
   // One visit a pass is enough: a node that is waiting or already visited is not queued again
   // until EndPass clears its flag.
   if (closing || node->queuedVisit || node->visitedInPass) {
      return;
   }
   node->queuedVisit = true;
   visits.emplace_back(node);
}

void Graph::QueueUnreferenced(Node* node) {
   if (closing || node->queuedUnreferenced) {
      return;
   }
   node->queuedUnreferenced = true;
   unreferenced.emplace_back(node);
}

void Graph::QueueCollection(Node* node) {
   if (closing || node->queuedCollection) {
      return;
   }
   node->queuedCollection = true;
   collections.emplace_back(node);
}

void Graph::EnterPass(Node* node) {
   if (!node->inPass) {
      node->inPass = true;
      pass.emplace_back(node);
   }
}

// References are added before anything is visited, and removals wait until no addition or visit is
// left. An object that moves between two lists thus goes from one reference to two and back to
// one, and is not taken for unreferenced on the way.
bool Graph::Step() {
   for (;;) {
      while (!additions.empty()) {
         Addition addition = std::move(additions.front());
         additions.pop_front();
         if (!addition.node->collected) {
            AddReference(addition.node.Get(), addition.edgeType, addition.notify);
         }
      }
      if (!visits.empty()) {
         Pelion::Ref<Node> node = std::move(visits.front());
         visits.pop_front();
         if (node->collected) {
            continue;
         }
         Visit(node.Get());
         // Cleared only after the visit, so a request for the same node made during its own fetch
         // is ignored.
         node->queuedVisit = false;
         return true;
      }
      if (!removals.empty()) {
         Removal removal = std::move(removals.front());
         removals.pop_front();
         if (!removal.node->collected) {
            RemoveReference(removal.node.Get(), removal.edgeType);
         }
         // One removal at a time, because its effects may have queued additions or visits, which
         // go first.
         continue;
      }
      break;
   }
   while (!unreferenced.empty()) {
      Pelion::Ref<Node> node = std::move(unreferenced.front());
      unreferenced.pop_front();
      node->queuedUnreferenced = false;
      // A later addition may have brought the object back since it was queued, so the count is
      // checked again.
      if (!node->collected && node->referenceCount == 0) {
         RemoveAllEdges(node.Get());
      }
   }
   while (!pass.empty()) {
      Pelion::Ref<Node> node = std::move(pass.front());
      pass.pop_front();
      if (!node->collected) {
         EndPass(node.Get());
      }
   }
   while (!collections.empty()) {
      Pelion::Ref<Node> node = std::move(collections.front());
      collections.pop_front();
      node->queuedCollection = false;
      // A start object stays in the graph without incoming edges unless it is gone.
      if (!node->collected && node->inEdges.empty() && !(node->startObject && !node->gone)) {
         Collect(node.Get());
      }
   }
   // Ending the pass may have queued more work (edges of collected or unreferenced
   // objects); the walk is over only when none is left.
   return !additions.empty() || !visits.empty() || !removals.empty();
}

void Graph::AddReference(Node* node, EdgeType* edgeType, bool notify) {
   ++node->referenceCount;
   if (node->nodeType->IsNamed() && !edgeType->IsSkip()) {
      // Only the step from 0 to 1 turns reporting on, so further references do not make the helper
      // refresh the object.
      if (++node->reportCount == 1) {
         node->helper->Update(true, *node);
      }
      if (notify) {
         MarkReportChange(node);
      }
   }
   for (const Pelion::Ref<EdgeSet>& set : node->edgeSets) {
      if (set->edgeType->IsSelectedBy(edgeType)) {
         Activate(set.Get(), notify);
      }
   }
}

void Graph::RemoveReference(Node* node, EdgeType* edgeType) {
   if (--node->referenceCount == 0) {
      QueueUnreferenced(node);
   }
   if (node->nodeType->IsNamed() && !edgeType->IsSkip()) {
      if (--node->reportCount == 0) {
         node->helper->Update(false, *node);
         MarkReportChange(node);
      }
   }
   for (const Pelion::Ref<EdgeSet>& set : node->edgeSets) {
      if (set->edgeType->IsSelectedBy(edgeType)) {
         Deactivate(set.Get());
      }
   }
}

// Reports at once if the object has lost its last reporting reference or its visit is over;
// otherwise Visit reports it after the fetch.
void Graph::MarkReportChange(Node* node) {
   if (node->reportFixed || node->reportPending) {
      return;
   }
   node->reportPending = true;
   EnterPass(node);
   if (node->reportCount == 0 || node->visitedInPass) {
      ReportOnce(node);
   }
}

void Graph::ReportOnce(Node* node) {
   if (!node->reportedInPass) {
      node->reportedInPass = true;
      node->helper->Report();
   }
}

void Graph::Visit(Node* node) {
   EnterPass(node);
   node->helper->Update(node->reportCount != 0, *node);
   node->visitedInPass = true;
   if (node->reportPending || node->reportFixed) {
      ReportOnce(node);
   }
}

// Reports the object if nothing earlier in the pass did, and readies its flags for the next pass.
// Rooted sets of a start object keep notify, so targets they gain later are reported early as
// well.
void Graph::EndPass(Node* node) {
   ReportOnce(node);
   node->visitedInPass = false;
   node->reportPending = false;
   node->reportedInPass = false;
   node->inPass = false;
   for (const Pelion::Ref<EdgeSet>& set : node->edgeSets) {
      if (!(node->startObject && set->edgeType->HasRoot(node->reference.Get()))) {
         set->notify = false;
      }
   }
}

void Graph::Activate(EdgeSet* set, bool notify) {
   if (notify) {
      set->notify = true;
   }
   // Targets gain a reference only on the first activation; a second one just raises the count to
   // 2.
   if (++set->activations == 1) {
      for (Edge* edge : set->edges) {
         additions.push_back({Pelion::Ref<Node>(edge->target), set->edgeType, set->notify});
         QueueVisit(edge->target);
      }
   }
}

// Example: A and B refer to each other, a list refers to A, and neither set is anchored, so A's
// set has 2 activations. When the list lets go, 1 is left, but the search finds only B and A
// again: A's set is detached and its reference to B removed. B's set falls to 0 and takes back the
// reference to A, whose set falls to 0 too and, being detached, queues nothing more.
void Graph::Deactivate(EdgeSet* set) {
   --set->activations;
   if (set->detached) {
      set->detached = set->activations > 0;
      return;
   }
   if (set->activations <= 0 || !ReachesAnAnchor(set)) {
      set->detached = set->activations > 0;
      if (closing) {
         return;
      }
      for (Edge* edge : set->edges) {
         removals.push_back({Pelion::Ref<Node>(edge->target), set->edgeType});
      }
   }
}

// Whether the set's remaining activations come, backwards along the edges that activate it,
// from an anchored set; otherwise only a cycle keeps it active.
bool Graph::ReachesAnAnchor(EdgeSet* start) {
   std::vector<EdgeSet*> stack{start};
   std::vector<Edge*> marked;
   bool anchored = false;
   while (!stack.empty() && !anchored) {
      EdgeSet* set = stack.back();
      stack.pop_back();
      if (set->anchored) {
         anchored = true;
         break;
      }
      for (Edge* edge : set->node->inEdges) {
         EdgeSet* source = edge->source;
         // An inactive source passes no activation on, and the mark keeps the search from circling
         // forever in a cycle.
         if (!edge->mark && source->activations > 0 &&
             set->edgeType->IsSelectedBy(source->edgeType)) {
            edge->mark = true;
            marked.push_back(edge);
            stack.push_back(source);
         }
      }
   }
   for (Edge* edge : marked) {
      edge->mark = false;
   }
   return anchored;
}

void Graph::OnValue(Node* node, const std::string& path, Any* value) {
   for (size_t i = 0; i < node->edgeSets.size(); ++i) {
      EdgeSet* set = node->edgeSets[i].Get();
      const std::string& edgePath = set->edgeType->GetPath();
      if (path == edgePath) {
         SetTargets(set, value);
         continue;
      }
      // Accepts one keyed element of the list. With edge path child and path child["vm-1"], the
      // bracket is at 5 and last is 6, and the quoted key must be the final element.
      if (path.size() <= edgePath.size() + 2 || path.compare(0, edgePath.size(), edgePath) != 0 ||
          path[edgePath.size()] != '[' || path.back() != ']') {
         continue;
      }
      uint32_t last = static_cast<uint32_t>(edgePath.size() + 1);
      if (!PropertyPath::IsQuotedKeyElement(path, last) ||
          PropertyPath::NextElement(path, last) != PropertyPath::kNone) {
         continue;
      }
      if (auto* reference = dynamic_cast<MoRef*>(value)) {
         AddEdge(set, reference);
      } else if (value != nullptr) {
         LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogWarning,
               "Unexpected non-MoRef value on add for path %1", path);
      } else {
         // A null value removes the element; its key is looked up as the target's object id, which
         // is also the key of nodes.
         auto found = nodes.find(PropertyPath::GetQuotedKey(path, last));
         if (found == nodes.end()) {
            continue;
         }
         for (Edge* edge : set->edges) {
            if (edge->target == found->second.Get()) {
               RemoveEdge(set, edge);
               break;
            }
         }
      }
   }
}

void Graph::SetTargets(EdgeSet* set, Any* value) {
   auto* array = dynamic_cast<DataArrayBase*>(value);
   if (value == nullptr || (array != nullptr && array->GetLength() == 0)) {
      RemoveEdges(set);
      return;
   }
   if (array != nullptr) {
      // A set that was empty has no old edges to drop, so the sweep below then only clears marks.
      bool hadEdges = !set->edges.empty();
      for (const Pelion::Ref<Any>& element : array->GetElements()) {
         if (auto* reference = dynamic_cast<MoRef*>(element.Get())) {
            // AddEdge returns the existing edge for a target already listed, so that reference is
            // kept. With targets a and b and the new value b, c, the edge to b stays, c is added,
            // and a is left unmarked and removed.
            if (Edge* edge = AddEdge(set, reference)) {
               edge->mark = true;
            }
         }
      }
      for (auto it = set->edges.begin(); it != set->edges.end();) {
         // Steps on first, because RemoveEdge erases the list entry and deletes the edge.
         Edge* edge = *it++;
         if (!edge->mark && hadEdges) {
            RemoveEdge(set, edge);
         } else {
            edge->mark = false;
         }
      }
      return;
   }
   auto* reference = dynamic_cast<MoRef*>(value);
   // A value of another type leaves the edges as they are.
   if (reference == nullptr) {
      return;
   }
   if (set->edges.empty()) {
      AddEdge(set, reference);
      return;
   }
   if (set->edges.front()->target->reference->GetId() == reference->GetId()) {
      return;
   }
   RemoveEdges(set);
   AddEdge(set, reference);
}

Graph::Edge* Graph::AddEdge(EdgeSet* set, MoRef* reference) {
   // Objects of an irrelevant type get no node, so callers must expect null.
   if (!rules->NodeTypeOf(reference->GetManagedType())->IsRelevant()) {
      return nullptr;
   }
   auto found = nodes.find(reference->GetId());
   Node* node = found != nodes.end() ? found->second.Get() : CreateNode(reference, false, false);
   for (Edge* edge : set->edges) {
      if (edge->target == node) {
         return edge;
      }
   }
   Edge* edge = new Edge{set, node, {}, {}};
   set->edges.push_front(edge);
   // The stored positions let RemoveEdge unlink the edge from both lists without a search.
   edge->inSource = set->edges.begin();
   node->inEdges.push_front(edge);
   edge->inTarget = node->inEdges.begin();
   // An edge in an inactive set only waits here; Activate queues its reference later.
   if (set->activations >= 1) {
      additions.push_back({Pelion::Ref<Node>(node), set->edgeType, set->notify});
      QueueVisit(node);
   }
   return edge;
}

void Graph::RemoveEdge(EdgeSet* set, Edge* edge) {
   Node* target = edge->target;
   if (set->activations >= 1 && !closing) {
      removals.push_back({Pelion::Ref<Node>(target), set->edgeType});
   }
   set->edges.erase(edge->inSource);
   target->inEdges.erase(edge->inTarget);
   if (target->inEdges.empty()) {
      QueueCollection(target);
   }
   delete edge;
}

void Graph::RemoveEdges(EdgeSet* set) {
   while (!set->edges.empty()) {
      RemoveEdge(set, set->edges.front());
   }
}

void Graph::RemoveAllEdges(Node* node) {
   for (const Pelion::Ref<EdgeSet>& set : node->edgeSets) {
      RemoveEdges(set.Get());
   }
}

// Setting gone lifts a start object's protection from collection; the node still stays until its
// last incoming edge is removed.
void Graph::Gone(Node* node) {
   if (node->gone) {
      return;
   }
   node->gone = true;
   RemoveAllEdges(node);
   QueueCollection(node);
}

void Graph::Collect(Node* node) {
   // The erase below takes its key from the node itself, so the node must live through it.
   Pelion::Ref<Node> keep(node);
   node->helper->Removed();
   RemoveAllEdges(node);
   // Queue entries that still hold the node are skipped by this flag.
   node->collected = true;
   nodes.erase(node->reference->GetId());
}

} // namespace Ostra::PropertyProviderGraph
