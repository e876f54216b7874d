// Escaping and indentation for code that writes XML text.
#pragma once

#include "pelion/core/Writer.h"

#include <string>

namespace Pelion::Xml {

// Writes text for element content: < > & ' " become entity references, carriage return
// "&#13;" (a reader would turn it into a newline) and the control bytes 0x01-0x08, 0x0B, 0x0C,
// 0x0E-0x1F '%' and two lower-case hex digits; tab, newline and bytes from 0x20 up pass. A NUL
// byte, which XML cannot carry, throws InvalidArgumentException before anything is written.
void WriteEscaped(Writer& out, const std::string& text);

// The same for a quoted attribute value, where tab and newline also become "&#9;" and "&#10;"
// (a reader would turn them into spaces).
void WriteEscapedAttribute(Writer& out, const std::string& text);

// Two spaces per level and returns the children's level (level + 1); a negative level
// (compact output) writes nothing and returns -1.
int WriteIndent(Writer& out, int level);

} // namespace Pelion::Xml
