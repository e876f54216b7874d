#include <gtest/gtest.h>

#include "lib/misc/bitvector.h"

TEST(BitVector, NextBitFindsSetAndClearBits) {
   BitVector* bv = BitVector_SafeAlloc(40);
   ASSERT_EQ(bv->numWords, 2u);
   bv->vector[39 / 32] |= 1u << (39 % 32);

   struct Case {
      uint32_t start;
      bool value;
      bool found;
      uint32_t index;
   };
   const Case kCases[] = {
       {0, true, true, 39},    {39, true, true, 39},  {40, false, false, 40}, // start at the end
       {39, false, false, 40}, // the only clear bits left lie in the unused tail
       {5, false, true, 5},    {33, false, true, 33}, {100, true, false, 40},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.start << " " << c.value);
      uint32_t index = 12345;
      EXPECT_EQ(BitVector_NextBit(bv, c.start, c.value, &index), c.found);
      EXPECT_EQ(index, c.index);
   }
   BitVector_Free(bv);
}

TEST(BitVector, ScansAcrossWordsAndMasksBitsBelowTheStart) {
   BitVector* bv = BitVector_Alloc(96);
   ASSERT_NE(bv, nullptr);
   bv->vector[0] = 0x1;
   bv->vector[2] = 0x80000000;
   uint32_t index;
   EXPECT_TRUE(BitVector_NextBit(bv, 1, true, &index));
   EXPECT_EQ(index, 95u);

   bv->vector[0] = bv->vector[1] = bv->vector[2] = 0xFFFFFFFF;
   bv->vector[70 / 32] &= ~(1u << (70 % 32));
   EXPECT_TRUE(BitVector_NextBit(bv, 3, false, &index));
   EXPECT_EQ(index, 70u);
   BitVector_Free(bv);
}

TEST(BitVector, EmptyVectorStillHasAWord) {
   BitVector* bv = BitVector_Alloc(0);
   ASSERT_NE(bv, nullptr);
   EXPECT_EQ(bv->numBits, 0u);
   EXPECT_EQ(bv->vector[0], 0u);
   uint32_t index = 7;
   EXPECT_FALSE(BitVector_NextBit(bv, 0, false, &index));
   EXPECT_EQ(index, 0u);
   BitVector_Free(bv);
}
