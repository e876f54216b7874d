// Tests of the base64 helpers around the base library.
#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the base64 helpers in both directions against fixed text pairs. Decoding goes through the
// form that returns a string and the form that fills a caller's vector, and both must agree on the
// output and on what they refuse. A trace names the input of each loop pass, so a failure can be
// tied to its case.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
   // Lengths 1, 2 and 3 need two, one and no padding characters; 4 and 6 repeat the first and last
   // case after a full group of three.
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

// Both forms follow one rule: missing padding is accepted, any other character throws.
TEST(Base64, BothFormsAcceptAndRefuseAlike) {
   const struct {
      const char* text;
      const char* want; // null: throws
   } kCases[] = {
       {"QQ", "A"},        {"QUJDRA", "ABCD"}, {"QUI", "AB"},   {"", ""},
       {"Zm9v!", nullptr}, {":", nullptr},     {"Q:", nullptr},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.text);
      // Starts non-empty to show that old contents go: replaced on success, cleared when the
      // decoder throws.
      std::vector<unsigned char> bytes = {1, 2, 3};
      if (c.want == nullptr) {
         EXPECT_THROW(Pelion::Base64Decode(std::string(c.text)), Pelion::Base64FormatException);
         EXPECT_THROW(Pelion::Base64Decode(c.text, bytes), Pelion::Base64FormatException);
         EXPECT_TRUE(bytes.empty());
      } else {
         EXPECT_EQ(Pelion::Base64Decode(std::string(c.text)), c.want);
         Pelion::Base64Decode(c.text, bytes);
         EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want);
      }
   }
}

} // namespace
