// Encoding identifiers: lookup by name, preferred names and the current encoding.
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/unicode/codeset.h"
#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeEncodingTable.h"

namespace {

constexpr ssize_t NO_ROW = -1;

// Name as given -> table row. Created once, shared without a lock.
HashTable* lookupCache = nullptr;

StringEncoding RowEncoding(size_t row) {
   const UnicodeEncodingRow& entry = unicodeEncodingRows[row];
   return entry.supported ? entry.encoding : STRING_ENCODING_UNKNOWN;
}

bool ParseWindowsCodePage(const char* name, int32_t* codePage) {
   if (strncmp(name, "windows-", 8) != 0 && strncmp(name, "Windows-", 8) != 0) {
      return false;
   }
   const char* digits = name + 8;
   if (*digits == '\0') {
      return false;
   }
   int64_t value = 0;
   for (const char* p = digits; *p != '\0'; p++) {
      if (!isdigit(static_cast<unsigned char>(*p))) {
         return false;
      }
      value = value * 10 + (*p - '0');
      if (value > INT32_MAX) {
         return false;
      }
   }
   *codePage = static_cast<int32_t>(value);
   return true;
}

// Letters and digits only, in lower case.
std::string Normalize(const char* name) {
   std::string normal;
   for (const char* p = name; *p != '\0'; p++) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (isascii(c) && isalnum(c)) {
         normal += static_cast<char>(tolower(c));
      }
   }
   return normal;
}

template <typename Match> ssize_t FindRowByName(Match matches) {
   for (size_t row = 0; row < unicodeEncodingRowCount; row++) {
      for (const char* candidate : unicodeEncodingRows[row].names) {
         if (candidate == nullptr) {
            break;
         }
         if (matches(candidate)) {
            return static_cast<ssize_t>(row);
         }
      }
   }
   return NO_ROW;
}

ssize_t FindRow(const char* name) {
   int32_t codePage;
   if (ParseWindowsCodePage(name, &codePage)) {
      for (size_t row = 0; row < unicodeEncodingRowCount; row++) {
         if (unicodeEncodingRows[row].winCodePage == codePage) {
            return static_cast<ssize_t>(row);
         }
      }
   }
   ssize_t row =
       FindRowByName([name](const char* candidate) { return strcmp(candidate, name) == 0; });
   if (row != NO_ROW) {
      return row;
   }
   std::string normal = Normalize(name);
   return FindRowByName(
       [&normal](const char* candidate) { return Normalize(candidate) == normal; });
}

} // namespace

StringEncoding UnicodeIANALookup(const char* name) {
   HashTable* cache = HashTable_AllocOnce(
       &lookupCache, 128, HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY, nullptr);
   void* cached;
   if (HashTable_Lookup(cache, name, &cached)) {
      return RowEncoding(reinterpret_cast<uintptr_t>(cached));
   }
   ssize_t row = FindRow(name);
   if (row == NO_ROW) {
      Log("%s: Did not find an IANA match for encoding \"%s\"\n", __FUNCTION__, name);
      return STRING_ENCODING_UNKNOWN;
   }
   // A racing thread may have cached the same row already.
   HashTable_Insert(cache, name, reinterpret_cast<void*>(static_cast<uintptr_t>(row)));
   return RowEncoding(static_cast<size_t>(row));
}

StringEncoding Unicode_GetCurrentEncoding() {
   // No lock: a race looks the same name up twice.
   static std::atomic<StringEncoding> current{STRING_ENCODING_UNKNOWN};
   StringEncoding known = current.load(std::memory_order_relaxed);
   if (known == STRING_ENCODING_UNKNOWN) {
      known = UnicodeIANALookup(CodeSet_GetCurrentCodeSet());
      if (known != STRING_ENCODING_UNKNOWN) {
         current.store(known, std::memory_order_relaxed);
      }
   }
   return known;
}

StringEncoding Unicode_ResolveEncoding(StringEncoding encoding) {
   return encoding == STRING_ENCODING_DEFAULT ? Unicode_GetCurrentEncoding() : encoding;
}

const char* Unicode_EncodingEnumToName(StringEncoding encoding) {
   encoding = Unicode_ResolveEncoding(encoding);
   for (size_t row = 0; row < unicodeEncodingRowCount; row++) {
      const UnicodeEncodingRow& entry = unicodeEncodingRows[row];
      if (entry.encoding == encoding) {
         return entry.names[entry.preferredName];
      }
   }
   Log("%s: Unknown encoding %d.\n", __FUNCTION__, encoding);
   NOT_REACHED();
}

bool Unicode_IsEncodingValid(StringEncoding encoding) {
   return encoding >= 0 && encoding <= UNICODE_LAST_ENCODING;
}
