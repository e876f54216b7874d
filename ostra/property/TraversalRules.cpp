// Compiling filter specs into node and edge types.
#include "ostra/property/TraversalRules.h"

#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/FaultThrow.h"
#include "ostra/TypeMap.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/InvalidPropertyFault.h"

#include <deque>
#include <functional>

namespace Ostra::PropertyProviderGraph {

namespace {

using Core::PropertyCollector;

bool InForce(const OptionalBool& flag) {
   return flag.IsSet() && flag.GetValue();
}

bool VisibleProperty(const ManagedObjectType* type, const std::string& name,
                     const Version* version) {
   const ManagedProperty* property = type->FindProperty(name);
   return property != nullptr && (version == nullptr || property->IsVisibleIn(version));
}

bool IsReferenceType(const Type* type) {
   if (type->GetKind() == Kind::kArray) {
      type = static_cast<const ArrayType*>(type)->GetElementType();
   }
   return type->GetKind() == Kind::kManagedObject;
}

// Edge types that would behave alike have equal signatures.
bool SameSignature(const EdgeType* a, const EdgeType* b) {
   return a->GetNodeType() == b->GetNodeType() &&
          PropertyPath::Compare(a->GetPath(), b->GetPath()) == 0 && a->IsSkip() == b->IsSkip() &&
          a->IsAcyclic() == b->IsAcyclic() && a->IsSelfSelecting() == b->IsSelfSelecting() &&
          a->GetSelects() == b->GetSelects();
}

size_t SignatureHash(const EdgeType* e) {
   size_t hash = std::hash<const void*>()(e->GetNodeType());
   hash = hash * 31 + std::hash<std::string>()(e->GetPath());
   hash = hash * 31 + (e->IsSkip() ? 1 : 0) + (e->IsAcyclic() ? 2 : 0) +
          (e->IsSelfSelecting() ? 4 : 0);
   for (const EdgeType* selected : e->GetSelects()) {
      hash = hash * 31 + std::hash<const void*>()(selected);
   }
   return hash;
}

} // namespace

uint32_t NodeType::GetPathFlags(const std::string& path) const {
   auto found = paths.find(path);
   return found != paths.end() ? found->second : 0;
}

bool NodeType::ElementOfTraversal(const std::string& path, uint32_t required,
                                  uint32_t excluded) const {
   auto matches = [&](uint32_t flags) {
      return (flags & required) == required && (flags & excluded) == 0;
   };
   if (matches(GetPathFlags(path))) {
      return true;
   }
   if (path.empty() || path.back() != ']') {
      return false;
   }
   try {
      uint32_t last = PropertyPath::LastElement(path);
      return last != 0 && PropertyPath::IsQuotedKeyElement(path, last) &&
             matches(GetPathFlags(PropertyPath::GetParent(path)));
   } catch (const Core::InvalidProperty::Exception&) {
      return false;
   }
}

bool NodeType::IsTraversalPath(const std::string& path, bool includeElements) const {
   if (!includeElements) {
      return (GetPathFlags(path) & PathFlag::kTraversal) != 0;
   }
   return ElementOfTraversal(path, PathFlag::kTraversal, 0);
}

bool NodeType::IsTraversalOnly(const std::string& path, bool includeElements) const {
   if (!includeElements) {
      return GetPathFlags(path) == PathFlag::kTraversal;
   }
   return ElementOfTraversal(path, PathFlag::kTraversal, PathFlag::kReported);
}

bool EdgeType::HasRoot(const MoRef* object) const {
   auto found = roots.find(object->GetId());
   return found != roots.end();
}

Rules::Rules(const Version* version, const std::vector<Spec*>& specs, bool ignoreSkip)
    : version(version), ignoreSkip(ignoreSkip) {
   for (Spec* spec : specs) {
      for (const auto& element : spec->GetPropSet()->GetElements()) {
         auto* propertySpec = static_cast<PropertyCollector::PropertySpec*>(element.Get());
         NodeType* nt = NodeTypeByName(propertySpec->GetTypeProperty().GetText());
         nt->named = true;
         nt->ownSpec = true;
         if (InForce(propertySpec->GetAll())) {
            AddAllProperties(nt);
         } else {
            const auto& pathSet = propertySpec->GetPathSet()->GetElements();
            for (auto path = pathSet.rbegin(); path != pathSet.rend(); ++path) {
               AddPropertyPath(nt, path->GetText(), false);
            }
         }
      }
      for (const auto& element : spec->GetObjectSet()->GetElements()) {
         auto* objectSpec = static_cast<PropertyCollector::ObjectSpec*>(element.Get());
         MoRef* object = objectSpec->GetObj();
         if (object == nullptr) {
            ThrowInvalidArgument("obj");
         }
         if (!InForce(objectSpec->GetSkip()) || ignoreSkip) {
            startObjects[object->GetId()] = {Pelion::Ref<MoRef>(object), true};
            allSkipped = false;
         } else {
            startObjects.try_emplace(object->GetId(),
                                     StartObject{Pelion::Ref<MoRef>(object), false});
         }
         CompileSelection(objectSpec);
      }
   }
   MergeEdgeTypes();
   for (const Pelion::Ref<EdgeType>& edgeType : edgeTypes) {
      edgeType->nodeType->edgeTypes.push_back(edgeType.Get());
   }
   std::vector<NodeType*> unfinished;
   for (const auto& [type, nt] : nodeTypes) {
      unfinished.push_back(nt.Get());
   }
   for (NodeType* nt : unfinished) {
      if (!nt->finished) {
         Finish(nt);
      }
   }
   finished = true;
   if (crossReferences) {
      MarkSelectionCycles();
   }
}

NodeType* Rules::NodeTypeOf(ManagedObjectType* type) {
   auto found = nodeTypes.find(type);
   if (found != nodeTypes.end()) {
      return found->second.Get();
   }
   NodeType* nt =
       nodeTypes.emplace(type, Pelion::Ref<NodeType>(new NodeType(this, type))).first->second.Get();
   if (finished) {
      Finish(nt);
   }
   return nt;
}

void Rules::ForEachStartObject(const std::function<void(MoRef*, bool)>& callback) const {
   for (const auto& [id, start] : startObjects) {
      callback(start.object.Get(), start.reported);
   }
}

NodeType* Rules::NodeTypeByName(const std::string& name) {
   ManagedObjectType* type = nullptr;
   try {
      type = dynamic_cast<ManagedObjectType*>(GetTypeMap()->LookupType(name));
   } catch (const Pelion::TypeMismatchException&) {
   }
   if (type == nullptr) {
      Pelion::Ref<Fault::InvalidType> fault(new Fault::InvalidType());
      fault->SetArgument(PropertyPath(name));
      throw Fault::InvalidType::Exception(fault.Get());
   }
   return NodeTypeOf(type);
}

void Rules::AddPropertyPath(NodeType* nt, const std::string& path, bool traversal) {
   if (path.empty()) {
      ThrowInvalidProperty(path);
   }
   ManagedProperty* property = nt->type->FindProperty(PropertyPath::GetFirstName(path));
   if (property == nullptr) {
      ThrowInvalidProperty(path);
   }
   bool flag = false;
   Type* resolved = PropertyPath::GetPathType(property, path, version, flag);
   if (resolved == nullptr || (traversal && !IsReferenceType(resolved))) {
      ThrowInvalidProperty(path);
   }
   nt->paths[path] |= traversal ? PathFlag::kTraversal : PathFlag::kReported;
}

void Rules::AddAllProperties(NodeType* nt) {
   if (nt->all) {
      return;
   }
   nt->all = true;
   std::vector<ManagedProperty*> properties;
   nt->type->GetProperties(properties);
   for (ManagedProperty* property : properties) {
      if (version == nullptr || property->IsVisibleIn(version)) {
         nt->paths[property->GetName()] |= PathFlag::kReported;
      }
   }
}

namespace {

void Link(EdgeType* from, EdgeType* to, std::set<EdgeType*>& fromSelects,
          std::set<EdgeType*>& toSelectedBy, bool& selfSelecting) {
   if (from == to) {
      selfSelecting = true;
      return;
   }
   fromSelects.insert(to);
   toSelectedBy.insert(from);
}

} // namespace

void Rules::CompileSelection(PropertyCollector::ObjectSpec* spec) {
   using Selections = DataArray<PropertyCollector::SelectionSpec>;
   std::map<std::string, EdgeType*> names;
   std::vector<std::pair<EdgeType*, std::string>> references;
   std::vector<std::pair<Selections*, EdgeType*>> stack{{spec->GetSelectSet(), nullptr}};
   auto link = [](EdgeType* from, EdgeType* to) {
      Link(from, to, from->selects, to->selectedBy, from->selfSelecting);
   };
   while (!stack.empty()) {
      auto [selectSet, parent] = stack.back();
      stack.pop_back();
      const auto& elements = selectSet->GetElements();
      for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
         auto* traversal = dynamic_cast<PropertyCollector::TraversalSpec*>(element->Get());
         auto* selection = static_cast<PropertyCollector::SelectionSpec*>(element->Get());
         if (traversal == nullptr) {
            if (!selection->GetName().IsSet()) {
               ThrowInvalidArgument("unlabelled SelectionSpec");
            }
            references.emplace_back(parent, *selection->GetName());
            continue;
         }
         NodeType* nt = NodeTypeByName(traversal->GetTypeProperty().GetText());
         AddPropertyPath(nt, traversal->GetPath().GetText(), true);
         bool skip = InForce(traversal->GetSkip()) && !ignoreSkip;
         if (!skip) {
            allSkipped = false;
         }
         EdgeType* e =
             edgeTypes.emplace_back(new EdgeType(nt, traversal->GetPath().GetText(), skip)).Get();
         if (parent != nullptr) {
            link(parent, e);
         } else {
            AddRoot(e, spec->GetObj());
         }
         if (traversal->GetName().IsSet() && !names.emplace(*traversal->GetName(), e).second) {
            ThrowInvalidArgument("duplicate TraversalSpec name");
         }
         stack.emplace_back(traversal->GetSelectSet(), e);
      }
   }
   for (const auto& [from, name] : references) {
      auto found = names.find(name);
      if (found == names.end()) {
         ThrowInvalidArgument("undefined TraversalSpec name");
      }
      EdgeType* target = found->second;
      if (from == nullptr) {
         AddRoot(target, spec->GetObj());
         continue;
      }
      link(from, target);
      if (from == target) {
         target->acyclic = false;
      } else {
         crossReferences = true;
         crossTargets.insert(target);
      }
   }
}

