// An XML element: a name, attributes and children.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Pelion::Xml {

class TextNode;

// Attributes are kept by their names as written ("p:id", "xmlns:p") and enumerate and
// serialize in byte-wise name order. Refuses document and processing-instruction children.
class ElementNode : public virtual Node {
public:
   virtual void AppendChildElement(ElementNode* element) = 0;
   virtual void AppendChildText(TextNode* text) = 0;

   virtual const std::string& GetPrefix() const = 0;
   virtual void SetPrefix(const std::string& prefix) = 0;
   // The local name.
   virtual const std::string& GetName() const = 0;
   virtual void SetName(const std::string& name) = 0;
   // "prefix:name", or the name alone without a prefix.
   virtual std::string GetQualifiedName() const = 0;
   // (the URI declared for the prefix, empty when undeclared; the local name).
   virtual std::pair<std::string, std::string> GetExpandedName() const = 0;
   // The start tag's position as the parser saw it (line from 1, column from 0); -1 for an
   // element built by hand.
   virtual int32_t GetLine() const = 0;
   virtual int32_t GetColumn() const = 0;

   // The lookups set `value` only when they find the attribute.
   virtual bool GetAttribute(const std::string& name, std::string& value) const = 0;
   // By (namespace URI, local name); an unprefixed attribute has the empty URI.
   virtual bool GetAttributeNS(const std::pair<std::string, std::string>& expandedName,
                               std::string& value) const = 0;
   // Replaces `out` with a copy of all attributes.
   virtual void GetAttributes(std::map<std::string, std::string>& out) const = 0;
   virtual void SetAttribute(const std::string& name, const std::string& value) = 0;
   // True when the attribute existed.
   virtual bool RemoveAttribute(const std::string& name) = 0;
   // The value of "xmlns" (empty prefix) or "xmlns:<prefix>" on this element or on the
   // nearest ancestor element that has it; false, `uri` untouched, when none has.
   virtual bool LookupNamespaceURI(const std::string& prefix, std::string& uri) const = 0;
};

// An element built by hand: no attributes, line and column -1.
void CreateElementNode(const std::string& prefix, const std::string& name, Ref<ElementNode>& out);
// An element at the position where a parser found its start tag.
void CreateElementNode(const std::string& prefix, const std::string& name, int32_t line,
                       int32_t column, Ref<ElementNode>& out);

} // namespace Pelion::Xml
