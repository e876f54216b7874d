#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/misc/base64.h"

namespace {

const uint8_t* Bytes(const std::string& s) {
   return reinterpret_cast<const uint8_t*>(s.data());
}

} // namespace

TEST(Base64, EncodesTheStandardVectors) {
   const std::pair<std::string, std::string> kCases[] = {
       {"", ""},
       {std::string("\x00\x10\x83", 3), "ABCD"},
       {"A", "QQ=="},
       {"f", "Zg=="},
       {"fo", "Zm8="},
       {"foo", "Zm9v"},
       {"foob", "Zm9vYg=="},
       {"fooba", "Zm9vYmE="},
       {"foobar", "Zm9vYmFy"},
       {"\xff\xfe\xfd", "//79"},
   };
   for (const auto& [plain, text] : kCases) {
      SCOPED_TRACE(text);
      char out[32];
      size_t length = 99;
      ASSERT_TRUE(Base64_Encode(Bytes(plain), plain.size(), out, sizeof out, &length));
      EXPECT_EQ(std::string(out), text);
      EXPECT_EQ(length, text.size());
      EXPECT_EQ(Base64_EncodedLength(Bytes(plain), plain.size()), text.size() + 1);
   }
}

TEST(Base64, EncodeRefusesSmallOrEmptyDestinations) {
   char out[5];
   size_t length = 99;
   EXPECT_TRUE(Base64_Encode(Bytes("A"), 1, out, 5, &length));
   EXPECT_FALSE(Base64_Encode(Bytes("A"), 1, out, 4, &length));
   EXPECT_EQ(length, 0u);
   length = 99;
   EXPECT_FALSE(Base64_Encode(Bytes(""), 0, out, 0, &length));
   EXPECT_EQ(length, 0u);
   EXPECT_FALSE(Base64_Encode(Bytes(""), 0xFFFFFFFE, out, sizeof out, &length));
}

TEST(Base64, DecodesLeniently) {
   struct Case {
      const char* text;
      bool ok;
      std::string want;
   };
   const Case kCases[] = {
       {"QQ", true, "A"}, // missing padding
       {"QQ==\n", true, "A"},
       {" Zm9v\tYm\r\nFy ", true, "foobar"}, // white space skipped
       {"Zm9vYg==Zm9v", true, "foob"},       // the first "=" ends the text
       {"", true, ""},
       {"ABCD", true, std::string("\x00\x10\x83", 3)},
       {"QQ*=", false, ""},
       {"Zm9v-", false, ""},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      uint8_t out[16];
      size_t length = 99;
      EXPECT_EQ(Base64_Decode(c.text, out, sizeof out, &length), c.ok);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.want);
   }
}

TEST(Base64, DecodeStopsAtTheCountAndTheDestinationSize) {
   uint8_t out[6];
   size_t length;
   ASSERT_TRUE(Base64_DecodeBuffer("Zm9vYmFy", 4, out, sizeof out, &length));
   EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "foo");

   length = 99;
   EXPECT_FALSE(Base64_Decode("Zm9vYmFy", out, 5, &length));
   EXPECT_EQ(length, 0u);
   EXPECT_TRUE(Base64_Decode("Zm9vYmFy", out, 6, &length));
}

TEST(Base64, DecodedLengthIsAnUpperBoundPaddedOrNot) {
   EXPECT_EQ(Base64_DecodedLength("QQ==", 4), 1u);
   EXPECT_EQ(Base64_DecodedLength("QUI=", 4), 2u);
   EXPECT_EQ(Base64_DecodedLength("Zm9vYmFy", 8), 6u);
   EXPECT_EQ(Base64_DecodedLength("Q", 1), 0u);
   EXPECT_EQ(Base64_DecodedLength("QQ", 2), 1u);
   EXPECT_EQ(Base64_DecodedLength("QUI", 3), 2u);
   EXPECT_EQ(Base64_DecodedLength("QUI==", 5), 3u); // decoding stops at the first "="
}

TEST(Base64, AllocatingFormsRoundTrip) {
   std::string plain;
   for (int n = 0; n < 40; n++) {
      SCOPED_TRACE(n);
      char* text;
      ASSERT_TRUE(Base64_EncodeAlloc(Bytes(plain), plain.size(), &text));
      uint8_t* decoded;
      size_t length;
      ASSERT_TRUE(Base64_DecodeAlloc(text, &decoded, &length));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), plain);
      free(text);
      free(decoded);
      plain.push_back(static_cast<char>(n * 37 + 11));
   }

   // What the buffer form accepts, unpadded text included.
   for (const char* unpadded : {"QQ", "QUJDRA", "QUI", "QUJDRA\n"}) {
      SCOPED_TRACE(unpadded);
      uint8_t* decoded;
      size_t length;
      ASSERT_TRUE(Base64_DecodeAlloc(unpadded, &decoded, &length));
      uint8_t direct[8];
      size_t directLength;
      ASSERT_TRUE(Base64_Decode(unpadded, direct, sizeof direct, &directLength));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length),
                std::string(reinterpret_cast<char*>(direct), directLength));
      free(decoded);
   }

   uint8_t* decoded = reinterpret_cast<uint8_t*>(1);
   size_t length = 99;
   EXPECT_FALSE(Base64_DecodeAlloc("Zm9v*", &decoded, &length));
   EXPECT_EQ(decoded, nullptr);
   EXPECT_EQ(length, 0u);
}
