// Filter specifications compiled once into node types (what to report and follow per
// managed type) and edge types (one per traversal), for the object graph to walk.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra {

class Version;

namespace PropertyProviderGraph {

class EdgeType;
class Rules;

namespace PathFlag {
constexpr uint32_t kReported = 1;
constexpr uint32_t kTraversal = 2;
} // namespace PathFlag

// What objects of one managed type report and follow, with what their base types add.
class NodeType : public Pelion::ObjectImpl {
public:
   NodeType(Rules* rules, ManagedObjectType* type) : rules(rules), type(type) {}

   ManagedObjectType* GetManagedType() const { return type; }
   // The edge types that start at objects of this type: own ones first, inherited after.
   const std::vector<EdgeType*>& GetEdgeTypes() const { return edgeTypes; }
   uint32_t GetPathFlags(const std::string& path) const;
   // The path is followed, or (with `includeElements`) it is an element of a followed array.
   bool IsTraversalPath(const std::string& path, bool includeElements) const;
   // The same, for a path that is followed but not reported.
   bool IsTraversalOnly(const std::string& path, bool includeElements) const;
   // Every path of the type: what providers are asked for and journals are told.
   const PropertyPathSet& GetInterestSet() const { return interest; }

   bool HasReportedPaths() const { return reportedPaths; }
   bool HasTraversalPaths() const { return traversalPaths; }
   bool HasTraversalOnlyPaths() const { return traversalOnlyPaths; }
   bool HasNestedPaths() const { return nestedPaths; }
   // Its objects are reported.
   bool IsNamed() const { return named; }
   bool IsFinished() const { return finished; }
   // Finished, and reported or followed: the graph ignores references to other types.
   bool IsRelevant() const { return relevant; }

private:
   friend class Rules;

   bool ElementOfTraversal(const std::string& path, uint32_t required, uint32_t excluded) const;

   Rules* const rules;
   ManagedObjectType* const type;
   std::vector<EdgeType*> edgeTypes;
   bool reportedPaths = false;
   bool traversalPaths = false;
   bool traversalOnlyPaths = false;
   bool nestedPaths = false;
   bool named = false;
   bool ownSpec = false;
   bool all = false;
   bool finished = false;
   bool relevant = false;
   std::map<std::string, uint32_t, PropertyPath::Less> paths;
   PropertyPathSet interest;
};

// One traversal: the reference-valued path that leads from objects of its node type to
// further objects, the edge types it selects there, and the start objects it applies to.
class EdgeType : public Pelion::ObjectImpl {
public:
   EdgeType(NodeType* nodeType, std::string path, bool skip)
       : nodeType(nodeType), path(std::move(path)), representative(this), skip(skip) {}

   NodeType* GetNodeType() const { return nodeType; }
   const std::string& GetPath() const { return path; }
   // Objects reached along it are not reported on its account.
   bool IsSkip() const { return skip; }
   // False when it lies on a selection cycle: the graph then checks cycles.
   bool IsAcyclic() const { return acyclic; }
   bool IsOnCycle() const { return onCycle; }
   bool IsSelfSelecting() const { return selfSelecting; }
   bool HasRoot(const MoRef* object) const;
   // `selector` is this edge type and selects itself, or it selects this one.
   bool IsSelectedBy(const EdgeType* selector) const {
      return (selector == this && selfSelecting) ||
             selectedBy.count(const_cast<EdgeType*>(selector)) != 0;
   }
   const std::set<EdgeType*>& GetSelects() const { return selects; }

private:
   friend class Rules;

   NodeType* const nodeType;
   const std::string path;
   std::map<std::string, Pelion::Ref<MoRef>> roots;
   std::set<EdgeType*> selectedBy;
   std::set<EdgeType*> selects;
   EdgeType* representative;
   const bool skip;
   bool selfSelecting = false;
   bool acyclic = true;
   bool onCycle = false;
   bool backwardMark = false;
   bool forwardMark = false;
};

// Compiled from a request's filter specs; faults for unknown types, paths that do not fit,
// and bad or duplicate selection names, before any object is read. Shared read-only by the
// graphs of one filter or retrieval, except that NodeTypeOf adds the types met later.
class Rules : public Pelion::ObjectImpl {
public:
   using Spec = Core::PropertyCollector::FilterSpec;

   // Throws the request's fault (InvalidType, InvalidProperty, InvalidArgument).
   Rules(const Version* version, const std::vector<Spec*>& specs, bool ignoreSkip);

   const Version* GetVersion() const { return version; }
   // No object spec and no traversal spec without skip in force.
   bool AllSkipped() const { return allSkipped; }
   // Made (and finished) on first request, also for types no spec names.
   NodeType* NodeTypeOf(ManagedObjectType* type);
   void ForEachStartObject(const std::function<void(MoRef*, bool reported)>& callback) const;

private:
   struct StartObject {
      Pelion::Ref<MoRef> object;
      bool reported;
   };

   NodeType* NodeTypeByName(const std::string& name);
   void AddPropertyPath(NodeType* nt, const std::string& path, bool traversal);
   void AddAllProperties(NodeType* nt);
   void CompileSelection(Core::PropertyCollector::ObjectSpec* spec);
   void AddRoot(EdgeType* edgeType, MoRef* object);
   void MergeEdgeTypes();
   void Finish(NodeType* nt);
   void FinishOne(NodeType* nt, NodeType* base);
   void MarkSelectionCycles();

   const Version* const version;
   std::unordered_map<ManagedObjectType*, Pelion::Ref<NodeType>> nodeTypes;
   std::vector<Pelion::Ref<EdgeType>> edgeTypes;
   std::map<std::string, StartObject> startObjects;
   bool finished = false;
   const bool ignoreSkip;
   bool allSkipped = true;
   bool crossReferences = false;
   std::set<EdgeType*> crossTargets;
};

} // namespace PropertyProviderGraph
} // namespace Ostra
