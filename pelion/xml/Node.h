// The common interface of the nodes of an XML tree.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Writer.h"

#include <string>
#include <utility>

namespace Pelion::Xml {

class ElementNode;

enum NodeType {
   DOCUMENT_NODE = 0,
   TEXT_NODE = 1,
   CDATA_NODE = 2,
   COMMENT_NODE = 3,
   ELEMENT_NODE = 4,
   PI_NODE = 5,
};

// A node owns its first child and its next sibling, so a parent owns its children through
// their chain. Neighbours come back as raw pointers: keep a Ref to hold one. Names are byte
// strings as written, "prefix:name"; the tree resolves prefixes itself from "xmlns" and
// "xmlns:<prefix>" attributes. No lock: one thread at a time uses a tree.
class Node : public virtual Object {
public:
   virtual Node* GetParent() const = 0;
   virtual Node* GetFirstChild() const = 0;
   virtual Node* GetLastChild() const = 0;
   virtual Node* GetNextSibling() const = 0;
   virtual Node* GetPreviousSibling() const = 0;

   // Links `child` here, first removing it from its current parent (so a child of this node
   // moves). A child this node refuses throws InvalidArgumentException before anything
   // changes. The reference child must be a child of this node (InvalidArgumentException).
   virtual void AppendChild(Node* child) = 0;
   virtual void InsertAfter(Node* child, Node* reference) = 0;
   virtual void InsertBefore(Node* child, Node* reference) = 0;
   // Unlinks a child of this node (InvalidArgumentException for any other); the child keeps
   // its own subtree and lives as long as somebody holds it.
   virtual void RemoveChild(Node* child) = 0;

   virtual NodeType GetNodeType() const = 0;

   // Writes the node as XML text: compact, or indented by two spaces per level. Text that
   // XML cannot carry throws InvalidArgumentException; writer failures propagate. Either
   // way the output may be incomplete.
   virtual void Serialize(Writer& out) const = 0;
   virtual void SerializePretty(Writer& out) const = 0;

   // The first element, among the children or among the following siblings, whose local name
   // is `name`; prefixes play no part. Null when none.
   virtual ElementNode* FindChildElement(const std::string& name) const = 0;
   virtual ElementNode* FindNextSiblingElement(const std::string& name) const = 0;
   // The same by (namespace URI, local name): an element matches when its prefix is declared
   // with the URI on itself or by the nearest ancestor declaring it; an unprefixed element
   // matches an empty URI.
   virtual ElementNode*
   FindChildElementNS(const std::pair<std::string, std::string>& expandedName) const = 0;
   virtual ElementNode*
   FindNextSiblingElementNS(const std::pair<std::string, std::string>& expandedName) const = 0;
};

} // namespace Pelion::Xml
