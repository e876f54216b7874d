// File-name patterns turned into anchored regular expressions.
#include "pelion/core/StringUtil.h"

namespace Pelion::StringUtil {

std::string GlobToRegex(const std::string& pattern) {
   std::string out = "^";
   bool escaped = false;
   int depth = 0;
   for (const char c : pattern) {
      switch (c) {
      case '/':
         break;
      case '$':
      case '%':
      case '(':
      case ')':
      case '+':
      case '.':
      case '@':
      case '^':
      case '|':
         out += '\\';
         out += c;
         break;
      case '*':
         out += escaped ? "\\*" : ".*";
         break;
      case '?':
         out += escaped ? "\\?" : ".";
         break;
      case '[':
         out += escaped ? "\\[" : "[";
         break;
      case ']':
         out += escaped ? "\\]" : "]";
         break;
      case '\\':
         if (!escaped) {
            escaped = true;
            continue;
         }
         out += "\\\\";
         break;
      case '{':
         if (escaped) {
            out += "\\{";
         } else {
            out += '(';
            ++depth;
         }
         break;
      case '}':
         if (depth <= 0 || escaped) {
            out += '}';
         } else {
            out += ')';
            --depth;
         }
         break;
      case ',':
         out += depth <= 0 || escaped ? ',' : '|';
         break;
      default:
         out += c;
         break;
      }
      escaped = false;
   }
   out += '$';
   return out;
}

} // namespace Pelion::StringUtil
