// Thin wrappers over zlib with 32-bit lengths.
#include "qor/common/QorCompress.h"

#include <zlib.h>

namespace QorRuvo {

// Forwards to zlib, converting between the callers' 32-bit lengths and zlib's own length type.
uint32_t CompressBound(uint32_t length) {
   return uint32_t(compressBound(length));
}

int Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
             uint32_t sourceLength) {
   // zlib writes a uLongf, which is wider than 32 bits on some platforms, so it gets a local
   // variable instead of the caller's pointer.
   uLongf length = *destinationLength;
   int result = compress(destination, &length, source, sourceLength);
   *destinationLength = uint32_t(length);
   return result;
}

int Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
               uint32_t sourceLength) {
   // Starts as the buffer's capacity, which zlib must know to stop before its end.
   uLongf length = *destinationLength;
   int result = uncompress(destination, &length, source, sourceLength);
   *destinationLength = uint32_t(length);
   return result;
}

} // namespace QorRuvo
