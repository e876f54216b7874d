// Well-formedness test for UTF-8 text.
#pragma once

#include <string>

namespace Pelion::System {

// True when every byte sequence of text is complete, well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). An empty text is valid. Reentrant.
bool IsValidUtf8(const std::string& text);

} // namespace Pelion::System
