// Refusal of names and raw text that an XML reader could not read back.
#pragma once

#include <string>

namespace Pelion::Xml {

// A Name of XML 1.0 in UTF-8 (colons allowed, since prefixes are part of names here).
bool IsXmlName(const std::string& name);

// InvalidArgumentException naming `what` unless `name` is an XML name.
void CheckXmlName(const std::string& name, const char* what);

// InvalidArgumentException naming `what` when the text holds a byte XML cannot carry
// unescaped: NUL and the control bytes other than tab, newline and carriage return.
void CheckRawXmlText(const std::string& text, const char* what);

} // namespace Pelion::Xml
