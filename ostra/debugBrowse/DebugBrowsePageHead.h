// The head and the tail that every page of the debug browser shares.
#pragma once

#include "pelion/core/Writer.h"

namespace Ostra {

// The document type, the title, the style rules and the page scripts, up to the open body.
// The caller has set the content type.
void WriteDebugBrowseHead(Pelion::Writer* writer);
// "  </body></html>".
void WriteDebugBrowseTail(Pelion::Writer* writer);

// The HTML 4.01 Transitional document type declaration, without a line break after it.
extern const char* const kDebugBrowseDoctype;

} // namespace Ostra
