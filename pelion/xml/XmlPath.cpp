// Slash-path queries over an element tree.
#include "pelion/xml/XmlPath.h"

#include "pelion/core/StringUtil.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"

namespace Pelion::Xml {

namespace {

// Resolves a slash path by descending the element tree one component at a time. Both queries match
// the first component against the starting element, then look for an attribute or for matching
// children at each further one. GetPathValue loops and commits to one child per level, while
// CollectValues recurses into each match. When the components run out, FirstChildText supplies the
// value.
bool Matches(const ElementNode* element, const std::string& component) {
   return component == "*" || element->GetName() == component;
}

// The elements among the children of `element` that `component` selects, in order.
template <typename Visit>
void ForEachMatchingChild(const ElementNode* element, const std::string& component, Visit visit) {
   for (Node* node = element->GetFirstChild(); node != nullptr; node = node->GetNextSibling()) {
      if (node->GetNodeType() == ELEMENT_NODE) {
         auto* child = dynamic_cast<ElementNode*>(node);
         // `visit` runs only for a match, and its false ends the walk over the children.
         if (Matches(child, component) && !visit(child)) {
            return;
         }
      }
   }
}

bool FirstChildText(const ElementNode* element, std::string& text) {
   Node* first = element->GetFirstChild();
   // Only the first child counts: an element that starts with a child element has no value here,
   // even when text follows.
   if (first == nullptr || first->GetNodeType() != TEXT_NODE) {
      return false;
   }
   text = dynamic_cast<TextNode*>(first)->GetText();
   return true;
}

bool AttributeStep(const ElementNode* element, const std::string& component, std::string& value) {
   // The size test leaves a lone "@" to be tried as an element name; "@id" looks up "id".
   return component.size() > 1 && component[0] == '@' &&
          element->GetAttribute(component.substr(1), value);
}

void CollectValues(const ElementNode* element, const std::vector<std::string>& components,
                   size_t index, std::vector<std::string>& values) {
   std::string value;
   if (index == components.size()) {
      if (FirstChildText(element, value)) {
         values.push_back(value);
      }
      return;
   }
   if (AttributeStep(element, components[index], value)) {
      values.push_back(value);
      return;
   }
   ForEachMatchingChild(element, components[index], [&](const ElementNode* child) {
      CollectValues(child, components, index + 1, values);
      return true;
   });
}

} // namespace

bool GetPathValue(const ElementNode* element, const std::string& path, std::string& value) {
   std::vector<std::string> components;
   if (element == nullptr || StringUtil::Tokenize(path, components, "/") == 0 ||
       !Matches(element, components[0])) {
      return false;
   }
   const ElementNode* current = element;
   for (size_t i = 1; i < components.size(); ++i) {
      std::string attribute;
      if (AttributeStep(current, components[i], attribute)) {
         value = attribute;
         return true;
      }
      // The first match is final, with no way back: for "a/b/c", when only the second b has a c,
      // this query fails while GetPathValues finds it.
      const ElementNode* next = nullptr;
      ForEachMatchingChild(current, components[i], [&](const ElementNode* child) {
         next = child;
         return false;
      });
      if (next == nullptr) {
         return false;
      }
      current = next;
   }
   std::string text;
   if (!FirstChildText(current, text)) {
      return false;
   }
   value = text;
   return true;
}

bool GetPathValues(const ElementNode* element, const std::string& path,
                   std::vector<std::string>& values) {
   // Cleared before the checks, so a refused path also leaves the list empty.
   values.clear();
   std::vector<std::string> components;
   if (element == nullptr || StringUtil::Tokenize(path, components, "/") == 0 ||
       !Matches(element, components[0])) {
      return false;
   }
   CollectValues(element, components, 1, values);
   return !values.empty();
}

} // namespace Pelion::Xml
