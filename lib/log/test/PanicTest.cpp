// Death tests of Panic and the invariant checks.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "lib/log/panic.h"

namespace {

// Runs fatal calls in a child process and checks that it dies by SIGABRT with exactly the expected
// text on standard error. The threadsafe style set in SetUp makes the child run the test binary
// afresh instead of carrying on from a bare fork, which matters once other threads exist.
class PanicTest : public ::testing::Test {
protected:
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const auto kAborted = testing::KilledBySignal(SIGABRT);

TEST_F(PanicTest, WritesTheFormattedTextAndAborts) {
   EXPECT_EXIT(Panic("broken %s %d\n", "invariant", 42), kAborted, "^broken invariant 42\n$");
   EXPECT_EXIT(PelionPanic("second %s\n", "name"), kAborted, "^second name\n$");
   // No newline is added to a text that lacks one.
   EXPECT_EXIT(Panic("100%% sure"), kAborted, "^100% sure$");
}

TEST_F(PanicTest, BothNamesAreOneEntry) {
   EXPECT_EQ(reinterpret_cast<void*>(&Panic), reinterpret_cast<void*>(&PelionPanic));
}

TEST_F(PanicTest, LongTextIsCutAtAWholeUtf8Sequence) {
   // 1 + 3 * 1364 = 4093 bytes fit in 4095; the next character would not.
   std::string text = "a";
   for (int i = 0; i < 1400; i++) {
      text += "\xE2\x82\xAC";
   }
   EXPECT_EXIT(Panic("%s", text.c_str()), kAborted, "^a(\xE2\x82\xAC){1364}$");
}

TEST_F(PanicTest, ChecksNameTheirSourceLine) {
   // The line number is matched as digits only, so edits to this source do not break the test.
   EXPECT_EXIT(VERIFY(1 + 1 == 3), kAborted, "^VERIFY .*PanicTest\\.cpp:[0-9]+\n$");
   EXPECT_EXIT(NOT_REACHED(), kAborted, "^NOT_REACHED .*PanicTest\\.cpp:[0-9]+\n$");
   EXPECT_EXIT(NOT_IMPLEMENTED(), kAborted, "^NOT_IMPLEMENTED .*PanicTest\\.cpp:[0-9]+\n$");
   EXPECT_EXIT(PANIC(), kAborted, "^PANIC .*PanicTest\\.cpp:[0-9]+\n$");
   // A condition that holds must let the process go on.
   VERIFY(1 + 1 == 2);
}

} // namespace
