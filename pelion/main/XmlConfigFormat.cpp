// Reading and writing configuration nodes as XML elements and text.
#include "pelion/main/XmlConfigFormat.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/TextNode.h"

#include <cctype>
#include <string>

namespace Pelion::Service::XmlConfigFormat {

namespace {

// Converts between XML elements and configuration nodes, by recursion in both directions. Reading
// dispatches on the kind of XML node and adds what it finds to a given parent, carrying a depth
// that bounds the nesting. A node may hold a value or children but not both, so the element path
// and the text path each check for the other before adding. Writing puts quotes around values that
// reading would trim or unquote, so the two halves have to change together.
const char kBothValueAndChildren[] = "Node has both value and children";

// Loading recurses once per level of elements: deeper files are refused before the stack
// could run out. Real configurations nest a handful of levels.
const int kMaxDepth = 1000;

std::string TrimBlanks(const std::string& text) {
   const char blanks[] = " \r\n\t";
   size_t begin = text.find_first_not_of(blanks);
   if (begin == std::string::npos) {
      return std::string();
   }
   // A non-blank exists at this point, so the second search succeeds too: for " ab " the first is
   // at 1, the last at 2 and the length is 2.
   return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Accepts vertical tab and form feed, which TrimBlanks does not trim; at worst a value gets quotes
// that the reader strips again.
bool IsAsciiSpace(char c) {
   unsigned char byte = static_cast<unsigned char>(c);
   return isascii(byte) && isspace(byte);
}

// Without the extra quotes the reader would trim the edges or strip the value's own quotes.
bool NeedsQuotes(const std::string& value) {
   // Needs a non-empty value, because front and back of an empty string are undefined. A value
   // that is one lone quote also qualifies: it is written as three quotes and read back as one.
   return IsAsciiSpace(value.front()) || IsAsciiSpace(value.back()) ||
          (value.front() == '"' && value.back() == '"');
}

void BuildAtDepth(const Xml::Node& xml, ConfigBase::Node& parent, int depth);

void BuildFromElement(const Xml::ElementNode& element, ConfigBase::Node& parent, int depth) {
   if (depth > kMaxDepth) {
      throw FileFormatException("Nodes nested deeper than " + std::to_string(kMaxDepth) +
                                " levels");
   }
   if (parent.Value().IsSet()) {
      throw FileFormatException(kBothValueAndChildren);
   }
   Optional<std::string> id;
   std::string idText;
   if (element.GetAttribute("id", idText)) {
      id = idText;
   }
   Ref<ConfigBase::Node> node = ConfigBase::Node::Create(element.GetName(), id);
   if (parent.FindChild(node->Name(), node->Id()) != nullptr) {
      throw FileFormatException("Duplicate child: " + node->Name());
   }
   try {
      for (Xml::Node* child = element.GetFirstChild(); child != nullptr;
           child = child->GetNextSibling()) {
         BuildAtDepth(*child, *node, depth + 1);
      }
      // Comments or blank text alone also count as no content, since they neither set a value nor
      // add a child.
      if (!node->Value().IsSet() && node->Children().empty()) {
         node->SetValue(std::string());
      }
      // Attached only once its whole subtree is built, so a failure further down leaves no
      // half-filled node under this parent.
      parent.AddChild(node);
   } catch (...) {
      node->Clear();
      throw;
   }
}

void BuildFromText(const Xml::TextNode& textNode, ConfigBase::Node& parent) {
   std::string text = TrimBlanks(textNode.GetText());
   if (text.empty()) {
      return;
   }
   if (!parent.Children().empty()) {
      throw FileFormatException(kBothValueAndChildren);
   }
   // The size test keeps a lone quote from serving as both ends of a pair. Two quotes with nothing
   // between them give a value that is set but empty.
   if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
   }
   parent.SetValue(text);
}

void BuildAtDepth(const Xml::Node& xml, ConfigBase::Node& parent, int depth) {
   switch (xml.GetNodeType()) {
   case Xml::ELEMENT_NODE:
      BuildFromElement(dynamic_cast<const Xml::ElementNode&>(xml), parent, depth);
      break;
   case Xml::TEXT_NODE:
      BuildFromText(dynamic_cast<const Xml::TextNode&>(xml), parent);
      break;
   default:
      // Comments, CDATA sections and processing instructions carry no configuration.
      break;
   }
}

} // namespace

void BuildConfigNode(const Xml::Node& xml, ConfigBase::Node& parent) {
   // Counting starts at 1 for the node passed in, so the 1000th element of a nested chain is
   // accepted and the 1001st refused.
   BuildAtDepth(xml, parent, 1);
}

void ConvertConfigNode(const ConfigBase::Node& node, const std::string& elementName,
                       Ref<Xml::ElementNode>& out) {
   Ref<Xml::ElementNode> element;
   Xml::CreateElementNode(std::string(), elementName, element);
   if (node.Id().IsSet()) {
      element->SetAttribute("id", *node.Id());
   }
   if (node.Value().IsSet()) {
      const std::string& value = *node.Value();
      if (!value.empty()) {
         Ref<Xml::TextNode> text;
         Xml::CreateTextNode(text);
         text->SetText(NeedsQuotes(value) ? "\"" + value + "\"" : value);
         element->AppendChildText(text.Get());
      }
   } else {
      for (const Ref<ConfigBase::Node>& child : node.Children()) {
         Ref<Xml::ElementNode> childElement;
         ConvertConfigNode(*child, child->Name(), childElement);
         element->AppendChildElement(childElement.Get());
      }
   }
   out = element;
}

} // namespace Pelion::Service::XmlConfigFormat
