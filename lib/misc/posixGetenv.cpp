// Environment values in UTF-8 through a lock-free cache that keeps returned values alive.
#include "lib/misc/posix.h"

#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/atomic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/posixInt.h"
#include "lib/misc/util.h"

namespace {

// A returned value stays valid until it has been replaced twice: the replaced value waits
// in oldValue for one more change.
struct PosixEnvEntry {
   char* value;
   char* oldValue;
};

HashTable* envTable = nullptr;

// Entries are never removed, so the table never frees one.
void PosixEnvFree(void*) {
   NOT_REACHED();
}

} // namespace

const char* Posix_Getenv(const char* name) {
   char* rawName;
   if (!PosixConvertPath(name, &rawName)) {
      return nullptr;
   }
   const char* rawValue = getenv(rawName);
   PosixFree(rawName);
   if (rawValue == nullptr) {
      return nullptr;
   }
   char* value = PosixConvertToUtf8(rawValue);

   HashTable* table = HashTable_AllocOnce(
       &envTable, 128, HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY, PosixEnvFree);
   for (;;) {
      void* found;
      if (!HashTable_Lookup(table, name, &found)) {
         PosixEnvEntry* entry = static_cast<PosixEnvEntry*>(Util_SafeMalloc(sizeof *entry));
         entry->value = value;
         entry->oldValue = nullptr;
         if (HashTable_Insert(table, name, entry)) {
            return value;
         }
         free(entry); // another thread inserted first
         continue;
      }

      PosixEnvEntry* entry = static_cast<PosixEnvEntry*>(found);
      char* current = __atomic_load_n(&entry->value, __ATOMIC_ACQUIRE);
      if (strcmp(current, value) == 0) {
         free(value);
         return current;
      }
      bool won = __atomic_compare_exchange_n(&entry->value, &current, value, false,
                                             __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      AtomicEpilogue();
      if (won) {
         char* older = __atomic_exchange_n(&entry->oldValue, current, __ATOMIC_ACQ_REL);
         AtomicEpilogue();
         free(older);
         return value;
      }
   }
}
