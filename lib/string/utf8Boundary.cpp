// Cutting UTF-8 text without splitting a character.
#include "lib/string/utf8Boundary.h"

#include <bit>

size_t StrUtf8Boundary(const char* buf, size_t length) {
   if (length == 0) {
      return 0;
   }
   const unsigned char* p = reinterpret_cast<const unsigned char*>(buf);
   size_t i = length - 1;
   while (i > 0 && (p[i] & 0xC0) == 0x80) {
      i--;
   }
   if ((p[i] & 0x80) == 0) {
      return length;
   }
   // A lead byte announces its sequence length with that many leading one bits.
   size_t kept = length - i;
   return static_cast<size_t>(std::countl_one(p[i])) == kept ? length : i;
}
