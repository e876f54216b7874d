// Escaping and indentation of XML output.
#include "pelion/xml/XmlWriting.h"

#include "pelion/core/Exception.h"

#include <cstring>

namespace Pelion::Xml {

namespace {

// The replacement of a byte, or null when it passes unchanged; `hex` holds "%xx" forms.
// A reader turns a raw CR (or CR LF) into LF, and in an attribute value a raw TAB, LF or CR
// into a space: those become character references so that what is read back is unchanged.
const char* Replacement(unsigned char byte, bool attribute, char (&hex)[4]) {
   switch (byte) {
   case '<':
      return "&lt;";
   case '>':
      return "&gt;";
   case '&':
      return "&amp;";
   case '\'':
      return "&apos;";
   case '"':
      return "&quot;";
   case '\r':
      return "&#13;";
   case '\t':
      return attribute ? "&#9;" : nullptr;
   case '\n':
      return attribute ? "&#10;" : nullptr;
   default:
      break;
   }
   if (byte >= 0x20) {
      return nullptr;
   }
   static const char digits[] = "0123456789abcdef";
   hex[0] = '%';
   hex[1] = digits[byte >> 4];
   hex[2] = digits[byte & 0x0f];
   hex[3] = '\0';
   return hex;
}

void WriteEscapedAs(Writer& out, const std::string& text, bool attribute) {
   // Refused up front, so a refused text leaves nothing half written.
   if (text.find('\0') != std::string::npos) {
      throw InvalidArgumentException("XML text cannot contain a NUL byte");
   }
   const char* data = text.data();
   size_t runStart = 0;
   char hex[4];
   for (size_t i = 0; i < text.size(); ++i) {
      const char* replacement = Replacement(static_cast<unsigned char>(data[i]), attribute, hex);
      if (replacement == nullptr) {
         continue;
      }
      if (i > runStart) {
         out.Write(data + runStart, static_cast<int32_t>(i - runStart));
      }
      out.Write(replacement, static_cast<int32_t>(std::strlen(replacement)));
      runStart = i + 1;
   }
   if (text.size() > runStart) {
      out.Write(data + runStart, static_cast<int32_t>(text.size() - runStart));
   }
}

} // namespace

void WriteEscaped(Writer& out, const std::string& text) {
   WriteEscapedAs(out, text, false);
}

void WriteEscapedAttribute(Writer& out, const std::string& text) {
   WriteEscapedAs(out, text, true);
}

int WriteIndent(Writer& out, int level) {
   if (level < 0) {
      return -1;
   }
   static const char spaces[] = "                                                                ";
   constexpr int kLevelsPerPiece = (sizeof(spaces) - 1) / 2;
   for (int left = level; left > 0; left -= kLevelsPerPiece) {
      const int levels = left < kLevelsPerPiece ? left : kLevelsPerPiece;
      out.Write(spaces, levels * 2);
   }
   return level + 1;
}

} // namespace Pelion::Xml
