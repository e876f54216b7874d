// The comment node.
#include "pelion/xml/CommentNode.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/xml/NodeImpl.h"
#include "pelion/xml/XmlChecks.h"
#include "pelion/xml/XmlWriting.h"

namespace Pelion::Xml {

namespace {

// SetText takes any text; what a comment cannot carry is found only in WriteTo. All checks there
// come before the first output, so a text refused by them leaves nothing half written.
class CommentNodeImpl : public virtual CommentNode, public NodeImpl {
public:
   NodeType GetNodeType() const override { return COMMENT_NODE; }

   const std::string& GetText() const override { return text; }
   void SetText(const std::string& value) override { text = value; }

   void WriteTo(Writer& out, int level) const override {
      CheckRawXmlText(text, "comment");
      // "--" inside, or a '-' before the closing "-->", would not read back as a comment.
      if (text.find("--") != std::string::npos || (!text.empty() && text.back() == '-')) {
         throw InvalidArgumentException("XML comment cannot contain \"--\" or end with '-'");
      }
      WriteIndent(out, level);
      Format(out, "<!--%1-->\n", text);
   }

   // Refuses every child whatever its type, so the text is the node's whole content.
   void CheckChild(const Node* /*child*/) const override {
      throw InvalidArgumentException("Cannot add child to Comment node.");
   }

private:
   std::string text;
};

} // namespace

void CreateCommentNode(Ref<CommentNode>& out) {
   out = new CommentNodeImpl();
}

} // namespace Pelion::Xml
