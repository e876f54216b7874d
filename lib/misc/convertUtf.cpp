// UTF-32 to UTF-8 encoder of the printf engine.
#include "lib/misc/convertUtf.h"

// Encodes code points as UTF-8 until the source ends, the target lacks room or, unless lenient, a
// surrogate is met. The positions reached are written back through both start pointers, so a
// caller can see where it stopped.
ConversionResult ConvertUtf32ToUtf8(const uint32_t** sourceStart, const uint32_t* sourceEnd,
                                    uint8_t** targetStart, uint8_t* targetEnd, bool lenient) {
   ConversionResult result = conversionOK;
   const uint32_t* source = *sourceStart;
   uint8_t* target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;
      if (!lenient && ch >= 0xD800 && ch <= 0xDFFF) {
         result = sourceIllegal;
         break;
      }
      // Encoding goes on with U+FFFD instead, yet sourceIllegal is still returned unless the
      // target runs out later.
      if (ch > 0x10FFFF) {
         ch = 0xFFFD;
         result = sourceIllegal;
      }
      int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
      // Checked before the first byte is written, so a sequence is never split.
      if (targetEnd - target < bytes) {
         result = targetExhausted;
         break;
      }
      // Fills from the last byte back, 6 bits at a time: 0x20AC gives AC, then 82, then the lead
      // byte E2.
      switch (bytes) {
      case 4:
         target[3] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
         ch >>= 6;
         [[fallthrough]];
      case 3:
         target[2] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
         ch >>= 6;
         [[fallthrough]];
      case 2:
         target[1] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
         ch >>= 6;
         [[fallthrough]];
      default:
         static const uint8_t kLead[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
         target[0] = static_cast<uint8_t>(kLead[bytes] | ch);
      }
      target += bytes;
      source++;
   }

   *sourceStart = source;
   *targetStart = target;
   return result;
}
