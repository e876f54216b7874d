// Bounded string formatting, copying and searching.
#include "lib/string/str.h"

#include <cstring>

#include "lib/log/panic.h"
#include "lib/string/bsdFormat.h"
#include "lib/string/utf8Boundary.h"

namespace {

// Wraps the printf engine and the C string functions so that a result either fits its buffer with
// a NUL or the caller learns of it. Formatting goes through bsd_vsnprintf: Str_Vsnprintf turns the
// engine's full length into "fits" or -1, while Str_Vasprintf hands over a null buffer and lets
// the engine allocate. The variadic forms only forward their va_list. The checked forms end the
// process through BufferTooSmall or VERIFY instead of returning an error.
[[noreturn]] void BufferTooSmall(const char* file, int line) {
   Panic("%s:%d Buffer too small\n", file, line);
}

} // namespace

int Str_Vsnprintf(char* str, size_t size, const char* format, va_list ap) {
   // A null buffer would make the engine allocate; with size 0 nothing is written anyway.
   char none;
   char* buf = str != nullptr ? str : &none;
   int length = bsd_vsnprintf(&buf, str != nullptr ? size : 0, format, ap);
   // The engine returns the length the whole text needs, so a length equal to size already lacks
   // room for the NUL: "abcde" with size 5 gives -1. The sign is tested first because the cast
   // would turn -1 into a huge size.
   if (length >= 0 && static_cast<size_t>(length) < size) {
      return length;
   }
   if (str != nullptr && size > 0) {
      // On failure the engine's length is unusable, so the text left in the buffer is measured. On
      // truncation size - 1 bytes were kept, and the boundary call then moves the NUL back to drop
      // a partial character.
      size_t kept = length < 0 ? strlen(str) : size - 1;
      str[StrUtf8Boundary(str, kept)] = '\0';
   }
   return -1;
}

int Str_Snprintf(char* str, size_t size, const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   int length = Str_Vsnprintf(str, size, format, ap);
   va_end(ap);
   return length;
}

int Str_Sprintf(char* buf, size_t maxSize, const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   int length = Str_Vsnprintf(buf, maxSize, format, ap);
   va_end(ap);
   // A failed conversion also arrives here as -1 and stops with the same message.
   if (length < 0) {
      BufferTooSmall(__FILE__, __LINE__);
   }
   return length;
}

char* Str_Strcpy(char* dst, const char* src, size_t maxSize) {
   size_t length = strlen(src);
   if (length >= maxSize) {
      BufferTooSmall(__FILE__, __LINE__);
   }
   return static_cast<char*>(memcpy(dst, src, length + 1));
}

char* Str_Strcat(char* dst, const char* src, size_t maxSize) {
   size_t dstLength = Str_Strlen(dst, maxSize);
   size_t srcLength = strlen(src);
   // The first test catches a sum that wraps. A dst without a NUL gives dstLength == maxSize, so
   // even an empty src stops.
   if (dstLength + srcLength < srcLength || dstLength + srcLength >= maxSize) {
      BufferTooSmall(__FILE__, __LINE__);
   }
   memcpy(dst + dstLength, src, srcLength + 1);
   return dst;
}

char* Str_Strncat(char* buf, size_t bufSize, const char* src, size_t n) {
   size_t length = Str_Strlen(buf, bufSize);
   // Compared as room left so that a huge n ("all of it") cannot wrap past the check.
   size_t room = bufSize - length;
   // strncat writes a NUL after the n bytes, so n == room is already too many. src is measured
   // only when n alone does not settle it.
   if (n >= room && strlen(src) >= room) {
      BufferTooSmall(__FILE__, __LINE__);
   }
   return strncat(buf, src, n);
}

size_t Str_Strlen(const char* src, size_t maxLen) {
   const void* nul = memchr(src, '\0', maxLen);
   return nul != nullptr ? static_cast<const char*>(nul) - src : maxLen;
}

char* Str_Strnstr(const char* src, const char* sub, size_t n) {
   size_t subLength = strlen(sub);
   if (subLength == 0) {
      return const_cast<char*>(src);
   }
   // The search length ends at src's NUL, so bytes behind it cannot match.
   return static_cast<char*>(memmem(src, Str_Strlen(src, n), sub, subLength));
}

char* Str_Vasprintf(size_t* length, const char* format, va_list ap) {
   char* buf = nullptr;
   int n = bsd_vsnprintf(&buf, 0, format, ap);
   if (n < 0) {
      return nullptr;
   }
   if (length != nullptr) {
      *length = n;
   }
   return buf;
}

char* Str_Asprintf(size_t* length, const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   char* result = Str_Vasprintf(length, format, ap);
   va_end(ap);
   return result;
}

char* Str_SafeVasprintf(size_t* length, const char* format, va_list ap) {
   char* result = Str_Vasprintf(length, format, ap);
   VERIFY(result != nullptr);
   return result;
}

char* Str_SafeAsprintf(size_t* length, const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   char* result = Str_SafeVasprintf(length, format, ap);
   va_end(ap);
   return result;
}

char* Str_ToLower(char* string) {
   for (char* p = string; *p != '\0'; p++) {
      // Explicit ranges keep the mapping independent of the locale and leave UTF-8 bytes alone.
      if (*p >= 'A' && *p <= 'Z') {
         *p = static_cast<char>(*p - 'A' + 'a');
      }
   }
   return string;
}

char* Str_ToUpper(char* string) {
   for (char* p = string; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = static_cast<char>(*p - 'a' + 'A');
      }
   }
   return string;
}
