// The backtrace context record, decoded back from its base64 text.
#include "lib/misc/backtraceContext.h"

#include "lib/misc/base64.h"
#include "lib/productState/productState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Decode(const std::string& text) {
   const std::string open = "[context]", close = "[/context]";
   EXPECT_EQ(text.rfind(open, 0), 0u);
   EXPECT_TRUE(text.ends_with(close));
   std::string payload = text.substr(open.size(), text.size() - open.size() - close.size());
   std::vector<unsigned char> bytes(payload.size());
   size_t length = 0;
   EXPECT_TRUE(Base64_Decode(payload.c_str(), bytes.data(), bytes.size(), &length));
   bytes.resize(length);
   return bytes;
}

std::string Format(const std::vector<uintptr_t>& frames, const char* component) {
   char out[1024];
   EXPECT_TRUE(Backtrace_FormatContext(frames.size(), frames.data(), out, sizeof out, component));
   return out;
}

void AFunction() {}

TEST(BacktraceContext, RefusesSmallBuffers) {
   char out[1023] = "untouched";
   uintptr_t frame = 0;
   EXPECT_FALSE(Backtrace_FormatContext(1, &frame, out, sizeof out, "kel"));
   EXPECT_STREQ(out, "untouched");
}

TEST(BacktraceContext, NamesEachModuleOnceWithOffsets) {
   uintptr_t here = reinterpret_cast<uintptr_t>(&AFunction);
   uintptr_t unknown = 0x10;
   auto rec = Decode(Format({here, here + 4, unknown}, "kel"));

   const unsigned char header[] = {0xCC, 0xAA, 0xBB, 0x01, 0x49, 0x02};
   ASSERT_GT(rec.size(), 19u);
   EXPECT_EQ(std::memcmp(rec.data(), header, 6), 0);
   EXPECT_EQ(rec[10] | rec[11] << 8 | rec[12] << 16 | uint32_t(rec[13]) << 24,
             ProductState_GetBuildNumber());
   EXPECT_EQ(rec[14], 3);
   EXPECT_STREQ(reinterpret_cast<const char*>(&rec[15]), "kel");

   uintptr_t base = 0;
   const char* file = nullptr;
   ASSERT_TRUE(Backtrace_AddressInfo(here, &base, &file, nullptr, nullptr));
   size_t pos = 19;
   auto readFrame = [&](unsigned wantIndex, uintptr_t wantOffset) {
      unsigned char d = rec[pos++];
      EXPECT_EQ(d & 0x7F, wantIndex);
      size_t n = (d & 0x80) ? 4 : 3;
      uintptr_t offset = 0;
      for (size_t b = 0; b < n; ++b)
         offset |= uintptr_t(rec[pos++]) << (8 * b);
      EXPECT_EQ(offset, wantOffset);
   };
   readFrame(0, here - base);
   std::string name = reinterpret_cast<const char*>(&rec[pos]);
   EXPECT_EQ(name, std::string(file).substr(std::string(file).rfind('/') + 1));
   pos += name.size() + 1;
   readFrame(0, here + 4 - base); // same module: no name follows
   readFrame(1, 0);               // outside every module: named by its address
   EXPECT_STREQ(reinterpret_cast<const char*>(&rec[pos]), "0x10");
   EXPECT_EQ(pos + 5, rec.size());
}

TEST(BacktraceContext, CapsFramesAndEndsWhenFull) {
   std::vector<uintptr_t> frames;
   for (uintptr_t i = 0; i < 100; ++i)
      frames.push_back(0x1000 + 16 * i); // all unknown
   auto rec = Decode(Format(frames, "kel"));
   EXPECT_EQ(rec[14], 64);
   EXPECT_LE(rec.size(), 640u);
   // Each unknown frame takes 4 bytes and a 7-byte name; 640 bytes hold fewer than 64.
   size_t entries = (rec.size() - 19) / 11;
   EXPECT_LT(entries, 64u);
   EXPECT_GT(entries, 50u);
}

} // namespace
