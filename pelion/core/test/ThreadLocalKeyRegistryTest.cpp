// Tests of the thread-local key allocator.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/ThreadLocalKey.h"
#include "pelion/core/ThreadLocalKeyRegistry.h"

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Checks how thread-local keys are built from an index and a generation and how freed indices are
// recycled. Alloc gives each key a new generation, never 0, so an index that comes back carries a
// different key and Free can tell a stale key from the current one. The first key, 131072, is 1
// shifted left by 17: the low 17 bits hold the index and the upper 15 the generation.
TEST(ThreadLocalKeyRegistry, FirstKeysCountUpIndexAndGeneration) {
   ThreadLocalKeyRegistry registry;
   EXPECT_EQ(registry.Alloc(), 131072u); // index 0, generation 1
   uint32_t second = registry.Alloc();
   EXPECT_EQ(GetThreadLocalIndex(second), 1u);
   // The generation counter belongs to the whole registry, not to an index, so index 1 starts at
   // generation 2.
   EXPECT_EQ(GetThreadLocalGeneration(second), 2u);
}

TEST(ThreadLocalKeyRegistry, GenerationZeroIsSkipped) {
   ThreadLocalKeyRegistry registry;
   // 15 bits give 32768 generations, so 70000 rounds pass the wrap-around twice.
   for (uint32_t n = 1; n <= 70000; ++n) {
      uint32_t key = registry.Alloc();
      ASSERT_NE(GetThreadLocalGeneration(key), 0u) << n;
      if (n == 32768) {
         // The counter steps from 32767 straight to 32769.
         EXPECT_EQ(GetThreadLocalGeneration(key), 1u);
      }
      registry.Free(key);
   }
}

TEST(ThreadLocalKeyRegistry, FreedIndicesComeBackNewestFirstWithNewGenerations) {
   ThreadLocalKeyRegistry registry;
   uint32_t a = registry.Alloc();
   uint32_t b = registry.Alloc();
   uint32_t c = registry.Alloc();
   registry.Free(a);
   // Freed last, so c's index is handed out first.
   registry.Free(c);
   uint32_t reusedC = registry.Alloc();
   uint32_t reusedA = registry.Alloc();
   EXPECT_EQ(GetThreadLocalIndex(reusedC), GetThreadLocalIndex(c));
   EXPECT_EQ(GetThreadLocalIndex(reusedA), GetThreadLocalIndex(a));
   EXPECT_NE(reusedC, c);
   EXPECT_NE(reusedA, a);
   // Both freed indices are in use again, so a new one is needed: a, b and c took 0, 1 and 2, and
   // the next is 3, which is 1 + 2.
   EXPECT_EQ(GetThreadLocalIndex(registry.Alloc()), GetThreadLocalIndex(b) + 2);
}

TEST(ThreadLocalKeyRegistry, FreeingAKeyTwiceOrAStrangerChangesNothing) {
   ThreadLocalKeyRegistry registry;
   uint32_t a = registry.Alloc();
   registry.Free(a);
   registry.Free(a);
   // Generation 0 is never handed out, so 0 cannot be a live key.
   registry.Free(0);
   registry.Free(0xFFFFFFFFu);
   uint32_t b = registry.Alloc();
   registry.Free(a); // a's index now belongs to b
   uint32_t c = registry.Alloc();
   EXPECT_EQ(GetThreadLocalIndex(b), GetThreadLocalIndex(a));
   // Had the stale key freed b's index, c would have received it.
   EXPECT_NE(GetThreadLocalIndex(c), GetThreadLocalIndex(b));
}

TEST(ThreadLocalKeyRegistry, RefusesWhenEveryIndexIsTaken) {
   ThreadLocalKeyRegistry registry;
   uint32_t last = 0;
   // Indices 0 to the mask minus 1 are usable; the index with all bits set is never given out.
   for (uint32_t n = 0; n < kThreadLocalIndexMask; ++n) {
      last = registry.Alloc();
   }
   EXPECT_EQ(GetThreadLocalIndex(last), kThreadLocalIndexMask - 1);
   try {
      registry.Alloc();
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), EAGAIN);
   }
   registry.Free(last);
   EXPECT_EQ(GetThreadLocalIndex(registry.Alloc()), kThreadLocalIndexMask - 1);
}

TEST(ThreadLocalKey, ProcessKeysAreNeverZero) {
   uint32_t key = AllocThreadLocalKey();
   EXPECT_NE(GetThreadLocalGeneration(key), 0u);
   FreeThreadLocalKey(key);
   uint32_t again = AllocThreadLocalKey();
   // Holds because nothing else allocates in between and the newest freed index is reused first.
   EXPECT_EQ(GetThreadLocalIndex(again), GetThreadLocalIndex(key));
   EXPECT_NE(again, key);
   FreeThreadLocalKey(again);
}

} // namespace
