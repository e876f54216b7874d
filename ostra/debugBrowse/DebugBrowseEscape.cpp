// Script-string escaping of the browser's links.
#include "ostra/debugBrowse/DebugBrowseEscape.h"

#include <cstdio>

namespace Ostra {

std::string DebugBrowseScriptString(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (const char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      switch (c) {
      case '\\':
         out += "\\\\";
         break;
      case '\'':
         out += "\\'";
         break;
      case '\n':
         out += "\\n";
         break;
      case '\r':
         out += "\\r";
         break;
      default:
         if (c == '"' || c == '%' || byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
         } else {
            out += c;
         }
      }
   }
   return out;
}

} // namespace Ostra
