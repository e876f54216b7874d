// Operations on UTF-8 strings that count in code points: cut, search, compare, join.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/codeset.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeCaseFold.h"

namespace {

// The string's code points, 0-terminated; a string that is not UTF-8 breaks the caller's
// contract and stops the process.
uint32_t* ToCodePoints(const char* str, const char* function, ssize_t* count) {
   uint32_t* codePoints;
   if (!CodeSet_UTF8ToUTF32(str, &codePoints) || codePoints == nullptr) {
      Panic("%s: invalid UTF8 string @ %p\n", function, str);
   }
   ssize_t n = 0;
   while (codePoints[n] != 0) {
      n++;
   }
   *count = n;
   return codePoints;
}

// Resolves a negative length to "up to the end" and checks that the range lies inside.
ssize_t CheckRange(ssize_t count, ssize_t start, ssize_t length) {
   VERIFY(start >= 0 && start <= count);
   if (length < 0) {
      length = count - start;
   }
   VERIFY(length <= count - start);
   return length;
}

enum class Direction { FIRST, LAST };

ssize_t FindInRange(Direction direction, const char* function, const char* str, ssize_t strStart,
                    ssize_t strLength, const char* strToFind, ssize_t strToFindStart,
                    ssize_t strToFindLength) {
   ssize_t count;
   ssize_t findCount;
   uint32_t* haystack = ToCodePoints(str, function, &count);
   uint32_t* needle = ToCodePoints(strToFind, function, &findCount);
   strLength = CheckRange(count, strStart, strLength);
   strToFindLength = CheckRange(findCount, strToFindStart, strToFindLength);

   ssize_t found = -1;
   if (strToFindLength == 0) {
      found = strStart;
   } else if (strToFindLength <= strLength) {
      ssize_t last = strStart + strLength - strToFindLength;
      size_t bytes = static_cast<size_t>(strToFindLength) * sizeof(uint32_t);
      for (ssize_t i = 0; i <= last - strStart; i++) {
         ssize_t at = direction == Direction::FIRST ? strStart + i : last - i;
         if (memcmp(haystack + at, needle + strToFindStart, bytes) == 0) {
            found = at;
            break;
         }
      }
   }
   free(haystack);
   free(needle);
   return found;
}

bool IsLeadSurrogate(uint32_t unit) {
   return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsTrailSurrogate(uint32_t unit) {
   return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct Utf16Text {
   const uint8_t* bytes;
   size_t units;

   uint32_t Unit(size_t i) const { return i < units ? bytes[2 * i] | bytes[2 * i + 1] << 8 : 0; }

   // At a difference, a surrogate pair counts as its code point so that the order is that
   // of code points, not of UTF-16 units.
   uint32_t OrderingValue(size_t i, uint32_t unit) const {
      if (IsLeadSurrogate(unit) && IsTrailSurrogate(Unit(i + 1))) {
         return 0x10000 + ((unit - 0xD800) << 10) + (Unit(i + 1) - 0xDC00);
      }
      return unit;
   }
};

int CompareUtf16(const Utf16Text& a, const Utf16Text& b, bool ignoreCase) {
   for (size_t i = 0;; i++) {
      if (i >= a.units && i >= b.units) {
         return 0;
      }
      uint32_t unitA = a.Unit(i);
      uint32_t unitB = b.Unit(i);
      if (ignoreCase) {
         unitA = UnicodeFoldCase(static_cast<uint16_t>(unitA));
         unitB = UnicodeFoldCase(static_cast<uint16_t>(unitB));
      }
      if (unitA != unitB) {
         return a.OrderingValue(i, unitA) < b.OrderingValue(i, unitB) ? -1 : 1;
      }
   }
}

bool ToUtf16(const char* str, char** utf16, Utf16Text* text) {
   size_t size;
   if (str == nullptr || !CodeSet_Utf8ToUtf16le(str, strlen(str), utf16, &size)) {
      return false;
   }
   text->bytes = reinterpret_cast<const uint8_t*>(*utf16);
   text->units = size / 2;
   return true;
}

} // namespace

ssize_t Unicode_LengthInCodePoints(const char* str) {
   return CodeSet_LengthInCodePoints(str);
}

char* Unicode_Substr(const char* str, ssize_t start, ssize_t length) {
   ssize_t count;
   uint32_t* codePoints = ToCodePoints(str, __FUNCTION__, &count);
   if (start < 0 || start > count) {
      start = count;
   }
   if (length < 0 || length > count - start) {
      length = count - start;
   }
   codePoints[start + length] = 0;
   char* result;
   CodeSet_UTF32ToUTF8(codePoints + start, &result);
   free(codePoints);
   return result;
}

ssize_t Unicode_FindSubstrInRange(const char* str, ssize_t strStart, ssize_t strLength,
                                  const char* strToFind, ssize_t strToFindStart,
                                  ssize_t strToFindLength) {
   return FindInRange(Direction::FIRST, __FUNCTION__, str, strStart, strLength, strToFind,
                      strToFindStart, strToFindLength);
}

ssize_t Unicode_FindLastSubstrInRange(const char* str, ssize_t strStart, ssize_t strLength,
                                      const char* strToFind, ssize_t strToFindStart,
                                      ssize_t strToFindLength) {
   return FindInRange(Direction::LAST, __FUNCTION__, str, strStart, strLength, strToFind,
                      strToFindStart, strToFindLength);
}

int Unicode_CompareRange(const char* str1, ssize_t str1Start, ssize_t str1Length, const char* str2,
                         ssize_t str2Start, ssize_t str2Length, bool ignoreCase) {
   bool whole1 = str1Start == 0 && str1Length == -1;
   bool whole2 = str2Start == 0 && str2Length == -1;
   char* sub1 = whole1 ? nullptr : Unicode_Substr(str1, str1Start, str1Length);
   char* sub2 = whole2 ? nullptr : Unicode_Substr(str2, str2Start, str2Length);
   char* utf16a = nullptr;
   char* utf16b = nullptr;
   Utf16Text a;
   Utf16Text b;
   int result = -1;
   if (ToUtf16(whole1 ? str1 : sub1, &utf16a, &a) && ToUtf16(whole2 ? str2 : sub2, &utf16b, &b)) {
      result = CompareUtf16(a, b, ignoreCase);
   }
   free(utf16a);
   free(utf16b);
   free(sub1);
   free(sub2);
   return result;
}

char* Unicode_Format(const char* fmt, ...) {
   va_list args;
   va_start(args, fmt);
   char* result = Str_Vasprintf(nullptr, fmt, args);
   va_end(args);
   return result;
}

char* Unicode_Join(const char* first, ...) {
   if (first == nullptr) {
      return nullptr;
   }
   char* joined = Unicode_Duplicate(first);
   va_list args;
   va_start(args, first);
   for (const char* next = va_arg(args, const char*); next != nullptr;
        next = va_arg(args, const char*)) {
      char* longer = Unicode_Format("%s%s", joined, next);
      free(joined);
      joined = longer;
      if (joined == nullptr) {
         break;
      }
   }
   va_end(args);
   return joined;
}

char* Unicode_ReplaceRange(const char* dest, ssize_t destStart, ssize_t destLength, const char* src,
                           ssize_t srcStart, ssize_t srcLength) {
   char* before = Unicode_Substr(dest, 0, destStart);
   char* middle = Unicode_Substr(src, srcStart, srcLength);
   char* after = Unicode_Substr(dest, destLength < 0 ? -1 : destStart + destLength, -1);
   char* result = Unicode_Join(before, middle, after, nullptr);
   free(before);
   free(middle);
   free(after);
   return result;
}
