// Base64 groups and bit lists of the compatibility masks.
#include "tools/kelunpack/CompatMask.h"

#include <gtest/gtest.h>

namespace Kelunpack {
namespace {

TEST(CompatMask, DecodesGroupsByThemselves) {
   struct Case {
      const char* payload;
      std::string want;
   };
   const Case kCases[] = {
       {"AYA=", std::string("\x01\x80", 2)},
       {"Aw==", "\x03"},
       {"TWFu", "Man"},
       {"Aw==TWFu", "\x03Man"}, // a padded group in the middle ends only itself
       {"TWE", "Ma"},           // short final groups keep their whole bytes
       {"TQ", "M"},
       {"T", ""},
       {"", ""},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.payload);
      EXPECT_EQ(DecodeBase64Groups(c.payload), c.want);
   }
}

TEST(CompatMask, ListsSetBitsLowestFirst) {
   EXPECT_EQ(SetBitIndices(std::string("\x01\x80", 2)), "0,15");
   EXPECT_EQ(SetBitIndices(std::string("\x00\x00", 2)), "");
   EXPECT_EQ(SetBitIndices("\xff"), "0,1,2,3,4,5,6,7");
}

TEST(CompatMask, ExpandsEveryElementAndKeepsTheRest) {
   EXPECT_EQ(ExpandCompatMasks("<a><compatMask>Aw==</compatMask><compatMask>AAE=</compatMask></a>"),
             "<a><compatMask>0,1</compatMask><compatMask>8</compatMask></a>");
   EXPECT_EQ(ExpandCompatMasks("<a>no masks</a>"), "<a>no masks</a>");
   EXPECT_EQ(ExpandCompatMasks("<compatMask></compatMask><compatMask>A!</compatMask>"),
             "<compatMask></compatMask><compatMask>A!</compatMask>");
   EXPECT_EQ(ExpandCompatMasks("<compatMask>AAAA</compatMask>"), "<compatMask></compatMask>");
}

} // namespace
} // namespace Kelunpack
