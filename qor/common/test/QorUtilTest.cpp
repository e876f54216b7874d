// Trimming, numeric addresses, port data paths, version patterns and state compression.
#include "qor/common/QorUtil.h"

#include "qor/common/QorCompress.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

TEST(QorUtilTrim, RemovesTheGivenCharactersAtTheEnds) {
   EXPECT_EQ(QorUtil::Trim(" \t \t"), "");
   EXPECT_EQ(QorUtil::Trim("\r\n a  b\t"), "a  b");
   EXPECT_EQ(QorUtil::TrimLeft("xxaxx", "x"), "axx");
   EXPECT_EQ(QorUtil::TrimRight("xxaxx", "x"), "xxa");
   EXPECT_EQ(QorUtil::TrimLeft("xyx", "xy"), "");
   EXPECT_EQ(QorUtil::TrimRight("", "x"), "");
}

TEST(QorUtilIsValidIpAddress, AcceptsOnlyNumericAddresses) {
   for (const char* text : {"10.0.0.1", "fe80::1", "::1", "192.168.255.255"}) {
      EXPECT_TRUE(QorUtil::IsValidIpAddress(text)) << text;
   }
   for (const char* text : {"localhost", "10.0.0.256", "", "host.example", "1.2.3.4 "}) {
      EXPECT_FALSE(QorUtil::IsValidIpAddress(text)) << text;
   }
}

TEST(QorUtilGetDvsDataPath, JoinsUnderTheDatastore) {
   std::string path = "old";
   QorUtil::GetDvsDataPath("/orfs/volumes/ds1", "sw", "17", path);
   EXPECT_EQ(path, "/orfs/volumes/ds1/.dvsData/sw/17");
   QorUtil::GetDvsDataPath("", "sw", "17", path);
   EXPECT_EQ(path, "");
}

TEST(QorUtilVersionMatches, ComparesAgainstPatterns) {
   for (const char* pattern :
        {"3", "3.2", "3.0+", "3.2.0-1234", "3.2.0-1000+", "3.0.0-0<", "3.2.0-1234<", "2+"}) {
      EXPECT_TRUE(QorUtil::VersionMatches(pattern, "3.2.0", "1234")) << pattern;
   }
   for (const char* pattern : {"3.4", "3.2.0-1235", "4.0.0-0<", "3.2.0-1235<", "4+", "", "x"}) {
      EXPECT_FALSE(QorUtil::VersionMatches(pattern, "3.2.0", "1234")) << pattern;
   }
   EXPECT_TRUE(QorUtil::VersionMatches("2.", "2.7.1", "5"));
}

TEST(QorUtilVersionMatches, DevelopmentBuildsAndUnparsableVersions) {
   KelTest::DefaultLogCapture capture;
   EXPECT_TRUE(QorUtil::VersionMatches("e.x.p", "e.x.p", "junk"));
   EXPECT_FALSE(QorUtil::VersionMatches("3", "e.x.p", "1"));
   EXPECT_EQ(capture.Text(), "");
   EXPECT_FALSE(QorUtil::VersionMatches("3", "3.x", "1"));
   EXPECT_NE(capture.Text().find("[QorUtil] Can't parse product version: 3.x"), std::string::npos);
   EXPECT_FALSE(QorUtil::VersionMatches("3", "3.0.0", "b"));
   EXPECT_NE(capture.Text().find("[QorUtil] Can't parse product build: b"), std::string::npos);
}

TEST(QorRuvoCompress, RoundTripsStateAndMatchesZlib) {
   std::string state;
   for (int i = 0; i < 500; ++i) {
      state += "<host id=\"host-" + std::to_string(i) + "\" state=\"live\"/>";
   }
   const auto* source = reinterpret_cast<const uint8_t*>(state.data());
   const uint32_t size = uint32_t(state.size());
   std::vector<uint8_t> packed(QorRuvo::CompressBound(size));
   EXPECT_EQ(packed.size(), compressBound(size));
   uint32_t packedLength = uint32_t(packed.size());
   ASSERT_EQ(QorRuvo::Compress(packed.data(), &packedLength, source, size), Z_OK);
   EXPECT_LT(packedLength, size);

   // zlib itself reads what the wrapper wrote.
   std::vector<uint8_t> oracle(size);
   uLongf oracleLength = size;
   ASSERT_EQ(uncompress(oracle.data(), &oracleLength, packed.data(), packedLength), Z_OK);
   EXPECT_EQ(oracleLength, size);

   std::vector<uint8_t> unpacked(size);
   uint32_t unpackedLength = size;
   ASSERT_EQ(QorRuvo::Uncompress(unpacked.data(), &unpackedLength, packed.data(), packedLength),
             Z_OK);
   ASSERT_EQ(unpackedLength, size);
   EXPECT_EQ(memcmp(unpacked.data(), source, size), 0);

   // A short buffer and damaged data keep zlib's result codes.
   uint32_t shortLength = size - 1;
   EXPECT_EQ(QorRuvo::Uncompress(unpacked.data(), &shortLength, packed.data(), packedLength),
             Z_BUF_ERROR);
   packed[packedLength / 2] ^= 0xff;
   packed[packedLength / 2 + 1] ^= 0xff;
   unpackedLength = size;
   EXPECT_NE(QorRuvo::Uncompress(unpacked.data(), &unpackedLength, packed.data(), packedLength),
             Z_OK);
}

TEST(QorRuvoCompress, EmptyStateRoundTrips) {
   std::vector<uint8_t> packed(QorRuvo::CompressBound(0));
   uint32_t packedLength = uint32_t(packed.size());
   ASSERT_EQ(QorRuvo::Compress(packed.data(), &packedLength, nullptr, 0), Z_OK);
   uint8_t out[1];
   uint32_t outLength = sizeof out;
   ASSERT_EQ(QorRuvo::Uncompress(out, &outLength, packed.data(), packedLength), Z_OK);
   EXPECT_EQ(outLength, 0u);
}

} // namespace
