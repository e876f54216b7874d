// Growable byte buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/dynbuf.h"

namespace {

TEST(DynBuf, EnlargeGrowthSteps) {
   struct Case {
      size_t capacity;
      size_t minSize;
      size_t want;
   };
   const Case cases[] = {
       {0, 10, 1024},        {0, 5000, 5000},          {1024, 1025, 2048},
       {1024, 10000, 10000}, {262144, 262145, 524288}, {300000, 0, 562144},
       {131072, 0, 262144},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.capacity);
      DynBuf b;
      DynBuf_Init(&b);
      if (c.capacity != 0) {
         ASSERT_TRUE(DynBuf_Enlarge(&b, c.capacity));
         ASSERT_EQ(b.allocated, c.capacity);
      }
      EXPECT_TRUE(DynBuf_Enlarge(&b, c.minSize));
      EXPECT_EQ(b.allocated, c.want);
      DynBuf_Destroy(&b);
   }
}

TEST(DynBuf, OverflowLeavesTheRecordUnchanged) {
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   char* data = b.data;
   // The new size would wrap.
   EXPECT_FALSE(DynBuf_Append(&b, "x", SIZE_MAX));
   EXPECT_EQ(b.data, data);
   EXPECT_EQ(b.size, 3u);
   EXPECT_EQ(b.allocated, 1024u);
   DynBuf_Destroy(&b);
}

TEST(DynBuf, AppendTrimDetach) {
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_TRUE(DynBuf_Append(&b, nullptr, 0));
   EXPECT_EQ(b.data, nullptr);
   std::string expected;
   for (int i = 0; i < 300; i++) {
      std::string piece = "piece" + std::to_string(i) + ";";
      ASSERT_TRUE(DynBuf_Append(&b, piece.data(), piece.size()));
      expected += piece;
   }
   EXPECT_EQ(std::string(b.data, b.size), expected);
   EXPECT_TRUE(DynBuf_Trim(&b));
   EXPECT_EQ(b.allocated, b.size);

   size_t size = b.size;
   char* data = static_cast<char*>(DynBuf_Detach(&b));
   EXPECT_EQ(std::string(data, size), expected);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);
   free(data);

   DynBuf empty;
   DynBuf_Init(&empty);
   ASSERT_TRUE(DynBuf_Enlarge(&empty, 0));
   EXPECT_TRUE(DynBuf_Trim(&empty));
   EXPECT_EQ(empty.data, nullptr);
   EXPECT_EQ(empty.allocated, 0u);
   DynBuf_Destroy(&empty);
}

} // namespace
