// Error texts for error numbers, cached so that each text stays valid for the process's life.
#include "lib/log/err.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/string/utf8Boundary.h"

extern "C" {
HashTable* errNumTable = nullptr;
HashTable* errPtrTable = nullptr;
}

namespace {

// Never freed: callers keep the text.
struct ErrInfo {
   int number;
   char* string;
};

enum { ERR_TABLE_BUCKETS = 2048, ERR_TEXT_SIZE = 2048 };

const void* ErrNumberKey(int number) {
   return reinterpret_cast<const void*>(static_cast<intptr_t>(number));
}

} // namespace

const char* Err_Errno2String(int number) {
   int savedErrno = errno;
   HashTable* numTable = HashTable_AllocOnce(&errNumTable, ERR_TABLE_BUCKETS,
                                             HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);
   HashTable* ptrTable = HashTable_AllocOnce(&errPtrTable, ERR_TABLE_BUCKETS,
                                             HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);

   void* found = nullptr;
   ErrInfo* info;
   if (HashTable_Lookup(numTable, ErrNumberKey(number), &found)) {
      info = static_cast<ErrInfo*>(found);
   } else {
      char text[ERR_TEXT_SIZE];
      const char* message = strerror_r(number, text, sizeof text);
      ErrInfo* made = static_cast<ErrInfo*>(Util_SafeMalloc(sizeof *made));
      made->number = number;
      made->string = Util_SafeStrdup(message);
      made->string[StrUtf8Boundary(made->string, strlen(made->string))] = '\0';
      info = static_cast<ErrInfo*>(HashTable_LookupOrInsert(numTable, ErrNumberKey(number), made));
      if (info != made) {
         free(made->string);
         free(made);
      }
   }
   HashTable_LookupOrInsert(ptrTable, info->string, info);

   errno = savedErrno;
   return info->string;
}

const char* Err_ErrString(void) {
   return Err_Errno2String(errno);
}

int Err_String2Errno(const char* text) {
   HashTable* ptrTable = HashTable_AllocOnce(&errPtrTable, ERR_TABLE_BUCKETS,
                                             HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);
   void* found = nullptr;
   if (!HashTable_Lookup(ptrTable, text, &found)) {
      return -1;
   }
   return static_cast<ErrInfo*>(found)->number;
}
