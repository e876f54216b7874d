// The processing-instruction node.
#include "pelion/xml/ProcessingInstructionNode.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/xml/NodeImpl.h"
#include "pelion/xml/XmlChecks.h"

namespace Pelion::Xml {

namespace {

// Stores a target and its data as plain strings and checks them only when the node is written, so
// the setters accept text that WriteTo later refuses.
class ProcessingInstructionNodeImpl : public virtual ProcessingInstructionNode, public NodeImpl {
public:
   NodeType GetNodeType() const override { return PI_NODE; }

   const std::string& GetTarget() const override { return target; }
   void SetTarget(const std::string& value) override { target = value; }
   const std::string& GetData() const override { return data; }
   void SetData(const std::string& value) override { data = value; }

   void WriteTo(Writer& out, int /*level*/) const override {
      // Both checks run before any output, so a refused instruction writes nothing. The data goes
      // out as it is, without escaping.
      CheckXmlName(target, "processing-instruction target");
      CheckRawXmlText(data, "processing instruction");
      // The space is written even when the data is empty.
      Format(out, "<?%1 %2?>", target, data);
   }

   // PrepareChild calls this before unlinking, so the refused child keeps its old parent.
   void CheckChild(const Node* /*child*/) const override {
      throw InvalidArgumentException("Cannot add child to PI node.");
   }

private:
   std::string target;
   std::string data;
};

} // namespace

// The target starts empty, which is no XML name, so SetTarget must come before writing.
void CreateProcessingInstructionNode(Ref<ProcessingInstructionNode>& out) {
   out = new ProcessingInstructionNodeImpl();
}

} // namespace Pelion::Xml
