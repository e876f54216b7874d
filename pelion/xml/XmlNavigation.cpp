// Element iteration that skips nil elements.
#include "pelion/xml/XmlNavigation.h"

#include "pelion/xml/ElementNode.h"

#include <string>

namespace Pelion::Xml {

namespace {

// Walks a chain of siblings for the next element, passing over other node types and nil elements;
// the child and sibling steps only choose the node where FirstElementFrom starts.
bool IsTrueAttribute(const ElementNode* element, const char* name) {
   std::string value;
   return element->GetAttribute(name, value) && (value == "true" || value == "1");
}

} // namespace

bool IsNilElement(const ElementNode* element) {
   return IsTrueAttribute(element, "xsi:nil") || IsTrueAttribute(element, "xsi:null");
}

ElementNode* FirstElementFrom(const Node* node) {
   // The const is cast away because callers get a mutable element even from a const node. The
   // starting node itself is a candidate.
   for (Node* current = const_cast<Node*>(node); current != nullptr;
        current = current->GetNextSibling()) {
      if (current->GetNodeType() == ELEMENT_NODE) {
         auto* element = dynamic_cast<ElementNode*>(current);
         if (!IsNilElement(element)) {
            return element;
         }
      }
   }
   return nullptr;
}

ElementNode* GetFirstChildElement(const Node* node) {
   return node == nullptr ? nullptr : FirstElementFrom(node->GetFirstChild());
}

ElementNode* GetNextSiblingElement(const Node* node) {
   return node == nullptr ? nullptr : FirstElementFrom(node->GetNextSibling());
}

} // namespace Pelion::Xml
