// Exclusive canonical form over the document model, which keeps names as written and
// namespace declarations as plain attributes: the namespace view is rebuilt here.
#include "pelion/xml/security/SecurityCanonicalizer.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace Pelion::Xml::Security {

namespace {

constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool IsNamespaceDeclaration(const std::string& name) {
   return name == "xmlns" || name.compare(0, 6, "xmlns:") == 0;
}

std::string PrefixOf(const std::string& qualifiedName) {
   const size_t colon = qualifiedName.find(':');
   return colon == std::string::npos ? std::string() : qualifiedName.substr(0, colon);
}

// The URI bound to a prefix where `element` stands; the default namespace may be unbound.
std::string NamespaceOf(const ElementNode& element, const std::string& prefix) {
   if (prefix == "xml") {
      return kXmlNamespace;
   }
   std::string uri;
   if (!element.LookupNamespaceURI(prefix, uri) && !prefix.empty()) {
      throw InvalidArgumentException("Undeclared namespace prefix " + prefix + " on element " +
                                     element.GetQualifiedName());
   }
   if (uri.empty() && !prefix.empty()) {
      throw InvalidArgumentException("Namespace prefix " + prefix + " bound to no URI");
   }
   return uri;
}

void AppendEscapedText(const std::string& text, std::string& out) {
   for (const char c : text) {
      switch (c) {
      case '&':
         out += "&amp;";
         break;
      case '<':
         out += "&lt;";
         break;
      case '>':
         out += "&gt;";
         break;
      case '\r':
         out += "&#xD;";
         break;
      default:
         out += c;
      }
   }
}

void AppendEscapedAttribute(const std::string& value, std::string& out) {
   for (const char c : value) {
      switch (c) {
      case '&':
         out += "&amp;";
         break;
      case '<':
         out += "&lt;";
         break;
      case '"':
         out += "&quot;";
         break;
      case '\t':
         out += "&#x9;";
         break;
      case '\n':
         out += "&#xA;";
         break;
      case '\r':
         out += "&#xD;";
         break;
      default:
         out += c;
      }
   }
}

// The declarations written by the enclosing output, by prefix; the default namespace starts
// out as written empty, so an unbound default needs no xmlns="".
class RenderedNamespaces {
public:
   RenderedNamespaces() { current[""] = ""; }

   // Marks the start of an element's changes.
   void Open() { marks.push_back(undo.size()); }
   void Close() {
      for (size_t i = undo.size(); i > marks.back(); --i) {
         const auto& [prefix, previous] = undo[i - 1];
         if (previous) {
            current[prefix] = *previous;
         } else {
            current.erase(prefix);
         }
      }
      undo.resize(marks.back());
      marks.pop_back();
   }

   // True when `prefix` must be declared with `uri` here; records it as declared then.
   bool NeedsDeclaration(const std::string& prefix, const std::string& uri) {
      const auto found = current.find(prefix);
      if (found != current.end() && found->second == uri) {
         return false;
      }
      undo.emplace_back(prefix, found == current.end() ? std::nullopt
                                                       : std::optional<std::string>(found->second));
      current[prefix] = uri;
      return true;
   }

private:
   std::map<std::string, std::string> current;
   std::vector<std::pair<std::string, std::optional<std::string>>> undo;
   std::vector<size_t> marks;
};

struct CanonicalAttribute {
   std::string uri;
   std::string localName;
   std::string qualifiedName;
   const std::string* value;
};

void AppendStartTag(const ElementNode& element, RenderedNamespaces& rendered, std::string& out) {
   std::map<std::string, std::string> attributes;
   element.GetAttributes(attributes);

   std::set<std::string> usedPrefixes{element.GetPrefix()};
   std::vector<CanonicalAttribute> ordered;
   for (const auto& [name, value] : attributes) {
      if (IsNamespaceDeclaration(name)) {
         continue;
      }
      const std::string prefix = PrefixOf(name);
      if (prefix.empty()) {
         // The default namespace does not reach attributes.
         ordered.push_back({std::string(), name, name, &value});
      } else {
         usedPrefixes.insert(prefix);
         ordered.push_back(
             {NamespaceOf(element, prefix), name.substr(prefix.size() + 1), name, &value});
      }
   }
   std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return std::tie(a.uri, a.localName) < std::tie(b.uri, b.localName);
   });

   // Resolve everything before writing, so a refused prefix leaves `out` as it was.
   std::vector<std::pair<std::string, std::string>> declarations;
   for (const std::string& prefix : usedPrefixes) {
      if (prefix != "xml") {
         declarations.emplace_back(prefix, NamespaceOf(element, prefix));
      }
   }

   out += '<';
   out += element.GetQualifiedName();
   for (const auto& [prefix, uri] : declarations) {
      if (rendered.NeedsDeclaration(prefix, uri)) {
         out += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
         AppendEscapedAttribute(uri, out);
         out += '"';
      }
   }
   for (const CanonicalAttribute& attribute : ordered) {
      out += ' ';
      out += attribute.qualifiedName;
      out += "=\"";
      AppendEscapedAttribute(*attribute.value, out);
      out += '"';
   }
   out += '>';
}

void AppendEndTag(const ElementNode& element, std::string& out) {
   out += "</";
   out += element.GetQualifiedName();
   out += '>';
}

void AppendCharacters(const Node& node, std::string& out) {
   if (node.GetNodeType() == TEXT_NODE) {
      AppendEscapedText(dynamic_cast<const TextNode&>(node).GetText(), out);
      return;
   }
   for (const Node* child = node.GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      AppendCharacters(*child, out);
   }
}

} // namespace

void CanonicalizeExclusive(const ElementNode& element, std::string& out) {
   std::string canonical;
   RenderedNamespaces rendered;
   // A walk without recursion: a deep tree must not exhaust a pool thread's stack.
   const Node* node = &element;
   for (;;) {
      if (node->GetNodeType() == ELEMENT_NODE) {
         const auto& current = dynamic_cast<const ElementNode&>(*node);
         rendered.Open();
         AppendStartTag(current, rendered, canonical);
         if (node->GetFirstChild() != nullptr) {
            node = node->GetFirstChild();
            continue;
         }
         AppendEndTag(current, canonical);
         rendered.Close();
      } else if (node->GetNodeType() == TEXT_NODE || node->GetNodeType() == CDATA_NODE) {
         AppendCharacters(*node, canonical);
      } // comments are not part of this form
      // Close finished elements up to one with a next sibling, never past the apex.
      for (;;) {
         if (node == &element) {
            out += canonical;
            return;
         }
         if (node->GetNextSibling() != nullptr) {
            node = node->GetNextSibling();
            break;
         }
         node = node->GetParent();
         AppendEndTag(dynamic_cast<const ElementNode&>(*node), canonical);
         rendered.Close();
      }
   }
}

} // namespace Pelion::Xml::Security
