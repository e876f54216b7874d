#include <gtest/gtest.h>

#include <iconv.h>
#include <string>
#include <vector>

#include "lib/misc/convertUtf.h"

namespace {

struct Result {
   ConversionResult status;
   std::string out;
   size_t consumed;
};

Result Convert(const std::vector<uint32_t>& in, size_t room, bool lenient) {
   std::vector<uint8_t> buffer(room);
   const uint32_t* src = in.data();
   uint8_t* dst = buffer.data();
   ConversionResult status =
       ConvertUtf32ToUtf8(&src, in.data() + in.size(), &dst, buffer.data() + room, lenient);
   return {status, std::string(reinterpret_cast<char*>(buffer.data()), dst - buffer.data()),
           static_cast<size_t>(src - in.data())};
}

// glibc's converter as the reference for valid code points.
std::string Iconv(const std::vector<uint32_t>& in) {
   iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
   std::string out(in.size() * 4, '\0');
   char* src = reinterpret_cast<char*>(const_cast<uint32_t*>(in.data()));
   size_t srcLeft = in.size() * 4;
   char* dst = out.data();
   size_t dstLeft = out.size();
   iconv(cd, &src, &srcLeft, &dst, &dstLeft);
   iconv_close(cd);
   out.resize(out.size() - dstLeft);
   return out;
}

} // namespace

TEST(ConvertUtf32ToUtf8, EncodesLikeTheSystemConverter) {
   const std::vector<uint32_t> in = {0x41, 0x7F,    0x80,    0x7FF,    0x800, 0xFFFF,
                                     0xE9, 0x10000, 0x1F600, 0x10FFFF, 0};
   Result r = Convert(in, 64, false);
   EXPECT_EQ(r.status, conversionOK);
   EXPECT_EQ(r.out, Iconv(in));
   EXPECT_EQ(r.consumed, in.size());
}

TEST(ConvertUtf32ToUtf8, SurrogatesFailUnlessLenient) {
   Result strict = Convert({0x41, 0xD800, 0x42}, 16, false);
   EXPECT_EQ(strict.status, sourceIllegal);
   EXPECT_EQ(strict.out, "A");
   EXPECT_EQ(strict.consumed, 1u);

   Result lenient = Convert({0x41, 0xD800, 0x42}, 16, true);
   EXPECT_EQ(lenient.status, conversionOK);
   EXPECT_EQ(lenient.out, "A\xED\xA0\x80"
                          "B");
}

TEST(ConvertUtf32ToUtf8, OutOfRangeBecomesReplacementAndGoesOn) {
   Result r = Convert({0x110000, 0x41}, 16, false);
   EXPECT_EQ(r.status, sourceIllegal);
   EXPECT_EQ(r.out, "\xEF\xBF\xBD"
                    "A");
   EXPECT_EQ(r.consumed, 2u);
}

TEST(ConvertUtf32ToUtf8, StopsBeforeACodePointThatDoesNotFit) {
   Result r = Convert({0x41, 0x20AC}, 3, false);
   EXPECT_EQ(r.status, targetExhausted);
   EXPECT_EQ(r.out, "A");
   EXPECT_EQ(r.consumed, 1u);
}
