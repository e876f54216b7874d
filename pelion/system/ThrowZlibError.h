// Turns a failed zlib gzip-file call into the core library's exceptions.
#pragma once

#include <string>

namespace Pelion::Service {

// Z_ERRNO (-1): SystemException for the current errno, "<text> <fileName>". Any other code:
// FileIOException whose error text is "<text> <fileName> Zlib error <name of the code>".
[[noreturn]] void ThrowZlibError(int code, const std::string& fileName, const std::string& text);

} // namespace Pelion::Service
