// Output buffers of the code-set converters and the UTF-8 encoder they share.
#include "lib/unicode/codesetInt.h"

#include <cstdint>

bool CodeSetReserve(DynBuf* b, size_t room) {
   // Tested by subtraction, because size + room could wrap to a small number and pass as already
   // allocated.
   if (b->size > SIZE_MAX - room) {
      return false;
   }
   return b->allocated >= b->size + room || DynBuf_Enlarge(b, b->size + room);
}

bool CodeSetFinish(DynBuf* b, char** bufOut, size_t* sizeOut) {
   static const char zeros[4] = {0, 0, 0, 0};
   // Saved now because the append below raises b->size by four.
   size_t size = b->size;
   if (!DynBuf_Append(b, zeros, sizeof zeros) || !DynBuf_Trim(b)) {
      DynBuf_Destroy(b);
      return false;
   }
   *bufOut = static_cast<char*>(DynBuf_Detach(b));
   *sizeOut = size;
   return true;
}

// Writes no terminator and checks no room, so the caller must have up to four bytes free at out.
int CodeSetEncodeUtf8(uint32_t codePoint, char* out) {
   if (codePoint < 0x80) {
      out[0] = static_cast<char>(codePoint);
      return 1;
   }
   if (codePoint < 0x800) {
      out[0] = static_cast<char>(0xC0 | codePoint >> 6);
      out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
      return 2;
   }
   if (codePoint < 0x10000) {
      // U+20AC splits into 2, 2 and 0x2C (four, six and six bits), which gives E2 82 AC.
      out[0] = static_cast<char>(0xE0 | codePoint >> 12);
      out[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
      out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
      return 3;
   }
   out[0] = static_cast<char>(0xF0 | codePoint >> 18);
   out[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
   out[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
   out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
   return 4;
}
