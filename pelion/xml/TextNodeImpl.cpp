// The text node.
#include "pelion/xml/TextNode.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/NodeImpl.h"
#include "pelion/xml/XmlWriting.h"

namespace Pelion::Xml {

namespace {

// Collects character data as raw bytes and escapes it only on output, so GetText returns exactly
// what was put in.
class TextNodeImpl : public virtual TextNode, public NodeImpl {
public:
   NodeType GetNodeType() const override { return TEXT_NODE; }

   const std::string& GetText() const override { return text; }
   void SetText(const std::string& value) override { text = value; }
   // Takes length bytes and needs no terminating zero.
   void AppendText(const char* data, int length) override { text.append(data, length); }

   // The level is ignored because indentation would become part of the text.
   void WriteTo(Writer& out, int /*level*/) const override { WriteEscaped(out, text); }

   void CheckChild(const Node* /*child*/) const override {
      throw InvalidArgumentException("Cannot add child to text node.");
   }

private:
   std::string text;
};

} // namespace

void CreateTextNode(Ref<TextNode>& out) {
   out = new TextNodeImpl();
}

} // namespace Pelion::Xml
