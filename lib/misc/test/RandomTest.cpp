#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "lib/misc/random.h"
#include "lib/misc/randomInt.h"
#include "testsupport/BaseLogCapture.h"
#include "testsupport/ScratchDirectory.h"

TEST(RandomParkMiller, MatchesTheMinimalStandard) {
   EXPECT_EQ(Random_ParkMillerNext(1), 16807);
   EXPECT_EQ(Random_ParkMillerNext(0), 1);
   for (int64_t seed : {2LL, 127773LL, 1000000007LL % 2147483647, 2147483646LL}) {
      SCOPED_TRACE(seed);
      EXPECT_EQ(Random_ParkMillerNext(static_cast<int32_t>(seed)), seed * 16807 % 2147483647);
   }
   // The published check: the 10000th value from seed 1.
   int32_t seed = 1;
   for (int k = 0; k < 10000; k++) {
      seed = Random_ParkMillerNext(seed);
   }
   EXPECT_EQ(seed, 1043618065);
}

TEST(RandomPcg32, OutputsTheReferenceSequenceAndUsesItsAddressAsStream) {
   // The reference demo's first outputs for seed 42, sequence 54 (increment 109). The output
   // depends only on the old state, so each step starts from the reference state.
   const uint64_t kMult = 0x5851F42D4C957F2DULL;
   const uint32_t kWant[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                             0x83d2f293, 0xbfa4784b, 0xcbed606e};
   uint64_t ref = 151 * kMult + 109;
   for (uint32_t want : kWant) {
      uint64_t state = ref;
      EXPECT_EQ(Random_Pcg32Next(&state), want);
      ref = ref * kMult + 109;
   }

   uint64_t state = 0;
   EXPECT_EQ(Random_Pcg32Next(&state), 0u);
   EXPECT_EQ(state, reinterpret_cast<uintptr_t>(&state) | 1);

   // Two states with the same value at different addresses run different streams.
   uint64_t a[2] = {7, 7};
   std::vector<uint32_t> outputs[2];
   for (int k = 0; k < 8; k++) {
      outputs[0].push_back(Random_Pcg32Next(&a[0]));
      outputs[1].push_back(Random_Pcg32Next(&a[1]));
   }
   EXPECT_NE(outputs[0], outputs[1]);
}

TEST(RandomTt800, MatchesTheBlockFormOfThePublishedGenerator) {
   for (uint32_t seed : {0u, 0x12345678u}) {
      SCOPED_TRACE(seed);
      // The generator as published: 25 words at a time with a shift of 7.
      const uint32_t kTable[25] = {0x95F24DAB, 0x0B685215, 0xE76CCAE7, 0xAF3EC239, 0x715FAD23,
                                   0x24A590AD, 0x69E4B5EF, 0xBF456141, 0x96BC1B7B, 0xA7BDF825,
                                   0xC1DE75B7, 0x8858A9C9, 0x2DA87693, 0xB657F9DD, 0xFFDC8A9F,
                                   0x8121DA71, 0x8B823ECB, 0x885D05F5, 0x4E20CD47, 0x5A9AD5D9,
                                   0x512C0C03, 0xEA857CCD, 0x4CC1D30F, 0x8891A8A1, 0xA6B7AADB};
      uint32_t x[25];
      for (int k = 0; k < 25; k++) {
         x[k] = kTable[k] ^ seed;
      }
      const uint32_t mag01[2] = {0, 0x8EBFD028};

      RandomTt800State* state = Random_Tt800Create(seed);
      ASSERT_NE(state, nullptr);
      for (int round = 0; round < 4; round++) {
         for (int kk = 0; kk < 25 - 7; kk++) {
            x[kk] = x[kk + 7] ^ (x[kk] >> 1) ^ mag01[x[kk] % 2];
         }
         for (int kk = 25 - 7; kk < 25; kk++) {
            x[kk] = x[kk + 7 - 25] ^ (x[kk] >> 1) ^ mag01[x[kk] % 2];
         }
         for (int k = 0; k < 25; k++) {
            uint32_t y = x[k];
            y ^= (y << 7) & 0x2B5B2500;
            y ^= (y << 15) & 0xDB8B0000;
            y ^= y >> 16;
            ASSERT_EQ(Random_Tt800Next(state), y) << "round " << round << " word " << k;
         }
      }
      free(state);
   }
}

TEST(RandomCrypto, FillsTheBuffer) {
   uint8_t buffer[64] = {};
   ASSERT_TRUE(Random_Crypto(sizeof buffer, buffer));
   int zeros = 0;
   for (uint8_t b : buffer) {
      zeros += b == 0;
   }
   EXPECT_LT(zeros, 16);
}

TEST(RandomCrypto, ReportsDeviceFailures) {
   KelTest::ScratchDirectory dir;
   const std::string readFailed =
       "RandomBytesPosix: 8 byte read failed while reading from " + dir.Path();
   struct Case {
      const char* device;
      const char* message;
   };
   const Case kCases[] = {
       {"/nonexistent/urandom", "RandomBytesPosix: failed to open /nonexistent/urandom: "},
       {"/dev/null", "RandomBytesPosix: zero length read while reading from /dev/null"},
       {dir.Path().c_str(), readFailed.c_str()},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.device);
      KelTest::BaseLogCapture log;
      uint8_t buffer[8];
      EXPECT_FALSE(RandomBytesPosix(c.device, sizeof buffer, buffer));
      EXPECT_TRUE(log.Contains(c.message));
   }
}
