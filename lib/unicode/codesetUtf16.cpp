// The library's own converters between UTF-8 and UTF-16LE.
#include <cstdint>

#include "lib/unicode/codeset.h"
#include "lib/unicode/codesetInt.h"

namespace {

bool IsLeadSurrogate(uint32_t unit) {
   return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsTrailSurrogate(uint32_t unit) {
   return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

bool CodeSet_Utf16leToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   if (sizeIn % 2 != 0) {
      return false;
   }
   const auto* bytes = reinterpret_cast<const uint8_t*>(bufIn);
   size_t units = sizeIn / 2;
   DynBuf out;
   DynBuf_Init(&out);
   for (size_t i = 0; i < units; i++) {
      // Joined byte by byte, so neither the host's byte order nor the alignment of bufIn matters.
      uint32_t codePoint = bytes[2 * i] | bytes[2 * i + 1] << 8;
      if (IsLeadSurrogate(codePoint)) {
         // A lead surrogate in the last unit gets 0 as its trail, which fails the next test
         // without reading past the end.
         uint32_t trail = i + 1 < units ? bytes[2 * i + 2] | bytes[2 * i + 3] << 8 : 0;
         if (!IsTrailSurrogate(trail)) {
            DynBuf_Destroy(&out);
            return false;
         }
         // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
         // The extra i++ skips the trail unit.
         codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (trail - 0xDC00);
         i++;
      } else if (IsTrailSurrogate(codePoint)) {
         DynBuf_Destroy(&out);
         return false;
      }
      // Four bytes is the longest UTF-8 form; the encoder writes straight into this free space.
      if (!CodeSetReserve(&out, 4)) {
         DynBuf_Destroy(&out);
         return false;
      }
      out.size += CodeSetEncodeUtf8(codePoint, out.data + out.size);
   }
   return CodeSetFinish(&out, bufOut, sizeOut);
}

bool CodeSet_Utf8ToUtf16le(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   const char* end = bufIn + sizeIn;
   DynBuf out;
   DynBuf_Init(&out);
   for (const char* p = bufIn; p < end;) {
      uint32_t codePoint;
      int used = CodeSet_GetUtf8(p, end, &codePoint);
      // used is tested first because codePoint is not set when decoding fails. The decoder lets
      // surrogates and values up to 0x13FFFF through, so both are refused here.
      if (used == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF ||
          !CodeSetReserve(&out, 4)) {
         DynBuf_Destroy(&out);
         return false;
      }
      p += used;
      auto* unit = reinterpret_cast<uint8_t*>(out.data + out.size);
      if (codePoint > 0xFFFF) {
         // For 0x1F600 the remainder is 0xF600: its upper bits 0x3D give D83D and its low ten bits
         // 0x200 give DE00, stored as 3D D8 00 DE.
         uint32_t lead = 0xD800 + ((codePoint - 0x10000) >> 10);
         uint32_t trail = 0xDC00 + ((codePoint - 0x10000) & 0x3FF);
         unit[0] = lead & 0xFF;
         unit[1] = lead >> 8;
         unit[2] = trail & 0xFF;
         unit[3] = trail >> 8;
         out.size += 4;
      } else {
         unit[0] = codePoint & 0xFF;
         unit[1] = codePoint >> 8;
         out.size += 2;
      }
   }
   return CodeSetFinish(&out, bufOut, sizeOut);
}
