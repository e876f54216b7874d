// Chained hash table with string, case-insensitive string or integer keys, and a lock-free
// mode for tables shared between threads.
#pragma once

#include <cstdint>

struct HashTable;

// Creation flags: the key type in bits 0-2, then the mode bits.
enum {
   HASH_STRING_KEY = 0,  // strcmp
   HASH_ISTRING_KEY = 1, // strcasecmp
   HASH_INT_KEY = 2,     // the key word itself
   HASH_FLAG_ATOMIC = 0x08,
   HASH_FLAG_COPYKEY = 0x10,
};

// Called with a value when it is replaced or its entry is cleared.
typedef void (*HashTableFreeEntryFn)(void* value);

// Called for each entry by HashTable_ForEach; a non-zero result stops the walk.
typedef int (*HashTableForEachCallback)(const void* key, void* value, void* clientData,
                                        const HashTable* table);

// numEntries must be a power of two (at least 2), else the process stops.
HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn fn);
// Creates the table in *var when it is null (installed by compare-and-swap; a loser frees
// its own) and returns the table held there.
HashTable* HashTable_AllocOnce(HashTable** var, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn fn);
// Free and Clear must not race with other operations. Null is ignored by Free.
void HashTable_Free(HashTable* table);
void HashTable_Clear(HashTable* table);

// True when found; value may be null.
bool HashTable_Lookup(const HashTable* table, const void* key, void** value);
// False when the key is already present.
bool HashTable_Insert(HashTable* table, const void* key, void* value);
// The value now stored under the key: the existing one, or the given one once inserted.
void* HashTable_LookupOrInsert(HashTable* table, const void* key, void* value);
// True when an existing value was replaced, false when the key was inserted.
bool HashTable_ReplaceOrInsert(HashTable* table, const void* key, void* newValue);
// True when the key held oldValue and now holds newValue.
bool HashTable_ReplaceIfEqual(HashTable* table, const void* key, void* oldValue, void* newValue);

// Buckets in order, newest entry first within a bucket; the first non-zero result, or 0.
int HashTable_ForEach(const HashTable* table, HashTableForEachCallback cb, void* clientData);
