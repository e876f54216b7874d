#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/misc/hashTable.h"
#include "lib/misc/hashTableInt.h"

namespace {

const void* IntKey(uintptr_t k) {
   return reinterpret_cast<const void*>(k);
}

void* Value(uintptr_t v) {
   return reinterpret_cast<void*>(v);
}

std::vector<void*> freed;

void RecordFree(void* value) {
   freed.push_back(value);
}

} // namespace

TEST(HashTableDeathTest, AllocNeedsAPowerOfTwoOfAtLeastTwo) {
   for (uint32_t buckets : {100u, 0u, 1u}) {
      SCOPED_TRACE(buckets);
      EXPECT_DEATH(HashTable_Alloc(buckets, HASH_INT_KEY, nullptr),
                   "HashTable_Alloc only takes powers of 2");
   }
}

TEST(HashTableDeathTest, UnknownKeyTypeStopsOnFirstUse) {
   HashTable* ht = HashTable_Alloc(16, 5, nullptr);
   EXPECT_DEATH(HashTable_Insert(ht, "k", nullptr), "NOT_REACHED");
   HashTable_Free(ht);
}

TEST(HashTable, BucketIndexFoldsTheHash) {
   HashTable* ints = HashTable_Alloc(256, HASH_INT_KEY, nullptr);
   EXPECT_EQ(HashTableComputeHash(ints, IntKey(1)), 51u); // 48271 = 0xBC8F: 0xBC ^ 0x8F
   HashTable_Free(ints);

   HashTable* strings = HashTable_Alloc(256, HASH_STRING_KEY, nullptr);
   HashTable* istrings = HashTable_Alloc(256, HASH_ISTRING_KEY, nullptr);
   EXPECT_EQ(HashTableComputeHash(strings, "a"), 0x2Cu); // 0x61 rotated by 5: 0xC20
   EXPECT_EQ(HashTableComputeHash(istrings, "ABC"), HashTableComputeHash(strings, "abc"));
   HashTable_Free(strings);
   HashTable_Free(istrings);
}

TEST(HashTable, InsertKeepsTheFirstValue) {
   for (int flags : {int(HASH_INT_KEY), HASH_INT_KEY | HASH_FLAG_ATOMIC}) {
      SCOPED_TRACE(flags);
      HashTable* ht = HashTable_Alloc(8, flags, nullptr);
      EXPECT_TRUE(HashTable_Insert(ht, IntKey(5), Value(50)));
      EXPECT_FALSE(HashTable_Insert(ht, IntKey(5), Value(51)));
      EXPECT_EQ(HashTable_LookupOrInsert(ht, IntKey(5), Value(52)), Value(50));
      EXPECT_EQ(HashTable_LookupOrInsert(ht, IntKey(6), Value(60)), Value(60));

      void* v = nullptr;
      EXPECT_TRUE(HashTable_Lookup(ht, IntKey(5), &v));
      EXPECT_EQ(v, Value(50));
      EXPECT_TRUE(HashTable_Lookup(ht, IntKey(6), nullptr));
      EXPECT_FALSE(HashTable_Lookup(ht, IntKey(7), &v));
      HashTable_Free(ht);
   }
}

TEST(HashTable, StringKeysCompareByTypeAndCopiesOutliveTheCaller) {
   HashTable* exact = HashTable_Alloc(4, HASH_STRING_KEY | HASH_FLAG_COPYKEY, nullptr);
   HashTable* folded = HashTable_Alloc(4, HASH_ISTRING_KEY | HASH_FLAG_COPYKEY, nullptr);
   char key[] = "Name";
   EXPECT_TRUE(HashTable_Insert(exact, key, Value(1)));
   EXPECT_TRUE(HashTable_Insert(folded, key, Value(1)));
   strcpy(key, "xxxx");

   EXPECT_TRUE(HashTable_Lookup(exact, "Name", nullptr));
   EXPECT_FALSE(HashTable_Lookup(exact, "name", nullptr));
   EXPECT_FALSE(HashTable_Lookup(exact, "xxxx", nullptr));
   EXPECT_TRUE(HashTable_Lookup(folded, "NAME", nullptr));
   EXPECT_FALSE(HashTable_Insert(folded, "nAmE", Value(2)));
   HashTable_Free(exact);
   HashTable_Free(folded);
}

