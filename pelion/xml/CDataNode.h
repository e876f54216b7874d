// A CDATA section, whose content is the text of its text children.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

namespace Pelion::Xml {

// Accepts text children only. Written unescaped; content holding "]]>" is split across two
// sections so that it reads back unchanged.
class CDataNode : public virtual Node {};

void CreateCDataNode(Ref<CDataNode>& out);

} // namespace Pelion::Xml
