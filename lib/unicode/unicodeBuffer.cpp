// Conversion of byte buffers in any encoding to and from UTF-8 strings, and their checks.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/escape.h"
#include "lib/misc/util.h"
#include "lib/unicode/codeset.h"
#include "lib/unicode/unicode.h"

namespace {

// Converts byte buffers in a given encoding to UTF-8 strings and back, validates them and escapes
// them for display. A negative length is replaced by a measured one: up to the first zero unit for
// encoded buffers, up to the NUL for UTF-8 input. Conversion to UTF-8 is lenient, and a failure
// logs the escaped bytes and stops the process. Conversion from UTF-8 is strict and returns null
// for text that does not fit, except that UTF-16LE stops the process. STRING_ENCODING_DEFAULT is
// resolved before an encoding is used to pick a unit width, a branch or a name.
size_t UnitWidth(StringEncoding encoding) {
   // Both range tests depend on the identifiers staying consecutive: 1 to 3 for UTF-16 and 4 to 6
   // for UTF-32.
   if (encoding >= STRING_ENCODING_UTF16_LE && encoding <= STRING_ENCODING_UTF16) {
      return 2;
   }
   if (encoding >= STRING_ENCODING_UTF32_LE && encoding <= STRING_ENCODING_UTF32) {
      return 4;
   }
   return 1;
}

bool IsAscii(const char* bytes, size_t length) {
   for (size_t i = 0; i < length; i++) {
      // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
      // without the cast.
      if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
         return false;
      }
   }
   return true;
}

char* CopyWithNul(const char* bytes, size_t length) {
   auto* copy = static_cast<char*>(Util_SafeMalloc(length + 1));
   memcpy(copy, bytes, length);
   copy[length] = '\0';
   return copy;
}

// Built at compile time, with a nonzero entry for each byte to be escaped. Only 0x20 to 0x7E
// without the backslash stay 0; escaping the backslash keeps a literal one apart from the start of
// an escape.
constexpr std::array<int, 256> BuildEscapedBytes() {
   std::array<int, 256> escaped{};
   for (int b = 0; b < 256; b++) {
      escaped[b] = b <= 0x1F || b == '\\' || b >= 0x7F;
   }
   return escaped;
}

constexpr std::array<int, 256> escapedBytes = BuildEscapedBytes();

} // namespace

size_t Unicode_LengthInBytes(const void* buffer, StringEncoding encoding) {
   size_t width = UnitWidth(Unicode_ResolveEncoding(encoding));
   const auto* bytes = static_cast<const char*>(buffer);
   size_t length = 0;
   // Moves by whole units, so zeros that straddle two units do not count. In UTF-16LE, 61 00 62 00
   // 00 00 ends at offset 4. The buffer must contain a zero unit at a multiple of the width, as
   // nothing else ends the loop.
   for (;; length += width) {
      size_t zeros = 0;
      while (zeros < width && bytes[length + zeros] == '\0') {
         zeros++;
      }
      if (zeros == width) {
         return length;
      }
   }
}

char* Unicode_EscapeBuffer(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding) {
   // The encoding matters only for measuring the length; the escaping itself works on single
   // bytes.
   size_t length = lengthInBytes < 0 ? Unicode_LengthInBytes(buffer, encoding)
                                     : static_cast<size_t>(lengthInBytes);
   return Escape_Do("\\x", escapedBytes.data(), buffer, length, nullptr);
}

char* Unicode_AllocWithLength(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding) {
   if (buffer == nullptr) {
      return nullptr;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   size_t length = lengthInBytes < 0 ? Unicode_LengthInBytes(buffer, encoding)
                                     : static_cast<size_t>(lengthInBytes);
   const char* name = Unicode_EncodingEnumToName(encoding);
   char* utf8;
   size_t utf8Size;
   if (!CodeSet_GenericToGeneric(name, buffer, length, "UTF-8", CODESET_LENIENT, &utf8,
                                 &utf8Size)) {
      // Uses the length already measured, so the log shows exactly the bytes that were given to
      // the conversion.
      char* escaped = Unicode_EscapeBuffer(buffer, static_cast<ssize_t>(length), encoding);
      Log("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n", __FUNCTION__,
          escaped != nullptr ? escaped : "(couldn't escape bytes)", name);
      free(escaped);
      // Control must not get past this point, since the return below relies on a successful
      // conversion having set utf8.
      PANIC();
   }
   return utf8;
}

char* Unicode_GetAllocBytes(const char* str, StringEncoding encoding) {
   if (str == nullptr) {
      return nullptr;
   }
   return Unicode_GetAllocBytesWithLength(str, encoding, -1, nullptr);
}

char* Unicode_GetAllocBytesWithLength(const char* str, StringEncoding encoding,
                                      ssize_t lengthInBytes, size_t* retLength) {
   if (str == nullptr) {
      return nullptr;
   }
   size_t length = lengthInBytes < 0 ? strlen(str) : static_cast<size_t>(lengthInBytes);
   encoding = Unicode_ResolveEncoding(encoding);
   char* result;
   // Already right for the two plain copies, which keep the byte count; the conversions overwrite
   // it.
   size_t resultLength = length;
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      if (!CodeSet_Utf8ToUtf16le(str, length, &result, &resultLength)) {
         NOT_IMPLEMENTED();
      }
      break;
   case STRING_ENCODING_US_ASCII:
      // A single byte outside ASCII rejects the whole text; nothing is replaced or dropped.
      if (!IsAscii(str, length)) {
         return nullptr;
      }
      result = CopyWithNul(str, length);
      break;
   case STRING_ENCODING_UTF8:
      result = CopyWithNul(str, length);
      break;
   default:
      if (!CodeSet_GenericToGeneric("UTF-8", str, length, Unicode_EncodingEnumToName(encoding),
                                    CODESET_STRICT, &result, &resultLength)) {
         return nullptr;
      }
      break;
   }
   // Reached only on success, so after a null result the caller's variable still holds its old
   // value.
   if (retLength != nullptr) {
      *retLength = resultLength;
   }
   return result;
}

bool Unicode_IsBufferValid(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding) {
   if (buffer == nullptr) {
      return true;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   const auto* bytes = static_cast<const char*>(buffer);
   switch (encoding) {
   case STRING_ENCODING_UTF8:
      return lengthInBytes < 0 ? CodeSet_IsStringValidUTF8(bytes)
                               : CodeSet_IsValidUTF8(bytes, static_cast<size_t>(lengthInBytes));
   case STRING_ENCODING_US_ASCII:
      // Units are one byte wide here, so strlen finds the same end as Unicode_LengthInBytes would.
      return IsAscii(bytes, lengthInBytes < 0 ? strlen(bytes) : static_cast<size_t>(lengthInBytes));
   default:
      // The length is measured in units of the encoding first, because strlen would end UTF-16
      // text such as 41 00 42 00 after one byte.
      return CodeSet_Validate(bytes,
                              lengthInBytes < 0
                                  ? static_cast<ssize_t>(Unicode_LengthInBytes(buffer, encoding))
                                  : lengthInBytes,
                              Unicode_EncodingEnumToName(encoding));
   }
}

char* Unicode_Duplicate(const char* str) {
   return Util_SafeStrdup(str);
}
