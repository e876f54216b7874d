// The product-state record: set once, defaults before, and the kept build-number text.
#include "lib/productState/productState.h"

#include "testsupport/BaseLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The record is process-wide and set once, so each case runs in a child of its own.
TEST(ProductStateDeathTest, DefaultsUntilSetThenKeepsTheFirstValues) {
   // The child reports through its exit code alone, so every check is folded into one flag. The
   // defaults are read before the first set, as they cannot be seen afterwards. Product 0x6
   // contains bit 0x2 but not 0x1, so the last mask check would fail if a later set had replaced
   // it. Two ignored calls must leave exactly two warnings.
   EXPECT_EXIT(
       {
          bool ok = std::strcmp(ProductState_GetName(), "Zembla Brell") == 0 &&
                    ProductState_GetProduct() == 0 && !ProductState_IsProduct(~0u) &&
                    ProductState_GetBuildNumber() == PRODUCT_BUILD_NUMBER;
          KelTest::BaseLogCapture log;
          ProductState_Set(0x6, "kel", "2.0", 42);
          ProductState_Set(0x1, "other", "3.0", 7);
          ProductState_Set(0x1, "other", "3.0", 7);
          ok = ok && std::strcmp(ProductState_GetName(), "kel") == 0 &&
               std::strcmp(ProductState_GetVersion(), "2.0") == 0 &&
               ProductState_GetBuildNumber() == 42 && ProductState_IsProduct(0x2) &&
               !ProductState_IsProduct(0x1) &&
               log.Take("Ignoring subsequent product state set\n").size() == 2 &&
               std::strcmp(ProductState_GetBuildNumberString(), "build-00042") == 0 &&
               std::strcmp(ProductState_GetCompilationOption(), "Release") == 0;
          _exit(ok ? 0 : 1);
       },
       ::testing::ExitedWithCode(0), "");
}

// Two children are needed, since one process accepts only one identity. The first sets a number of
// more than five digits, which must appear in full and not be cut to the padded width.
TEST(ProductStateDeathTest, BuildNumberTextIsKeptFromTheFirstCall) {
   EXPECT_EXIT(
       {
          ProductState_Set(0, "kel", "2.0", 1234567);
          bool ok = std::strcmp(ProductState_GetBuildNumberString(), "build-1234567") == 0;
          _exit(ok ? 0 : 1);
       },
       ::testing::ExitedWithCode(0), "");
   // Here the text is asked for before the identity is set, which fixes it at "build-00001" from
   // the built-in number 1. Setting 99 afterwards must not turn it into "build-00099". The first
   // answer is held as a string copy, so the comparison would notice a change made in place.
   EXPECT_EXIT(
       {
          std::string before = ProductState_GetBuildNumberString();
          ProductState_Set(0, "kel", "2.0", 99);
          bool ok = before == ProductState_GetBuildNumberString();
          _exit(ok ? 0 : 1);
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