void Rules::AddRoot(EdgeType* edgeType, MoRef* object) {
   if (object->GetManagedType()->IsA(edgeType->nodeType->type)) {
      edgeType->roots[object->GetId()] = object;
   }
}

void Rules::MergeEdgeTypes() {
   std::unordered_map<EdgeType*, size_t> pending;
   std::deque<EdgeType*> queue;
   for (const Pelion::Ref<EdgeType>& e : edgeTypes) {
      pending[e.Get()] = e->selects.size();
      if (e->selects.empty()) {
         queue.push_back(e.Get());
      }
   }
   std::unordered_multimap<size_t, EdgeType*> kept(2 * edgeTypes.size() + 1);
   kept.max_load_factor(1.0f);
   std::set<EdgeType*> taken;
   bool merged = false;
   auto replaceByRepresentatives = [](EdgeType* e) {
      std::set<EdgeType*> replaced;
      for (EdgeType* s : e->selects) {
         replaced.insert(s->representative);
      }
      e->selects.swap(replaced);
   };
   while (!queue.empty()) {
      EdgeType* e = queue.front();
      queue.pop_front();
      taken.insert(e);
      if (merged && !e->selects.empty()) {
         replaceByRepresentatives(e);
      }
      size_t hash = SignatureHash(e);
      EdgeType* same = nullptr;
      for (auto [it, end] = kept.equal_range(hash); it != end; ++it) {
         if (SameSignature(it->second, e)) {
            same = it->second;
            break;
         }
      }
      if (same != nullptr) {
         e->representative = same;
         merged = true;
         crossTargets.erase(e);
      } else {
         kept.emplace(hash, e);
         e->representative = e;
      }
      for (EdgeType* s : e->selectedBy) {
         if (--pending[s] == 0) {
            queue.push_back(s);
         }
      }
   }
   if (!merged) {
      return;
   }
   for (const Pelion::Ref<EdgeType>& e : edgeTypes) {
      if (taken.count(e.Get()) == 0) {
         e->representative = e.Get();
         replaceByRepresentatives(e.Get());
      }
   }
   for (const Pelion::Ref<EdgeType>& e : edgeTypes) {
      e->selectedBy.clear();
   }
   std::vector<Pelion::Ref<EdgeType>> kept2;
   for (const Pelion::Ref<EdgeType>& e : edgeTypes) {
      for (EdgeType* r : e->selects) {
         r->selectedBy.insert(e->representative);
      }
      if (e->representative == e.Get()) {
         kept2.push_back(e);
      } else {
         e->representative->roots.insert(e->roots.begin(), e->roots.end());
      }
   }
   edgeTypes.swap(kept2);
}

