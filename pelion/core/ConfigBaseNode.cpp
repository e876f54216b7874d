// The nodes of a configuration tree: sorted children, copying, moving and merging.
#include "pelion/core/ConfigBase.h"

#include <algorithm>

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Pelion::Service {

namespace {

using Node = ConfigBase::Node;

// Names first; on equal names a node without id comes before one with an id.
int CompareKeys(const std::string& nameA, const Optional<std::string>& idA,
                const std::string& nameB, const Optional<std::string>& idB) {
   int byName = nameA.compare(nameB);
   if (byName != 0) return byName;
   if (!idA.IsSet() || !idB.IsSet()) return int(idA.IsSet()) - int(idB.IsSet());
   return idA->compare(*idB);
}

// Index of the first child whose key is not below (name, id).
std::size_t LowerBound(const std::vector<Ref<Node>>& children, const std::string& name,
                       const Optional<std::string>& id) {
   std::size_t low = 0;
   std::size_t high = children.size();
   while (low < high) {
      std::size_t mid = low + (high - low) / 2;
      if (CompareKeys(children[mid]->Name(), children[mid]->Id(), name, id) < 0) {
         low = mid + 1;
      } else {
         high = mid;
      }
   }
   return low;
}

bool HasKey(const Node& node, const std::string& name, const Optional<std::string>& id) {
   return CompareKeys(node.Name(), node.Id(), name, id) == 0;
}

} // namespace

ConfigBase::Node::Node(const std::string& nodeName, const Optional<std::string>& nodeId)
    : name(nodeName), id(nodeId) {}

Ref<ConfigBase::Node> ConfigBase::Node::Create(const std::string& name,
                                               const Optional<std::string>& id) {
   return Ref<Node>(new Node(name, id));
}

std::string ConfigBase::Node::Key() const {
   if (!id.IsSet()) return name;
   return name + "[" + *id + "]";
}

ConfigBase::Node* ConfigBase::Node::FindChild(const std::string& childName,
                                              const Optional<std::string>& childId) const {
   std::size_t at = LowerBound(children, childName, childId);
   if (at == children.size() || !HasKey(*children[at], childName, childId)) return nullptr;
   return children[at].Get();
}

void ConfigBase::Node::AddChild(const Ref<Node>& child) {
   std::size_t at = LowerBound(children, child->name, child->id);
   if (at < children.size() && HasKey(*children[at], child->name, child->id)) {
      throw InvalidArgumentException();
   }
   children.insert(children.begin() + at, child);
   child->parent = this;
}

void ConfigBase::Node::Clear() {
   // Last first, and each child forgets this node, so views that cached one re-resolve.
   while (!children.empty()) {
      Ref<Node> child = children.back();
      children.pop_back();
      child->Clear();
      child->parent = nullptr;
      child->attached = false;
   }
   value.Reset();
}

void ConfigBase::Node::Detach() {
   if (parent == nullptr) return;
   Ref<Node> self(this); // the parent's list may hold the last reference
   auto& siblings = parent->children;
   siblings.erase(std::find(siblings.begin(), siblings.end(), self));
   parent = nullptr;
   attached = false;
}

void ConfigBase::Node::CopyContentTo(Node* target) const {
   if (value.IsSet()) {
      target->value = *value;
      return;
   }
   for (const Ref<Node>& child : children) {
      Ref<Node> copy = Create(child->name, child->id);
      target->AddChild(copy);
      child->CopyContentTo(copy.Get());
   }
}

void ConfigBase::Node::MoveContentTo(Node* target) {
   if (value.IsSet()) {
      target->value = *value;
      value.Reset();
      return;
   }
   std::vector<Ref<Node>> moved;
   moved.swap(children);
   for (const Ref<Node>& child : moved)
      target->AddChild(child);
}

void ConfigBase::Node::Merge(const Node* source, bool keepExisting) {
   if (value.IsSet()) {
      if (!source->value.IsSet()) {
         throw InvalidArgumentException(FormatString("merge target expected a value at %1", name));
      }
      if (!keepExisting) value = *source->value;
      return;
   }
   if (source->value.IsSet()) {
      throw InvalidArgumentException(
          FormatString("merge target did not expect a value at %1", name));
   }
   // Copies of both lists: a nested merge may replace the lists of nodes that sit in both
   // trees when a view is merged with one of its own ancestors or descendants.
   const std::vector<Ref<Node>> mine = children;
   const std::vector<Ref<Node>> theirs = source->children;
   std::vector<Ref<Node>> merged;
   merged.reserve(mine.size() + theirs.size());
   auto m = mine.begin();
   auto t = theirs.begin();
   while (m != mine.end() || t != theirs.end()) {
      int order = m == mine.end()     ? 1
                  : t == theirs.end() ? -1
                                      : CompareKeys((*m)->name, (*m)->id, (*t)->name, (*t)->id);
      if (order < 0) {
         merged.push_back(*m++);
      } else if (order > 0) {
         Ref<Node> copy = Create((*t)->name, (*t)->id);
         (*t)->CopyContentTo(copy.Get());
         copy->parent = this;
         merged.push_back(copy);
         ++t;
      } else {
         (*m)->Merge(t->Get(), keepExisting);
         merged.push_back(*m++);
         ++t;
      }
   }
   children.swap(merged);
}

} // namespace Pelion::Service
