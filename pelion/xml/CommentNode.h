// An XML comment.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

#include <string>

namespace Pelion::Xml {

// Refuses children. Written unescaped and followed by a newline; a text XML cannot carry in
// a comment ("--", a final '-', control bytes) is refused when written.
class CommentNode : public virtual Node {
public:
   virtual const std::string& GetText() const = 0;
   virtual void SetText(const std::string& text) = 0;
};

// Empty text.
void CreateCommentNode(Ref<CommentNode>& out);

} // namespace Pelion::Xml
