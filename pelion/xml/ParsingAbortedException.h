// Thrown by an XML handler to stop the parse it serves.
#pragma once

#include "pelion/core/Exception.h"

namespace Pelion::Xml {

// The handler has logged why; the parser stops quietly and reports "parsing aborted".
class ParsingAbortedException : public Exception {
public:
   ParsingAbortedException() : Exception("") {}
   PELION_EXCEPTION_COPY(ParsingAbortedException)
};

} // namespace Pelion::Xml
