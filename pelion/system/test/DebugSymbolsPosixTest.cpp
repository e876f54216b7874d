// Tests of the symbol prefetch.
#include "pelion/system/DebugSymbolsPosix.h"

#include <gtest/gtest.h>

namespace {

using namespace Pelion::System;

// Checks that PrefetchOnce calls the virtual Prefetch a single time and repeats its answer; the
// override counts its calls and returns false, so a negative answer must be kept too.
class CountingSymbols : public DebugSymbolsPosix {
public:
   bool Prefetch() override {
      ++calls;
      return false;
   }
   int calls = 0;
};

TEST(DebugSymbolsPosix, PrefetchRunsOnceAndKeepsItsAnswer) {
   CountingSymbols symbols;
   EXPECT_FALSE(symbols.PrefetchOnce());
   EXPECT_FALSE(symbols.PrefetchOnce());
   EXPECT_EQ(symbols.calls, 1);

   EXPECT_TRUE(DebugSymbolsPosix().Prefetch());
   EXPECT_TRUE(PrefetchDebugSymbols());
   EXPECT_TRUE(PrefetchDebugSymbols());
}

} // namespace
