// Token and number parsing.
#include "lib/misc/strutil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/misc/util.h"

char* StrUtil_GetNextToken(unsigned int* index, const char* str, const char* delimiters) {
   size_t start = *index;
   while (str[start] != '\0' && strchr(delimiters, str[start]) != nullptr) {
      start++;
   }
   if (str[start] == '\0') {
      *index = static_cast<unsigned int>(start);
      return nullptr;
   }
   size_t length = strcspn(str + start, delimiters);
   *index = static_cast<unsigned int>(start + length);
   return Util_SafeStrndup(str + start, length);
}

bool StrUtil_StrToUint(uint32_t* out, const char** str) {
   char* end;
   errno = 0;
   unsigned long value = strtoul(*str, &end, 10);
   if (end == *str || errno == ERANGE) {
      return false;
   }
   // strtoul is 64-bit here: keep the 32-bit range, where "-N" wraps like a 32-bit strtoul.
   if (value > UINT32_MAX) {
      const char* p = *str;
      while (isspace(static_cast<unsigned char>(*p))) {
         p++;
      }
      if (*p != '-' || 0 - value > UINT32_MAX) {
         return false;
      }
   }
   *out = static_cast<uint32_t>(value);
   *str = end;
   return true;
}