void Rules::Finish(NodeType* nt) {
   std::vector<NodeType*> chain;
   NodeType* base = nullptr;
   for (Type* t = nt->type->GetBaseType(); t != nullptr; t = t->GetBaseType()) {
      auto* managed = dynamic_cast<ManagedObjectType*>(t);
      if (managed == nullptr) {
         break;
      }
      NodeType* bt = NodeTypeOf(managed);
      if (bt->finished) {
         base = bt;
         break;
      }
      chain.push_back(bt);
   }
   for (auto bt = chain.rbegin(); bt != chain.rend(); ++bt) {
      FinishOne(*bt, base);
      base = *bt;
   }
   FinishOne(nt, base);
}

void Rules::FinishOne(NodeType* nt, NodeType* base) {
   if (base != nullptr && base->relevant) {
      if (base->all && !nt->ownSpec) {
         AddAllProperties(nt);
      }
      if (base->named) {
         nt->named = true;
      }
      bool leftOut = false;
      for (const auto& [path, flags] : base->paths) {
         if (VisibleProperty(nt->type, PropertyPath::GetFirstName(path), version)) {
            nt->paths[path] |= flags;
         } else if ((flags & PathFlag::kTraversal) != 0) {
            leftOut = true;
         }
      }
      for (EdgeType* e : base->edgeTypes) {
         if (!leftOut || VisibleProperty(nt->type, PropertyPath::GetFirstName(e->path), version)) {
            nt->edgeTypes.push_back(e);
         }
      }
   }
   std::vector<const std::string*> open;
   for (const auto& [path, flags] : nt->paths) {
      while (!open.empty() && !PropertyPath::IsPrefixOf(path, *open.back())) {
         open.pop_back();
      }
      if (!open.empty()) {
         nt->nestedPaths = true;
      }
      open.push_back(&path);
      nt->interest.insert(path);
      if ((flags & PathFlag::kTraversal) != 0) {
         nt->traversalPaths = true;
         if ((flags & PathFlag::kReported) != 0) {
            nt->reportedPaths = true;
         } else {
            nt->traversalOnlyPaths = true;
         }
      } else {
         nt->reportedPaths = true;
      }
   }
   nt->finished = true;
   nt->relevant = nt->named || nt->traversalPaths;
}

