// Base64 masks to bit-index lists.
#include "tools/kelunpack/CompatMask.h"

#include <boost/regex.hpp>

#include <cstdint>

namespace Kelunpack {
namespace {

// Any character outside the alphabet also counts as 0, so it still takes up its six bits and the
// later ones keep their places.
int Base64Value(char c) {
   if (c >= 'A' && c <= 'Z') return c - 'A';
   if (c >= 'a' && c <= 'z') return c - 'a' + 26;
   if (c >= '0' && c <= '9') return c - '0' + 52;
   if (c == '+') return 62;
   if (c == '/') return 63;
   return 0; // '=' carries no bits
}

} // namespace

std::string DecodeBase64Groups(std::string_view payload) {
   std::string out;
   for (size_t pos = 0; pos < payload.size(); pos += 4) {
      std::string_view group = payload.substr(pos, 4);
      uint32_t bits = 0;
      for (size_t i = 0; i < 4; ++i) {
         // Missing characters are filled with zeros, so the first one is always in the top six of
         // the 24 bits. "AYA=" gives 0, 24, 0, 0, which is 0x018000, and so the two bytes 01 80.
         bits = (bits << 6) | (i < group.size() ? Base64Value(group[i]) : 0);
      }
      size_t bytes;
      if (group.size() == 4) {
         bytes = group.ends_with("==") ? 1 : group.ends_with('=') ? 2 : 3;
      } else {
         // Three characters carry 18 bits and give 2 bytes, two give 1, and one gives none.
         bytes = group.size() * 6 / 8; // a short final group: only its complete bytes
      }
      for (size_t i = 0; i < bytes; ++i) {
         out.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xFF));
      }
   }
   return out;
}

std::string SetBitIndices(std::string_view mask) {
   std::string out;
   for (size_t byte = 0; byte < mask.size(); ++byte) {
      auto value = static_cast<unsigned char>(mask[byte]);
      for (int bit = 0; bit < 8; ++bit) {
         if (value & (1u << bit)) {
            if (!out.empty()) out.push_back(',');
            out += std::to_string(byte * 8 + bit);
         }
      }
   }
   return out;
}

std::string ExpandCompatMasks(std::string_view text) {
   // The pattern needs at least one base64 character and nothing else, so an empty or foreign
   // payload is left as it stands.
   static const boost::regex kMask("<compatMask>([A-Za-z0-9+/=]+)</compatMask>");
   std::string out;
   const char* pos = text.data();
   const char* end = text.data() + text.size();
   boost::cmatch match;
   while (boost::regex_search(pos, end, match, kMask)) {
      // This copies up to and including the opening tag; the closing tag goes out with the next
      // copy or the last one.
      out.append(pos, match[1].first);
      out += SetBitIndices(DecodeBase64Groups(std::string_view(match[1].first, match[1].length())));
      pos = match[1].second;
   }
   out.append(pos, end);
   return out;
}

} // namespace Kelunpack
