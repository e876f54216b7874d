// Character data of an element or of a CDATA section.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

#include <string>

namespace Pelion::Xml {

// Refuses children. Written escaped ("&lt;" and the like; control bytes as "%xx").
class TextNode : public virtual Node {
public:
   virtual const std::string& GetText() const = 0;
   virtual void SetText(const std::string& text) = 0;
   virtual void AppendText(const char* data, int length) = 0;
};

// Empty text.
void CreateTextNode(Ref<TextNode>& out);

} // namespace Pelion::Xml
