// The CDATA section node.
#include "pelion/xml/CDataNode.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/NodeImpl.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XmlChecks.h"

namespace Pelion::Xml {

namespace {

// Holds no text itself: WriteTo gathers it from the children. CheckChild's rule that they are text
// nodes is what lets WriteTo use the cast result without a null test.
class CDataNodeImpl : public virtual CDataNode, public NodeImpl {
public:
   NodeType GetNodeType() const override { return CDATA_NODE; }

   void WriteTo(Writer& out, int /*level*/) const override {
      std::string content;
      // The children are joined before the search, so a "]]>" divided between two of them, such as
      // "]]" and ">", is found too.
      for (NodeImpl* child = FirstChildImpl(); child != nullptr; child = child->NextSiblingImpl()) {
         content += dynamic_cast<TextNode*>(child)->GetText();
      }
      CheckRawXmlText(content, "CDATA section");
      out.Write("<![CDATA[", 9);
      // "]]>" would end the section early: close it after "]]" and open a new one for ">".
      size_t start = 0;
      // For "a]]>b" the match is at 1: "a]]" is written, a new section opens, and start becomes 3,
      // leaving ">b" for the final write. Starting at the ">" means the same match cannot be found
      // twice.
      for (size_t end = content.find("]]>"); end != std::string::npos;
           end = content.find("]]>", start)) {
         out.Write(content.data() + start, static_cast<int32_t>(end + 2 - start));
         out.Write("]]><![CDATA[", 12);
         start = end + 2;
      }
      out.Write(content.data() + start, static_cast<int32_t>(content.size() - start));
      out.Write("]]>", 3);
   }

   void CheckChild(const Node* child) const override {
      if (child->GetNodeType() != TEXT_NODE) {
         throw InvalidArgumentException("Cannot add non-text child to CData node.");
      }
   }
};

} // namespace

void CreateCDataNode(Ref<CDataNode>& out) {
   out = new CDataNodeImpl();
}

} // namespace Pelion::Xml
