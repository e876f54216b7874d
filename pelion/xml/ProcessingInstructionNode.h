// An XML processing instruction.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

#include <string>

namespace Pelion::Xml {

// Refuses children; elements refuse it as a child, so it lives beside the root element.
class ProcessingInstructionNode : public virtual Node {
public:
   virtual const std::string& GetTarget() const = 0;
   virtual void SetTarget(const std::string& target) = 0;
   virtual const std::string& GetData() const = 0;
   virtual void SetData(const std::string& data) = 0;
};

// Empty target and data.
void CreateProcessingInstructionNode(Ref<ProcessingInstructionNode>& out);

} // namespace Pelion::Xml
