// Linking, unlinking, searching and releasing the nodes of a tree.
#include "pelion/xml/NodeImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/ElementNode.h"

#include <set>
#include <vector>

namespace Pelion::Xml {

namespace {

// Keeps the links between parents, children and siblings consistent while nodes are added, moved,
// removed, searched for and released. Each insertion runs PrepareChild first, which checks the
// node, unlinks it from its old parent and returns it held; only then are neighbouring links read,
// because the unlinking may have changed them. The hooks OnChildAdded and OnChildRemoved run last,
// when the links are complete. Searches by expanded name work from the xmlns attributes found on
// the candidates and their ancestors.
NodeImpl* ToImpl(Node* node) {
   if (node == nullptr) {
      throw InvalidArgumentException("null XML node");
   }
   auto* impl = dynamic_cast<NodeImpl*>(node);
   if (impl == nullptr) {
      throw InvalidArgumentException("XML node of a foreign implementation");
   }
   return impl;
}

// Tests start itself as well, so callers pass the first node that may match. A null start gives
// null.
ElementNode* FindByName(Node* start, const std::string& name) {
   for (Node* node = start; node != nullptr; node = node->GetNextSibling()) {
      if (node->GetNodeType() == ELEMENT_NODE) {
         auto* element = dynamic_cast<ElementNode*>(node);
         if (element->GetName() == name) {
            return element;
         }
      }
   }
   return nullptr;
}

// Gives "xmlns:a" for the prefix a and "xmlns" for an empty one, the same keys that
// LookupNamespaceURI builds.
std::string DeclarationName(const std::string& prefix) {
   return prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
}

// The attribute names that, seen from below `element`, carry `uri` as their nearest value.
std::set<std::string> NamesBoundTo(const ElementNode* element, const std::string& uri) {
   std::vector<const ElementNode*> ancestors;
   // The element's own attributes are left out, since the result is reused for its siblings.
   for (Node* node = element->GetParent(); node != nullptr && node->GetNodeType() == ELEMENT_NODE;
        node = node->GetParent()) {
      ancestors.push_back(dynamic_cast<const ElementNode*>(node));
   }
   std::set<std::string> bound;
   std::map<std::string, std::string> attributes;
   // Goes from the outermost ancestor inwards so that nearer declarations have the last word. With
   // xmlns:a="u" outside and xmlns:a="v" inside, a search for u inserts xmlns:a and then erases
   // it.
   for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      (*it)->GetAttributes(attributes);
      for (const auto& [name, value] : attributes) {
         // Ordinary attributes whose value equals the URI get in too. They do no harm, as the set
         // is only asked for names made by DeclarationName.
         if (value == uri) {
            bound.insert(name);
         } else {
            bound.erase(name);
         }
      }
   }
   if (uri.empty()) {
      bound.insert("xmlns");
   }
   return bound;
}

ElementNode* FindByExpandedName(Node* start, const std::pair<std::string, std::string>& wanted) {
   const auto& [uri, localName] = wanted;
   std::set<std::string> bound;
   bool boundKnown = false;
   for (Node* node = start; node != nullptr; node = node->GetNextSibling()) {
      if (node->GetNodeType() != ELEMENT_NODE) {
         continue;
      }
      auto* element = dynamic_cast<ElementNode*>(node);
      // The local name is the cheapest test and comes first, so namespaces are looked at only for
      // elements that could match.
      if (element->GetName() != localName) {
         continue;
      }
      const std::string declaration = DeclarationName(element->GetPrefix());
      std::string declared;
      if (element->GetAttribute(declaration, declared) && declared == uri) {
         return element;
      }
      // Candidates are siblings, so they share their ancestors' declarations.
      if (!boundKnown) {
         // Walks all ancestors, so it is done at most once per search, and not at all if no
         // candidate gets this far.
         bound = NamesBoundTo(element, uri);
         boundKnown = true;
      }
      if (bound.count(declaration) != 0) {
         return element;
      }
   }
   return nullptr;
}

} // namespace

Ref<NodeImpl> NodeImpl::PrepareChild(Node* child) {
   NodeImpl* impl = ToImpl(child);
   // The old parent's link may be the only owner, so the node must be held before it is unlinked
   // below.
   Ref<NodeImpl> held(impl);
   // All checks come before RemoveChild, so a refused node stays where it was.
   CheckChild(impl);
   // A node inside its own subtree would own itself and never be released. Only a node with
   // children can be a proper ancestor, so linking new leaves stays cheap.
   for (const NodeImpl* node = this; node != nullptr; node = node->parent) {
      // Compared before the test for children, so that appending a childless node to itself is
      // caught too.
      if (node == impl) {
         throw InvalidArgumentException("An XML node cannot become a child of its own subtree.");
      }
      if (!impl->firstChild) {
         break;
      }
   }
   if (impl->parent != nullptr) {
      // The old parent may be this node, in which case the child is moved within it.
      impl->parent->RemoveChild(impl);
   }
   impl->parent = this;
   return held;
}

