// The element node: names, attributes, namespace lookup and serialization.
#include "pelion/xml/ElementNode.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/NodeImpl.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XmlChecks.h"
#include "pelion/xml/XmlWriting.h"

#include <memory>
#include <vector>

namespace Pelion::Xml {

namespace {

// Holds an element's names and attributes and writes it with its subtree as XML text. Linking
// children is inherited from NodeImpl, which calls CheckChild before it changes anything.
// Attributes are kept under their written names, and LookupNamespaceURI climbs the ancestors to
// turn a prefix into a URI whenever one is asked for, so moving an element can change its expanded
// name. Writing loops over a stack of open elements: WriteStartTag pushes an element that has
// children, and WriteTo writes those children and then the end tag.
class ElementNodeImpl : public virtual ElementNode, public NodeImpl {
public:
   ElementNodeImpl(const std::string& prefix, const std::string& name, int32_t line, int32_t column)
       : prefix(prefix), name(name), line(line), column(column) {}

   NodeType GetNodeType() const override { return ELEMENT_NODE; }

   void AppendChildElement(ElementNode* element) override { AppendChild(element); }
   void AppendChildText(TextNode* text) override { AppendChild(text); }

   const std::string& GetPrefix() const override { return prefix; }
   // Only the prefix changes; no xmlns attribute is added. If no declaration for the new prefix is
   // in reach, GetExpandedName gives an empty URI.
   void SetPrefix(const std::string& value) override { prefix = value; }
   const std::string& GetName() const override { return name; }
   void SetName(const std::string& value) override { name = value; }

   std::string GetQualifiedName() const override {
      return prefix.empty() ? name : prefix + ":" + name;
   }

   // The result of the lookup can be ignored because a failed one leaves uri as it was, here
   // empty.
   std::pair<std::string, std::string> GetExpandedName() const override {
      std::string uri;
      LookupNamespaceURI(prefix, uri);
      return {uri, name};
   }

   int32_t GetLine() const override { return line; }
   int32_t GetColumn() const override { return column; }

   // Matches the name as written, prefix included, and resolves nothing. On a miss value stays
   // untouched, which LookupNamespaceURI and its callers depend on.
   bool GetAttribute(const std::string& key, std::string& value) const override {
      if (!attributes) {
         return false;
      }
      const auto found = attributes->find(key);
      if (found == attributes->end()) {
         return false;
      }
      value = found->second;
      return true;
   }

   bool GetAttributeNS(const std::pair<std::string, std::string>& expandedName,
                       std::string& value) const override {
      if (!attributes) {
         return false;
      }
      // Keys are visited in sorted order, so if prefixes a and b are bound to the same URI, a:id
      // is found before b:id.
      for (const auto& [key, attributeValue] : *attributes) {
         const size_t colon = key.find(':');
         std::string uri;
         std::string localName = key;
         // The default namespace does not reach attributes: unprefixed ones have none.
         if (colon != std::string::npos) {
            localName = key.substr(colon + 1);
            LookupNamespaceURI(key.substr(0, colon), uri);
         }
         if (uri == expandedName.first && localName == expandedName.second) {
            value = attributeValue;
            return true;
         }
      }
      return false;
   }

   void GetAttributes(std::map<std::string, std::string>& out) const override {
      if (attributes) {
         out = *attributes;
      } else {
         // Clearing matters to callers that reuse one map: NamesBoundTo would otherwise see an
         // outer element's attributes again on an inner one that has none.
         out.clear();
      }
   }

   // Replaces the value of an existing key. The map sorts by key, so attributes are written in
   // that order and not as they were set: id followed by class comes out as class, id.
   void SetAttribute(const std::string& key, const std::string& value) override {
      if (!attributes) {
         attributes = std::make_unique<std::map<std::string, std::string>>();
      }
      (*attributes)[key] = value;
   }

   // The map stays even when its last entry goes, so a non-null map may be empty.
   bool RemoveAttribute(const std::string& key) override {
      return attributes && attributes->erase(key) != 0;
   }

   // Starts at this element itself and stops at the first declaration found, so an inner one hides
   // an outer one. An empty xmlns value counts as found and gives an empty URI.
   bool LookupNamespaceURI(const std::string& forPrefix, std::string& uri) const override {
      const std::string key = forPrefix.empty() ? std::string("xmlns") : "xmlns:" + forPrefix;
      const Node* node = this;
      while (node != nullptr && node->GetNodeType() == ELEMENT_NODE) {
         // Node is a virtual base of ElementNode, so the downcast has to be a dynamic_cast.
         if (dynamic_cast<const ElementNode*>(node)->GetAttribute(key, uri)) {
            return true;
         }
         node = node->GetParent();
      }
      return false;
   }

