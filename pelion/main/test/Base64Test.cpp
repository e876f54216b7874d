// Tests of the base64 helpers around the base library.
#include "pelion/main/Base64.h"
#include "pelion/main/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
   const char* const vectors[][2] = {{"f", "Zg=="},
                                     {"fo", "Zm8="},
                                     {"foo", "Zm9v"},
                                     {"foob", "Zm9vYg=="},
                                     {"foobar", "Zm9vYmFy"}};
   for (const auto& v : vectors) {
      SCOPED_TRACE(v[0]);
      const std::string plain = v[0];
      EXPECT_EQ(Pelion::Base64Encode(plain.data(), plain.size()), v[1]);
      EXPECT_EQ(Pelion::Base64Decode(std::string(v[1])), plain);
      std::vector<unsigned char> bytes;
      Pelion::Base64Decode(v[1], bytes);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
      EXPECT_EQ(Pelion::Base64Encode(bytes), v[1]);
   }
   EXPECT_EQ(Pelion::Base64Encode("", 0), "");
   EXPECT_EQ(Pelion::Base64Encode(std::vector<unsigned char>{}), "");
}

TEST(Base64, RefusesInvalidText) {
   EXPECT_THROW(Pelion::Base64Decode(std::string("Zm9v!")), Pelion::Base64FormatException);
   std::vector<unsigned char> bytes = {1, 2, 3};
   EXPECT_THROW(Pelion::Base64Decode("Zm9v!", bytes), Pelion::Base64FormatException);
   EXPECT_TRUE(bytes.empty());
}

} // namespace
