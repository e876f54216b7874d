// How message bytes are escaped in a log line.
#include "pelion/core/LogEscape.h"

namespace Pelion::Service {

namespace {

constexpr std::array<LogEscape, 256> MakeEscapeTable() {
   std::array<LogEscape, 256> table{};
   constexpr char kHex[] = "0123456789abcdef";
   for (int byte = 0; byte < 256; ++byte) {
      const bool control = (byte >= 0x01 && byte <= 0x08) || byte == 0x0B || byte == 0x0C ||
                           (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
      if (control) {
         table[byte] = {{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]}, 4};
      }
   }
   table['\n'] = {{'\n', '-', '-', '>', ' '}, 5};
   return table;
}

} // namespace

// Constant-initialised, so entries logged during static initialisation find it ready.
constinit const std::array<LogEscape, 256> LogEscapeTable = MakeEscapeTable();

} // namespace Pelion::Service