void Rules::MarkSelectionCycles() {
   for (EdgeType* target : crossTargets) {
      if (target->onCycle) {
         continue;
      }
      std::vector<EdgeType*> marked;
      std::vector<EdgeType*> stack{target};
      target->backwardMark = true;
      marked.push_back(target);
      while (!stack.empty()) {
         EdgeType* e = stack.back();
         stack.pop_back();
         for (EdgeType* from : e->selectedBy) {
            if (!from->onCycle && !from->backwardMark) {
               from->backwardMark = true;
               marked.push_back(from);
               stack.push_back(from);
            }
         }
      }
      stack.push_back(target);
      target->forwardMark = true;
      std::vector<EdgeType*> reached{target};
      while (!stack.empty()) {
         EdgeType* e = stack.back();
         stack.pop_back();
         for (EdgeType* to : e->selects) {
            if (!to->onCycle && !to->forwardMark) {
               to->forwardMark = true;
               reached.push_back(to);
               stack.push_back(to);
            }
         }
      }
      for (EdgeType* e : reached) {
         if (e->backwardMark) {
            e->onCycle = true;
            e->acyclic = false;
         }
      }
      for (EdgeType* e : marked) {
         e->backwardMark = false;
      }
      for (EdgeType* e : reached) {
         e->forwardMark = false;
      }
   }
}

} // namespace Ostra::PropertyProviderGraph