TEST(HashTable, ReplacingHandsTheOldValueToTheFreeRoutine) {
   for (int flags : {int(HASH_INT_KEY), HASH_INT_KEY | HASH_FLAG_ATOMIC}) {
      SCOPED_TRACE(flags);
      freed.clear();
      HashTable* ht = HashTable_Alloc(8, flags, RecordFree);
      EXPECT_FALSE(HashTable_ReplaceOrInsert(ht, IntKey(1), Value(10)));
      EXPECT_TRUE(HashTable_ReplaceOrInsert(ht, IntKey(1), Value(11)));
      EXPECT_EQ(freed, std::vector<void*>{Value(10)});

      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, IntKey(1), Value(10), Value(12)));
      EXPECT_FALSE(HashTable_ReplaceIfEqual(ht, IntKey(2), Value(11), Value(12)));
      EXPECT_TRUE(HashTable_ReplaceIfEqual(ht, IntKey(1), Value(11), Value(12)));
      EXPECT_EQ(freed, (std::vector<void*>{Value(10), Value(11)}));
      void* v;
      ASSERT_TRUE(HashTable_Lookup(ht, IntKey(1), &v));
      EXPECT_EQ(v, Value(12));

      HashTable_Clear(ht);
      EXPECT_EQ(freed.back(), Value(12));
      EXPECT_FALSE(HashTable_Lookup(ht, IntKey(1), nullptr));
      EXPECT_TRUE(HashTable_Insert(ht, IntKey(1), Value(13)));
      HashTable_Free(ht);
      EXPECT_EQ(freed.back(), Value(13));
   }
}

TEST(HashTable, ForEachWalksBucketsInOrderNewestFirst) {
   HashTable* ht = HashTable_Alloc(2, HASH_INT_KEY, nullptr);
   // Find keys for both buckets rather than restating the hash.
   std::vector<uintptr_t> bucket0, bucket1;
   for (uintptr_t k = 1; bucket0.size() < 2 || bucket1.size() < 1; k++) {
      (HashTableComputeHash(ht, IntKey(k)) == 0 ? bucket0 : bucket1).push_back(k);
   }
   HashTable_Insert(ht, IntKey(bucket1[0]), nullptr);
   HashTable_Insert(ht, IntKey(bucket0[0]), nullptr);
   HashTable_Insert(ht, IntKey(bucket0[1]), nullptr);

   std::vector<uintptr_t> seen;
   auto collect = [](const void* key, void*, void* data, const HashTable*) {
      static_cast<std::vector<uintptr_t>*>(data)->push_back(reinterpret_cast<uintptr_t>(key));
      return 0;
   };
   EXPECT_EQ(HashTable_ForEach(ht, collect, &seen), 0);
   EXPECT_EQ(seen, (std::vector<uintptr_t>{bucket0[1], bucket0[0], bucket1[0]}));

   auto stopAtSecond = [](const void*, void*, void* data, const HashTable*) {
      return ++*static_cast<int*>(data) == 2 ? 7 : 0;
   };
   int calls = 0;
   EXPECT_EQ(HashTable_ForEach(ht, stopAtSecond, &calls), 7);
   EXPECT_EQ(calls, 2);
   HashTable_Free(ht);
}

TEST(HashTable, AllocOnceCreatesOneTable) {
   HashTable* slot = nullptr;
   HashTable* first = HashTable_AllocOnce(&slot, 16, HASH_STRING_KEY, nullptr);
   EXPECT_EQ(slot, first);
   EXPECT_EQ(HashTable_AllocOnce(&slot, 16, HASH_STRING_KEY, nullptr), first);
   HashTable_Free(first);
   HashTable_Free(nullptr);
}

TEST(HashTable, AtomicTableAgreesAcrossThreads) {
   constexpr int kThreads = 8;
   constexpr uintptr_t kKeys = 2000;
   constexpr int kIncrements = 1000;
   HashTable* slot = nullptr;
   std::vector<std::vector<void*>> values(kThreads, std::vector<void*>(kKeys));

   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         HashTable* ht = HashTable_AllocOnce(&slot, 64, HASH_INT_KEY | HASH_FLAG_ATOMIC, nullptr);
         for (uintptr_t k = 0; k < kKeys; k++) {
            values[t][k] = HashTable_LookupOrInsert(ht, IntKey(k + 1), Value(t * kKeys + k + 1));
         }
         // A counter under key 0 moved forward only by compare-and-swap.
         HashTable_LookupOrInsert(ht, IntKey(0), Value(0));
         for (int n = 0; n < kIncrements;) {
            void* v;
            HashTable_Lookup(ht, IntKey(0), &v);
            uintptr_t count = reinterpret_cast<uintptr_t>(v);
            n += HashTable_ReplaceIfEqual(ht, IntKey(0), v, Value(count + 1));
         }
      });
   }
   for (std::thread& t : threads) {
      t.join();
   }

   for (int t = 1; t < kThreads; t++) {
      ASSERT_EQ(values[t], values[0]) << "thread " << t;
   }
   int entries = 0;
   HashTable_ForEach(
       slot,
       [](const void*, void*, void* data, const HashTable*) {
          ++*static_cast<int*>(data);
          return 0;
       },
       &entries);
   EXPECT_EQ(entries, static_cast<int>(kKeys) + 1);
   void* count;
   ASSERT_TRUE(HashTable_Lookup(slot, IntKey(0), &count));
   EXPECT_EQ(reinterpret_cast<uintptr_t>(count), uintptr_t(kThreads) * kIncrements);
   HashTable_Free(slot);
}
