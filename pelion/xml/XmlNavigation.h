// Element iteration that skips nil elements.
#pragma once

namespace Pelion::Xml {

class ElementNode;
class Node;

// True when "xsi:nil", or else "xsi:null", is "true" or "1" (the prefix is taken as written).
bool IsNilElement(const ElementNode* element);

// From `node` along its following siblings, the first element that is not nil; null when
// none or when `node` is null.
ElementNode* FirstElementFrom(const Node* node);
// FirstElementFrom of the first child, or of the next sibling; null for a null node.
ElementNode* GetFirstChildElement(const Node* node);
ElementNode* GetNextSiblingElement(const Node* node);

} // namespace Pelion::Xml