   // Nested elements are written from a stack of open ones instead of by recursion, so a
   // deep document cannot overflow the thread's stack.
   void WriteTo(Writer& out, int level) const override {
      std::vector<OpenElement> open;
      // A childless element is finished here and pushes nothing, so the loop does not run.
      WriteStartTag(out, level, open);
      while (!open.empty()) {
         OpenElement& top = open.back();
         NodeImpl* child = top.next;
         if (child == nullptr) {
            if (top.laidOut) {
               out.Write("\n", 1);
               WriteIndent(out, top.level);
            }
            out.Write("</", 2);
            WriteString(out, top.qualifiedName);
            out.Write(">", 1);
            open.pop_back();
            continue;
         }
         // Advanced before the child is written: the push in WriteStartTag may reallocate the
         // vector, and top must not be touched after that.
         top.next = child->NextSiblingImpl();
         if (top.laidOut) {
            out.Write("\n", 1);
         }
         const int childLevel = top.childLevel;
         // Only elements go on the stack; other kinds of node write themselves through their own
         // WriteTo.
         if (const auto* element = dynamic_cast<const ElementNodeImpl*>(child)) {
            element->WriteStartTag(out, childLevel, open);
         } else {
            child->WriteTo(out, childLevel);
         }
      }
   }

   void CheckChild(const Node* child) const override {
      const NodeType type = child->GetNodeType();
      if (type == DOCUMENT_NODE || type == PI_NODE) {
         throw InvalidArgumentException("Elements cannot have document or PI children.");
      }
   }

private:
   // An element whose start tag is written and whose children are not all written yet.
   struct OpenElement {
      std::string qualifiedName;
      NodeImpl* next; // the next child to write
      int level;
      int childLevel;
      bool laidOut;
   };

   // Writes "<name attributes" and either "/>" or ">"; in the second case the element is
   // pushed onto `open` for its children and end tag.
   void WriteStartTag(Writer& out, int level, std::vector<OpenElement>& open) const {
      const std::string qualifiedName = GetQualifiedName();
      // All names are checked before the first byte of this tag, so a refused name leaves no
      // half-written tag. The start tags of its ancestors may already be out.
      CheckXmlName(qualifiedName, "element");
      if (attributes) {
         for (const auto& entry : *attributes) {
            CheckXmlName(entry.first, "attribute");
         }
      }
      const int childLevel = WriteIndent(out, level);
      out.Write("<", 1);
      WriteString(out, qualifiedName);
      if (attributes) {
         for (const auto& [key, value] : *attributes) {
            out.Write(" ", 1);
            WriteString(out, key);
            out.Write("=\"", 2);
            WriteEscapedAttribute(out, value);
            out.Write("\"", 1);
         }
      }
      // Any child counts, even a text node with empty text, which gives a start and an end tag
      // instead of the short form.
      NodeImpl* child = FirstChildImpl();
      if (child == nullptr) {
         out.Write("/>", 2);
         return;
      }
      out.Write(">", 1);
      // The first child alone decides whether the children go on lines of their own.
      const NodeType firstType = child->GetNodeType();
      // A negative level means compact output and rules out line breaks; so does a first child
      // that is text or CDATA, where added whitespace would become content.
      const bool laidOut = level >= 0 && (firstType == ELEMENT_NODE || firstType == COMMENT_NODE);
      open.push_back({qualifiedName, child, level, childLevel, laidOut});
   }

   static void WriteString(Writer& out, const std::string& text) {
      out.Write(text.data(), static_cast<int32_t>(text.size()));
   }

   std::string prefix;
   std::string name;
   // Both positions are fixed at construction, and are -1 for an element created without one.
   const int32_t line;
   const int32_t column;
   // Most elements have none, so the map is made on the first SetAttribute.
   std::unique_ptr<std::map<std::string, std::string>> attributes;
};

} // namespace

void CreateElementNode(const std::string& prefix, const std::string& name, Ref<ElementNode>& out) {
   CreateElementNode(prefix, name, -1, -1, out);
}

void CreateElementNode(const std::string& prefix, const std::string& name, int32_t line,
                       int32_t column, Ref<ElementNode>& out) {
   out = new ElementNodeImpl(prefix, name, line, column);
}

} // namespace Pelion::Xml
