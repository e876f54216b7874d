// What an XML reader accepts as a name and as unescaped text.
#include "pelion/xml/XmlChecks.h"

#include "pelion/core/Exception.h"

#include <cstdint>

namespace Pelion::Xml {

namespace {

// Decodes one UTF-8 sequence at `pos`; false for malformed, overlong or surrogate forms.
bool DecodeUtf8(const std::string& s, size_t& pos, uint32_t& codePoint) {
   const auto lead = static_cast<unsigned char>(s[pos]);
   int extra;
   uint32_t minimum;
   if (lead < 0x80) {
      codePoint = lead;
      ++pos;
      return true;
   } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      // `minimum` is the smallest code point that needs this length, which exposes overlong forms:
      // C0 AF decodes to 0x2F, below 0x80, and is refused.
      minimum = 0x80;
      codePoint = lead & 0x1f;
   } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      minimum = 0x800;
      codePoint = lead & 0x0f;
   } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      minimum = 0x10000;
      codePoint = lead & 0x07;
   } else {
      return false;
   }
   // `pos + extra` is the index of the last byte of the sequence, so a text cut off inside a
   // character fails before the loop reads past its end.
   if (pos + extra >= s.size()) {
      return false;
   }
   // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
   for (int i = 1; i <= extra; ++i) {
      const auto next = static_cast<unsigned char>(s[pos + i]);
      if ((next & 0xc0) != 0x80) {
         return false;
      }
      codePoint = (codePoint << 6) | (next & 0x3f);
   }
   if (codePoint < minimum || codePoint > 0x10ffff ||
       (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
      return false;
   }
   // `pos` moves only on success, past the lead byte and its continuation bytes.
   pos += extra + 1;
   return true;
}

bool IsNameStart(uint32_t c) {
   return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
          (c >= 0xc0 && c <= 0xd6) || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) ||
          (c >= 0x370 && c <= 0x37d) || (c >= 0x37f && c <= 0x1fff) ||
          (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) ||
          (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff) ||
          (c >= 0xf900 && c <= 0xfdcf) || (c >= 0xfdf0 && c <= 0xfffd) ||
          (c >= 0x10000 && c <= 0xeffff);
}

bool IsNameChar(uint32_t c) {
   return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xb7 ||
          (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
}

} // namespace

bool IsXmlName(const std::string& name) {
   if (name.empty()) {
      return false;
   }
   size_t pos = 0;
   bool first = true;
   while (pos < name.size()) {
      uint32_t c;
      // The decoder runs first, since `c` is set only when it succeeds. "a-1" passes, while "1a"
      // fails because a digit cannot come first.
      if (!DecodeUtf8(name, pos, c) || !(first ? IsNameStart(c) : IsNameChar(c))) {
         return false;
      }
      first = false;
   }
   return true;
}

void CheckXmlName(const std::string& name, const char* what) {
   if (!IsXmlName(name)) {
      throw InvalidArgumentException(std::string("not a valid XML ") + what + " name: \"" + name +
                                     "\"");
   }
}

void CheckRawXmlText(const std::string& text, const char* what) {
   for (const char ch : text) {
      // Without the unsigned conversion, bytes from 0x80 up would be negative where char is signed
      // and count as control bytes. Testing single bytes is enough, as the bytes of a multi-byte
      // UTF-8 character are all 0x80 or higher.
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
         throw InvalidArgumentException(std::string("XML ") + what +
                                        " cannot contain the control byte " + std::to_string(byte));
      }
   }
}

} // namespace Pelion::Xml
