// The failure of an XML parse.
#pragma once

#include "pelion/core/Exception.h"

#include <cstdint>
#include <string>

namespace Pelion::Xml {

// The parser's message and the line (from 1) where parsing stopped.
class XMLParseException : public Exception {
public:
   XMLParseException(const std::string& message, uint32_t line) : Exception(message), line(line) {}
   PELION_EXCEPTION_COPY(XMLParseException)

   uint32_t GetLine() const noexcept { return line; }

private:
   uint32_t line;
};

} // namespace Pelion::Xml
