// Hexadecimal text of byte vectors.
#include "pelion/core/Exception.h"
#include "pelion/core/StringUtil.h"

namespace Pelion::StringUtil {

namespace {

int HexValue(char c) {
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

bool IsSpace(char c) {
   return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string HexEncode(const std::vector<unsigned char>& bytes) {
   static const char kDigits[] = "0123456789abcdef";
   std::string out;
   out.reserve(2 * bytes.size());
   for (const unsigned char b : bytes) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0xf]);
   }
   return out;
}

void HexDecode(const std::string& s, std::vector<unsigned char>& out) {
   out.clear();
   out.reserve(s.size() / 2);
   int high = -1;
   for (const char c : s) {
      if (IsSpace(c)) {
         continue;
      }
      const int v = HexValue(c);
      if (v < 0) {
         throw NumberFormatException("Invalid hex digit");
      }
      if (high < 0) {
         high = v;
      } else {
         out.push_back(static_cast<unsigned char>(high << 4 | v));
         high = -1;
      }
   }
   if (high >= 0) {
      throw NumberFormatException("Odd number of hex digits");
   }
}

} // namespace Pelion::StringUtil
