// Two hosts' locks over one shared folder on a manual clock: a fresh lock refuses, a freed or
// stale one is taken, and a host that lost its lock never writes over the new holder's.
#include "tools/kovd-standin/VmLocks.h"
#include "testsupport/ScratchDirectory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using KovdStandin::VmLocks;
using Taken = VmLocks::Taken;

class VmLocksTest : public ::testing::Test {
protected:
   VmLocks::Timing Manual() {
      VmLocks::Timing timing;
      timing.now = [this] { return now.load(); };
      timing.renewEvery = std::chrono::milliseconds(0);
      return timing;
   }
   std::string Holder() {
      std::string holder;
      double renewedAt = 0;
      return KovdStandin::ParseVmLock(KelTest::ReadFile(path), holder, renewedAt) ? holder : "";
   }

   std::atomic<double> now{1000};
   KelTest::ScratchDirectory shared;
   const std::string path = shared / KovdStandin::kVmLockName;
   VmLocks first{"h1", Manual()};
   VmLocks second{"h2", Manual()};
   std::string holder;
};

TEST_F(VmLocksTest, AFreshLockRefusesUntilFreedAndItsHolderMayTakeItAgain) {
   ASSERT_EQ(first.Take(path, holder), Taken::kTaken);
   EXPECT_EQ(Holder(), "h1");
   EXPECT_EQ(first.Take(path, holder), Taken::kTaken);
   EXPECT_EQ(second.Take(path, holder), Taken::kHeldByOther);
   EXPECT_EQ(holder, "h1");
   // A host that does not hold the lock cannot free it.
   second.Release(path);
   EXPECT_EQ(second.Take(path, holder), Taken::kHeldByOther);
   first.Release(path);
   EXPECT_EQ(KelTest::ReadFile(path), "");
   EXPECT_EQ(second.Take(path, holder), Taken::kTaken);
   EXPECT_EQ(Holder(), "h2");
}

TEST_F(VmLocksTest, ALockNotRenewedForTenSecondsIsTakenAndItsOldHolderLetsGo) {
   ASSERT_EQ(first.Take(path, holder), Taken::kTaken);
   now = 1008;
   first.Renew();
   now = 1017.5;
   EXPECT_EQ(second.Take(path, holder), Taken::kHeldByOther) << "renewed 9.5 s ago";
   now = 1018;
   ASSERT_EQ(second.Take(path, holder), Taken::kTaken);
   // The old holder comes back: it neither renews nor frees the new holder's lock.
   first.Renew();
   first.Release(path);
   EXPECT_EQ(Holder(), "h2");
   now = 1023;
   EXPECT_EQ(first.Take(path, holder), Taken::kHeldByOther);
   EXPECT_EQ(holder, "h2");
}

TEST_F(VmLocksTest, AFileThatHoldsNoLockIsTakenAndAMissingFolderFails) {
   for (const char* text : {"h2\n", "h2 12x\n", "h2 12", "h2 nan\n", " 5\n", "h2 1\nh3 2\n"}) {
      shared.Write(KovdStandin::kVmLockName, text);
      EXPECT_EQ(first.Take(path, holder), Taken::kTaken) << text;
      first.Release(path);
   }
   EXPECT_EQ(first.Take(shared / "none/.kovd-lock", holder), Taken::kFailed);
   EXPECT_FALSE(holder.empty());
}

TEST_F(VmLocksTest, TheRenewingThreadWritesTheTimeAgain) {
   VmLocks::Timing timing = Manual();
   timing.renewEvery = std::chrono::milliseconds(5);
   VmLocks renewing("h3", timing);
   ASSERT_EQ(renewing.Take(path, holder), Taken::kTaken);
   now = 1009;
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   // Read without the hosts' flock, so a read may fall between a renewal's truncate and its
   // write: the text a read saw is checked, not a later read's.
   std::string seen;
   while ((seen = KelTest::ReadFile(path)) != "h3 1009.000\n" &&
          std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_EQ(seen, "h3 1009.000\n");
}

TEST(VmLockText, ReadsWhatIsWritten) {
   std::string holder;
   double renewedAt = 0;
   ASSERT_TRUE(KovdStandin::ParseVmLock("host 7 12.500\n", holder, renewedAt));
   EXPECT_EQ(holder, "host 7");
   EXPECT_DOUBLE_EQ(renewedAt, 12.5);
}

} // namespace
