// SHA-1 against the published test vectors, fed whole and in uneven pieces.
#include "lib/uuid/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const unsigned char* d, size_t n) {
   static const char* kDigits = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; ++i) {
      s.push_back(kDigits[d[i] >> 4]);
      s.push_back(kDigits[d[i] & 15]);
   }
   return s;
}

std::string Digest(const std::string& text, size_t piece) {
   SHA1_CTX ctx;
   SHA1Init(&ctx);
   for (size_t pos = 0; pos < text.size(); pos += piece) {
      size_t n = std::min(piece, text.size() - pos);
      SHA1Update(&ctx, reinterpret_cast<const unsigned char*>(text.data() + pos), n);
   }
   unsigned char digest[SHA1_HASH_LEN];
   SHA1Final(digest, &ctx);
   return Hex(digest, sizeof digest);
}

TEST(Sha1, MatchesKnownDigests) {
   struct Case {
      std::string text;
      const char* want;
   };
   const Case kCases[] = {
       {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
       {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
       {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
       {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
       {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.text.substr(0, 60));
      for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1) << 20}) {
         EXPECT_EQ(Digest(c.text, piece), c.want) << "piece " << piece;
      }
   }
}

TEST(Sha1, FinalWipesTheContext) {
   SHA1_CTX ctx;
   SHA1Init(&ctx);
   SHA1Update(&ctx, reinterpret_cast<const unsigned char*>("secret"), 6);
   unsigned char digest[SHA1_HASH_LEN];
   SHA1Final(digest, &ctx);
   const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
   for (size_t i = 0; i < sizeof ctx; ++i)
      ASSERT_EQ(raw[i], 0) << i;
}

} // namespace
