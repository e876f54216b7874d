// Internals of the hash table shared with its tests.
#pragma once

#include "lib/misc/hashTable.h"

// The bucket index of a key.
uint32_t HashTableComputeHash(const HashTable* table, const void* key);
