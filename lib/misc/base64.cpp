// Base64 (standard alphabet, "=" padding) without line breaks.
#include "lib/misc/base64.h"

#include <cstdlib>
#include <cstring>

namespace {

// Converts between bytes and Base64 text, with both directions moving bits through a 32-bit
// integer. Encoding takes three bytes at a time and pads the rest; decoding collects 6 bits per
// character and emits a byte whenever 8 are ready. The allocating forms size their buffer with the
// length functions and then call the plain ones.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for white space to skip, -2 for anything else.
int DecodeValue(unsigned char c) {
   if (c >= 'A' && c <= 'Z') {
      return c - 'A';
   }
   if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
   }
   if (c >= '0' && c <= '9') {
      return c - '0' + 52;
   }
   switch (c) {
   case '+':
      return 62;
   case '/':
      return 63;
   case '\t':
   case '\n':
   case '\v':
   case '\f':
   case '\r':
   case ' ':
      return -1;
   default:
      return -2;
   }
}

} // namespace

size_t Base64_EncodedLength(const uint8_t*, size_t srcLength) {
   // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters and the NUL make 9.
   return ((srcLength + 2) / 3) * 4 + 1;
}

size_t Base64_DecodedLength(const char* src, size_t srcLength) {
   size_t length = (srcLength / 4) * 3;
   size_t rest = srcLength % 4;
   if (rest != 0) {
      // Unpadded text, which decoding accepts: its last characters carry rest - 1 bytes.
      return length + rest - 1;
   }
   // False only for an empty text here, so the last two characters can be read. "TQ==" starts at 3
   // and drops to 1.
   if (length >= 3) {
      if (src[srcLength - 1] == '=') {
         length--;
      }
      if (src[srcLength - 2] == '=') {
         length--;
      }
   }
   return length;
}

bool Base64_Encode(const uint8_t* src, size_t srcLength, char* dst, size_t dstSize,
                   size_t* dstLength) {
   *dstLength = 0;
   if (dstSize == 0 || srcLength >= 0xFFFFFFFE || dstSize < Base64_EncodedLength(src, srcLength)) {
      return false;
   }

   char* out = dst;
   size_t i = 0;
   for (; i + 3 <= srcLength; i += 3) {
      // "Man" packs to 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
      uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8) | src[i + 2];
      *out++ = kAlphabet[(v >> 18) & 0x3F];
      *out++ = kAlphabet[(v >> 12) & 0x3F];
      *out++ = kAlphabet[(v >> 6) & 0x3F];
      *out++ = kAlphabet[v & 0x3F];
   }
   size_t rest = srcLength - i;
   if (rest > 0) {
      // Absent bytes count as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
      uint32_t v = uint32_t(src[i]) << 16;
      if (rest == 2) {
         v |= uint32_t(src[i + 1]) << 8;
      }
      *out++ = kAlphabet[(v >> 18) & 0x3F];
      *out++ = kAlphabet[(v >> 12) & 0x3F];
      *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
      *out++ = '=';
   }
   *out = '\0';
   *dstLength = static_cast<size_t>(out - dst);
   return true;
}

bool Base64_DecodeBuffer(const char* src, ptrdiff_t srcCount, uint8_t* dst, size_t dstSize,
                         size_t* dstLength) {
   *dstLength = 0;
   uint32_t bits = 0;
   int bitCount = 0;
   size_t length = 0;

   // A negative count sets no limit, so the text itself must then hold its end.
   for (ptrdiff_t k = 0; srcCount < 0 || k < srcCount; k++) {
      unsigned char c = static_cast<unsigned char>(src[k]);
      if (c == '\0' || c == '=') {
         break;
      }
      int v = DecodeValue(c);
      if (v == -1) {
         continue;
      }
      if (v == -2) {
         return false;
      }
      // Bits already emitted stay above bitCount and move off the top; the cast to a byte below
      // drops them.
      bits = (bits << 6) | static_cast<uint32_t>(v);
      bitCount += 6;
      // After successive characters bitCount is 6, 4, 2 and 0, so four characters yield three
      // bytes. Bits left at the end are ignored: "TWE" gives 2 bytes and drops 2 bits.
      if (bitCount >= 8) {
         bitCount -= 8;
         // On failure *dstLength stays 0, though dst may already hold some decoded bytes.
         if (length >= dstSize) {
            return false;
         }
         dst[length++] = static_cast<uint8_t>(bits >> bitCount);
      }
   }
   *dstLength = length;
   return true;
}

bool Base64_Decode(const char* src, uint8_t* dst, size_t dstSize, size_t* dstLength) {
   return Base64_DecodeBuffer(src, -1, dst, dstSize, dstLength);
}

bool Base64_EncodeAlloc(const uint8_t* src, size_t srcLength, char** target) {
   size_t size = Base64_EncodedLength(src, srcLength);
   char* buffer = static_cast<char*>(malloc(size));
   size_t length;
   if (buffer == nullptr || !Base64_Encode(src, srcLength, buffer, size, &length)) {
      // Also reached when malloc failed, where freeing null does nothing.
      free(buffer);
      *target = nullptr;
      return false;
   }
   *target = buffer;
   return true;
}

bool Base64_DecodeAlloc(const char* src, uint8_t** target, size_t* length) {
   size_t size = Base64_DecodedLength(src, strlen(src));
   // Room for at least one byte so that an empty result is still a buffer.
   uint8_t* buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
   // The limit passed is size and not the single byte allocated for an empty result.
   if (buffer == nullptr || !Base64_Decode(src, buffer, size, length)) {
      free(buffer);
      *target = nullptr;
      *length = 0;
      return false;
   }
   *target = buffer;
   return true;
}
