// Query strings, URL coding and HTML escaping.
#include "pelion/http/HttpText.h"

#include <cctype>

namespace Pelion::Http {
namespace {

int HexValue(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

// The two characters read as a hexadecimal number as far as they go: "4x" gives 4, "xx" 0.
char HexPair(char high, char low) {
   int value = 0;
   for (char c : {high, low}) {
      int digit = HexValue(c);
      if (digit < 0) break;
      value = value * 16 + digit;
   }
   return static_cast<char>(value);
}

void AppendEscaped(char c, std::string& out) {
   switch (c) {
   case '"':
      out += "&quot;";
      break;
   case '&':
      out += "&amp;";
      break;
   case '<':
      out += "&lt;";
      break;
   case '>':
      out += "&gt;";
      break;
   default:
      out += c;
      break;
   }
}

} // namespace

std::string UrlDecode(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '+') {
         out += ' ';
      } else if (c == '%' && i + 2 < text.size()) {
         out += HexPair(text[i + 1], text[i + 2]);
         i += 2;
      } else {
         out += c;
      }
   }
   return out;
}

void ParseQueryString(const std::string& text, std::map<std::string, std::string>& out) {
   std::string key;
   std::string value;
   bool inValue = false;
   auto store = [&] {
      if (!key.empty()) {
         out[key] = UrlDecode(value);
      }
      key.clear();
      value.clear();
      inValue = false;
   };
   for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '&') {
         store();
      } else if (c == '=') {
         inValue = true;
         if (i + 1 == text.size()) {
            // A pair that ends the text with "=" is dropped.
            key.clear();
            value.clear();
         }
      } else if (inValue) {
         value += c;
      } else {
         key += c;
      }
   }
   store();
}

std::string PercentEncode(const std::string& text) {
   static const char kDigits[] = "0123456789abcdef";
   std::string out;
   out.reserve(text.size());
   for (unsigned char c : text) {
      if (std::isalnum(c) != 0 && c < 0x80) {
         out += static_cast<char>(c);
      } else {
         out += '%';
         out += kDigits[c >> 4];
         out += kDigits[c & 0xf];
      }
   }
   return out;
}

std::string EscapeHtml(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      AppendEscaped(c, out);
   }
   return out;
}

std::string EscapeHtmlWithBreaks(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
         out += "<br />";
         if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
         }
      } else {
         AppendEscaped(c, out);
      }
   }
   return out;
}

} // namespace Pelion::Http