void NodeImpl::AppendChild(Node* child) {
   Ref<NodeImpl> held = PrepareChild(child);
   NodeImpl* impl = held.Get();
   // Read after PrepareChild: if the child was already the last one here, lastChild now names the
   // one before it, or null.
   impl->previousSibling = lastChild;
   if (lastChild != nullptr) {
      lastChild->nextSibling = held;
   } else {
      firstChild = held;
   }
   lastChild = impl;
   OnChildAdded(impl);
}

NodeImpl* NodeImpl::ReferenceChild(Node* reference) {
   NodeImpl* ref = ToImpl(reference);
   if (ref->parent != this) {
      throw InvalidArgumentException("The reference XML node is not a child of this node.");
   }
   return ref;
}

void NodeImpl::InsertAfter(Node* child, Node* reference) {
   NodeImpl* ref = ReferenceChild(reference);
   // Unlinking the child would unlink the reference with it, and the node would end up linked to
   // itself.
   if (ToImpl(child) == ref) {
      return;
   }
   Ref<NodeImpl> held = PrepareChild(child);
   NodeImpl* impl = held.Get();
   // With children A, B, C, inserting B after A first unlinks B, so A's next sibling is C by now
   // and B takes over that link.
   impl->nextSibling = std::move(ref->nextSibling);
   if (impl->nextSibling) {
      impl->nextSibling->previousSibling = impl;
   } else {
      lastChild = impl;
   }
   impl->previousSibling = ref;
   ref->nextSibling = held;
   OnChildAdded(impl);
}

void NodeImpl::InsertBefore(Node* child, Node* reference) {
   NodeImpl* ref = ReferenceChild(reference);
   if (ToImpl(child) == ref) {
      return;
   }
   Ref<NodeImpl> held = PrepareChild(child);
   NodeImpl* impl = held.Get();
   NodeImpl* before = ref->previousSibling;
   // The link that owns ref is the previous sibling's, or firstChild when ref comes first. Taking
   // it by reference lets one piece of code serve both cases.
   Ref<NodeImpl>& link = before != nullptr ? before->nextSibling : firstChild;
   impl->nextSibling = std::move(link);
   impl->previousSibling = before;
   link = held;
   ref->previousSibling = impl;
   OnChildAdded(impl);
}

void NodeImpl::RemoveChild(Node* child) {
   NodeImpl* impl = ToImpl(child);
   if (impl->parent != this) {
      throw InvalidArgumentException("The XML node to remove is not a child of this node.");
   }
   // Clearing the owning link below may drop the last other reference, yet impl is still used up
   // to the hook.
   Ref<NodeImpl> held(impl);
   NodeImpl* before = impl->previousSibling;
   // Moving the link out also leaves the removed child without a next sibling; only its two plain
   // pointers remain to be cleared.
   Ref<NodeImpl> after = std::move(impl->nextSibling);
   if (after) {
      after->previousSibling = before;
   } else {
      lastChild = before;
   }
   if (before != nullptr) {
      before->nextSibling = std::move(after);
   } else {
      firstChild = std::move(after);
   }
   impl->parent = nullptr;
   impl->previousSibling = nullptr;
   OnChildRemoved(impl);
}

ElementNode* NodeImpl::FindChildElement(const std::string& name) const {
   return FindByName(GetFirstChild(), name);
}

ElementNode* NodeImpl::FindNextSiblingElement(const std::string& name) const {
   return FindByName(GetNextSibling(), name);
}

ElementNode*
NodeImpl::FindChildElementNS(const std::pair<std::string, std::string>& expandedName) const {
   return FindByExpandedName(GetFirstChild(), expandedName);
}

ElementNode*
NodeImpl::FindNextSiblingElementNS(const std::pair<std::string, std::string>& expandedName) const {
   return FindByExpandedName(GetNextSibling(), expandedName);
}

// The children lose their parent and previous links but stay chained. last receives the final
// child, or null when there are none.
Ref<NodeImpl> NodeImpl::TakeChildren(NodeImpl*& last) {
   for (NodeImpl* child = firstChild.Get(); child != nullptr; child = child->nextSibling.Get()) {
      child->parent = nullptr;
      child->previousSibling = nullptr;
   }
   last = lastChild;
   lastChild = nullptr;
   return std::move(firstChild);
}

NodeImpl::~NodeImpl() {
   // The detached descendants wait in one chain through their free next-sibling links; a
   // node only this chain holds gives its children to the chain before it goes, so no
   // release ever reaches another node's destructor.
   NodeImpl* last = nullptr;
   Ref<NodeImpl> pending = TakeChildren(last);
   while (pending) {
      Ref<NodeImpl> node = std::move(pending);
      pending = std::move(node->nextSibling);
      // A count of one means that only this local Ref holds the node. A node held elsewhere keeps
      // its children and is merely let go.
      if (node->GetRefCount() == 1) {
         Ref<NodeImpl> children = node->TakeChildren(last);
         if (children) {
            // The taken children go in front of the rest. If b and c are waiting and b has the
            // child d, the chain becomes d, c, and b is then released with nothing left to pass
            // on.
            last->nextSibling = std::move(pending);
            pending = std::move(children);
         }
      }
   }
   nextSibling.Reset();
}

} // namespace Pelion::Xml
