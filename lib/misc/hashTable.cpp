// Chained hash table; in the atomic mode entries are pushed lock-free and never removed
// while the table is in use, so readers need no lock.
#include "lib/misc/hashTableInt.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/log/panic.h"
#include "lib/misc/atomic.h"
#include "lib/misc/util.h"

namespace {

struct HashTableEntry {
   HashTableEntry* next;
   const void* key;
   void* value;
};

constexpr int kKeyTypeMask = 0x07;

} // namespace

struct HashTable {
   uint32_t numEntries;
   uint32_t numBits;
   int keyType;
   bool atomic;
   bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry** buckets;
   uint32_t numElements;
};

namespace {

HashTableEntry* LoadHead(const HashTable* ht, HashTableEntry* const* bucket) {
   return ht->atomic ? __atomic_load_n(bucket, __ATOMIC_ACQUIRE) : *bucket;
}

void* LoadValue(const HashTable* ht, HashTableEntry* const entry) {
   return ht->atomic ? __atomic_load_n(&entry->value, __ATOMIC_ACQUIRE) : entry->value;
}

bool KeysEqual(const HashTable* ht, const void* a, const void* b) {
   switch (ht->keyType) {
   case HASH_STRING_KEY:
      return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
   case HASH_ISTRING_KEY:
      return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
   default:
      return a == b;
   }
}

HashTableEntry* FindInChain(const HashTable* ht, HashTableEntry* head, const void* key) {
   for (HashTableEntry* e = head; e != nullptr; e = e->next) {
      if (KeysEqual(ht, e->key, key)) {
         return e;
      }
   }
   return nullptr;
}

HashTableEntry* FindEntry(const HashTable* ht, const void* key) {
   uint32_t index = HashTableComputeHash(ht, key);
   return FindInChain(ht, LoadHead(ht, &ht->buckets[index]), key);
}

void FreeEntry(const HashTable* ht, HashTableEntry* entry) {
   if (ht->copyKey) {
      free(const_cast<void*>(entry->key));
   }
   free(entry);
}

// Returns the entry found under the key, or null after inserting a new one with the value.
HashTableEntry* HashTableLookupOrInsertEntry(HashTable* ht, const void* key, void* value) {
   HashTableEntry** bucket = &ht->buckets[HashTableComputeHash(ht, key)];
   HashTableEntry* newEntry = nullptr;

   for (;;) {
      HashTableEntry* head = LoadHead(ht, bucket);
      HashTableEntry* found = FindInChain(ht, head, key);
      if (found != nullptr) {
         if (newEntry != nullptr) {
            FreeEntry(ht, newEntry);
         }
         return found;
      }
      if (newEntry == nullptr) {
         newEntry = static_cast<HashTableEntry*>(Util_SafeMalloc(sizeof *newEntry));
         newEntry->key = ht->copyKey ? Util_SafeStrdup(static_cast<const char*>(key)) : key;
         newEntry->value = value;
      }
      newEntry->next = head;
      if (!ht->atomic) {
         *bucket = newEntry;
         break;
      }
      bool won = __atomic_compare_exchange_n(bucket, &head, newEntry, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE);
      AtomicEpilogue();
      if (won) {
         break;
      }
   }
   // Relaxed: the count is only an estimate while threads insert.
   __atomic_fetch_add(&ht->numElements, 1, __ATOMIC_RELAXED);
   return nullptr;
}

} // namespace

uint32_t HashTableComputeHash(const HashTable* ht, const void* key) {
   uint32_t h = 0;

   switch (ht->keyType) {
   case HASH_STRING_KEY:
      for (const unsigned char* p = static_cast<const unsigned char*>(key); *p != '\0'; p++) {
         h ^= *p;
         h = (h << 5) | (h >> 27);
      }
      break;
   case HASH_ISTRING_KEY:
      for (const unsigned char* p = static_cast<const unsigned char*>(key); *p != '\0'; p++) {
         h ^= static_cast<unsigned char>(tolower(*p));
         h = (h << 5) | (h >> 27);
      }
      break;
   case HASH_INT_KEY:
      h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) * 48271);
      break;
   default:
      NOT_REACHED();
   }

   uint32_t mask = ht->numEntries - 1;
   while (h > mask) {
      h = (h >> ht->numBits) ^ (h & mask);
   }
   return h;
}

HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn fn) {
   // One bucket would leave no bits to fold the hash into.
   if (numEntries < 2 || (numEntries & (numEntries - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", __func__);
   }

   HashTable* ht = static_cast<HashTable*>(Util_SafeMalloc(sizeof *ht));
   ht->numEntries = numEntries;
   ht->numBits = __builtin_ctz(numEntries);
   ht->keyType = flags & kKeyTypeMask;
   ht->atomic = (flags & HASH_FLAG_ATOMIC) != 0;
   ht->copyKey = (flags & HASH_FLAG_COPYKEY) != 0;
   ht->freeEntryFn = fn;
   ht->buckets = static_cast<HashTableEntry**>(Util_SafeCalloc(numEntries, sizeof *ht->buckets));
   ht->numElements = 0;

   if (ht->atomic && !Atomic_FenceInitialized()) {
      Atomic_InitFence();
   }
   return ht;
}

HashTable* HashTable_AllocOnce(HashTable** var, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn fn) {
   HashTable* ht = __atomic_load_n(var, __ATOMIC_ACQUIRE);
   if (ht == nullptr) {
      HashTable* fresh = HashTable_Alloc(numEntries, flags, fn);
      HashTable* expected = nullptr;
      bool won = __atomic_compare_exchange_n(var, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE);
      AtomicEpilogue();
      if (won) {
         ht = fresh;
      } else {
         HashTable_Free(fresh);
         ht = expected;
      }
   }
   return ht;
}

void HashTable_Clear(HashTable* ht) {
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      HashTableEntry* e = ht->buckets[i];
      ht->buckets[i] = nullptr;
      while (e != nullptr) {
         HashTableEntry* next = e->next;
         if (ht->freeEntryFn != nullptr) {
            ht->freeEntryFn(e->value);
         }
         FreeEntry(ht, e);
         e = next;
      }
   }
   ht->numElements = 0;
}

void HashTable_Free(HashTable* ht) {
   if (ht != nullptr) {
      HashTable_Clear(ht);
      free(ht->buckets);
      free(ht);
   }
}

bool HashTable_Lookup(const HashTable* ht, const void* key, void** value) {
   HashTableEntry* e = FindEntry(ht, key);
   if (e == nullptr) {
      return false;
   }
   if (value != nullptr) {
      *value = LoadValue(ht, e);
   }
   return true;
}

bool HashTable_Insert(HashTable* ht, const void* key, void* value) {
   return HashTableLookupOrInsertEntry(ht, key, value) == nullptr;
}

void* HashTable_LookupOrInsert(HashTable* ht, const void* key, void* value) {
   HashTableEntry* e = HashTableLookupOrInsertEntry(ht, key, value);
   return e == nullptr ? value : LoadValue(ht, e);
}

bool HashTable_ReplaceOrInsert(HashTable* ht, const void* key, void* newValue) {
   HashTableEntry* e = HashTableLookupOrInsertEntry(ht, key, newValue);
   if (e == nullptr) {
      return false;
   }
   if (ht->atomic) {
      void* old = __atomic_exchange_n(&e->value, newValue, __ATOMIC_ACQ_REL);
      AtomicEpilogue();
      if (ht->freeEntryFn != nullptr) {
         ht->freeEntryFn(old);
      }
   } else {
      if (ht->freeEntryFn != nullptr) {
         ht->freeEntryFn(e->value);
      }
      e->value = newValue;
   }
   return true;
}

bool HashTable_ReplaceIfEqual(HashTable* ht, const void* key, void* oldValue, void* newValue) {
   HashTableEntry* e = FindEntry(ht, key);
   if (e == nullptr) {
      return false;
   }
   if (ht->atomic) {
      void* expected = oldValue;
      bool swapped = __atomic_compare_exchange_n(&e->value, &expected, newValue, false,
                                                 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      AtomicEpilogue();
      if (!swapped) {
         return false;
      }
   } else {
      if (e->value != oldValue) {
         return false;
      }
      e->value = newValue;
   }
   if (ht->freeEntryFn != nullptr) {
      ht->freeEntryFn(oldValue);
   }
   return true;
}

int HashTable_ForEach(const HashTable* ht, HashTableForEachCallback cb, void* clientData) {
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      for (HashTableEntry* e = LoadHead(ht, &ht->buckets[i]); e != nullptr; e = e->next) {
         int result = cb(e->key, LoadValue(ht, e), clientData, ht);
         if (result != 0) {
            return result;
         }
      }
   }
   return 0;
}
