// How message bytes are escaped in a log line.
#pragma once

#include "pelion/core/Writer.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Pelion::Service {

// The replacement of one byte value; length 0 when the byte passes unchanged.
struct LogEscape {
   char text[7];
   uint8_t length;
};

// Control bytes become "\xNN" (lower-case hex) and a newline continues the entry with
// "--> "; NUL, tab, carriage return, the printable range and bytes above 0x7F pass.
extern const std::array<LogEscape, 256> LogEscapeTable;

namespace LogEscapeDetail {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20 or is 0x7F: only then may the word hold a
// byte to escape. Bytes above 0x7F never count.
inline bool MayNeedEscape(uint64_t word) {
   const uint64_t below = (word - kOnes * 0x20) & ~word;
   const uint64_t del = word ^ (kOnes * 0x7F);
   const uint64_t isDel = (del - kOnes) & ~del;
   return ((below | isDel) & kHighBits) != 0;
}

} // namespace LogEscapeDetail

// Writes the bytes escaped, each unchanged run in one call. A template so that the entry
// buffer's Write is called directly on the logging path.
template <typename Out> void WriteEscapedTo(Out& out, const void* data, int32_t length) {
   const char* const bytes = static_cast<const char*>(data);
   int32_t runStart = 0;
   int32_t i = 0;
   while (i < length) {
      // Whole words of plain bytes are skipped at once; messages rarely hold control bytes.
      if (length - i >= 8) {
         uint64_t word;
         std::memcpy(&word, bytes + i, sizeof word);
         if (!LogEscapeDetail::MayNeedEscape(word)) {
            i += 8;
            continue;
         }
      }
      const LogEscape& escape = LogEscapeTable[static_cast<unsigned char>(bytes[i])];
      if (escape.length != 0) {
         if (i > runStart) {
            out.Write(bytes + runStart, i - runStart);
         }
         out.Write(escape.text, escape.length);
         runStart = i + 1;
      }
      ++i;
   }
   if (length > runStart) {
      out.Write(bytes + runStart, length - runStart);
   }
}

inline void WriteEscaped(Writer& out, const void* data, int32_t length) {
   WriteEscapedTo(out, data, length);
}

} // namespace Pelion::Service
