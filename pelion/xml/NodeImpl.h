// The links and operations every node of the tree shares.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

namespace Pelion::Xml {

// Owns the first child and the next sibling; the other links are plain pointers that the
// owning links keep valid. Subclasses decide which children they take and how they write.
class NodeImpl : public virtual Node, public ObjectImpl {
public:
   Node* GetParent() const override { return parent; }
   Node* GetFirstChild() const override { return firstChild.Get(); }
   Node* GetLastChild() const override { return lastChild; }
   Node* GetNextSibling() const override { return nextSibling.Get(); }
   Node* GetPreviousSibling() const override { return previousSibling; }

   void AppendChild(Node* child) override;
   void InsertAfter(Node* child, Node* reference) override;
   void InsertBefore(Node* child, Node* reference) override;
   void RemoveChild(Node* child) override;

   void Serialize(Writer& out) const override { WriteTo(out, -1); }
   void SerializePretty(Writer& out) const override { WriteTo(out, 0); }

   ElementNode* FindChildElement(const std::string& name) const override;
   ElementNode* FindNextSiblingElement(const std::string& name) const override;
   ElementNode*
   FindChildElementNS(const std::pair<std::string, std::string>& expandedName) const override;
   ElementNode*
   FindNextSiblingElementNS(const std::pair<std::string, std::string>& expandedName) const override;

   // Writes the node at an indentation level; -1 is compact.
   virtual void WriteTo(Writer& out, int level) const = 0;
   // Throws InvalidArgumentException when `child` may not become a child of this node.
   virtual void CheckChild(const Node* child) const = 0;
   // Run after a child is linked or unlinked.
   virtual void OnChildAdded(Node* /*child*/) {}
   virtual void OnChildRemoved(Node* /*child*/) {}

   NodeImpl* FirstChildImpl() const { return firstChild.Get(); }
   NodeImpl* NextSiblingImpl() const { return nextSibling.Get(); }

protected:
   NodeImpl() = default;
   NodeImpl(const NodeImpl&) = delete;
   NodeImpl& operator=(const NodeImpl&) = delete;
   // Releases the whole subtree without recursion, however long or deep; children others
   // still hold survive detached with their own subtrees.
   ~NodeImpl() override;

private:
   // Checks the new child and unlinks it from its current parent; returns it held.
   Ref<NodeImpl> PrepareChild(Node* child);
   // The reference node of an insertion; InvalidArgumentException unless it is a child here.
   NodeImpl* ReferenceChild(Node* reference);
   // Detaches every child and hands over their chain, still linked by next siblings.
   Ref<NodeImpl> TakeChildren(NodeImpl*& last);

   Ref<NodeImpl> firstChild;
   NodeImpl* lastChild = nullptr;
   Ref<NodeImpl> nextSibling;
   NodeImpl* previousSibling = nullptr;
   NodeImpl* parent = nullptr;
};

} // namespace Pelion::Xml
