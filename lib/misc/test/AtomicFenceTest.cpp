#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/misc/atomic.h"
#include "lib/misc/atomicInt.h"

TEST(AtomicFence, DecidesFromVendorAndSignature) {
   struct Case {
      uint32_t maxLeaf;
      const char* vendor;
      uint32_t signature;
      bool want;
   };
   const Case kCases[] = {
       {1, "AuthenticAMD", 0x00000F48, true},  // family 0Fh, model 4
       {1, "AuthenticAMD", 0x00030FF2, true},  // model 0x3F: the last one that needs it
       {1, "AuthenticAMD", 0x00040F02, false}, // model 0x40
       {1, "AuthenticAMD", 0x00100F22, false}, // family 10h (extended family 1)
       {1, "AuthenticAMD", 0x00000612, false}, // family 6
       {0, "AuthenticAMD", 0x00000F48, false}, // no signature leaf
       {1, "GenuineIntel", 0x00000F48, false},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.vendor << " " << std::hex << c.signature);
      EXPECT_EQ(AtomicFenceNeeded(c.maxLeaf, c.vendor, c.signature), c.want);
   }
}

TEST(AtomicFence, InitMarksTheProbeDone) {
   Atomic_InitFence();
   EXPECT_TRUE(Atomic_FenceInitialized());
}

// Hash tables and threads start the probe from any thread while others already issue fences:
// under ThreadSanitizer a plain read or a second probe's store shows up here.
TEST(AtomicFence, ProbeAndReadersOnManyThreads) {
   std::vector<std::thread> threads;
   for (int i = 0; i < 8; i++) {
      threads.emplace_back([] {
         for (int round = 0; round < 1000; round++) {
            if (!Atomic_FenceInitialized() || round % 100 == 0) {
               Atomic_InitFence();
            }
            AtomicEpilogue();
         }
      });
   }
   for (std::thread& t : threads) {
      t.join();
   }
   EXPECT_TRUE(Atomic_FenceInitialized());
}
