// A mark of work under way ends on every exit of its work and at its deadline, and nothing of
// ended work touches the work begun after it.
#include "qor/csi/kel/agentBase/UnderWay.h"

#include "qor/common/test/ManualWorkItems.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

namespace {

// The tests move time with Advance on a ManualWorkItems, so a 10 s deadline passes without a wait.
// Each counts the runs of `expired` and asks the mark or a hold what is still set. The
// ManualWorkItems is declared before the mark in each test, so it is still there when the mark's
// destructor withdraws a deadline.
constexpr uint64_t kDeadlineUs = 10'000'000;

TEST(UnderWay, EveryExitOfTheWorkEndsTheMark) {
   struct Case {
      const char* name;
      // Runs the work with its hold, and ends it the case's way.
      std::function<void(Csi::UnderWay&, Csi::UnderWay::Hold)> run;
   };
   std::optional<std::function<void()>> continuation;
   const Case cases[] = {
       {"held by a scope that returns", [](Csi::UnderWay&, Csi::UnderWay::Hold) {}},
       {"held by a scope that throws",
        [](Csi::UnderWay&, Csi::UnderWay::Hold hold) {
           try {
              // The lambda's copy goes as the exception unwinds, but `hold` lives until the run
              // returns, and the mark ends there.
              [hold] { throw std::runtime_error("refused"); }();
           } catch (const std::runtime_error&) {
           }
        }},
       {"carried by a continuation dropped unrun",
        [&](Csi::UnderWay&, Csi::UnderWay::Hold hold) {
           continuation = [hold] {};
           continuation.reset();
        }},
       {"ended by its owner on a reply",
        [&](Csi::UnderWay& mark, Csi::UnderWay::Hold hold) {
           continuation = [hold] {};
           EXPECT_TRUE(mark.End());
           // This copy belongs to work that End has already ended, so dropping it changes nothing.
           continuation.reset();
        }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CsiTest::ManualWorkItems items;
      int expired = 0;
      Csi::UnderWay mark("test work");
      Csi::UnderWay::Hold hold = mark.Begin(kDeadlineUs, [&] { ++expired; });
      ASSERT_TRUE(hold);
      // The refused Begin returns an empty Hold, whose destruction leaves the first work's mark
      // set.
      EXPECT_FALSE(mark.Begin(kDeadlineUs)) << "a second begin while under way";
      // Moved in, because a copy left in this test would keep the mark set after the run.
      c.run(mark, std::move(hold));
      EXPECT_FALSE(mark.IsUnderWay());
      EXPECT_EQ(items.Pending(), 0) << "the deadline is withdrawn";
      items.Advance(2 * kDeadlineUs);
      EXPECT_EQ(expired, 0);
   }
}

TEST(UnderWay, ADeadlineEndsSilentWorkOnceAndItsLateEndLeavesTheNextWorkAlone) {
   CsiTest::ManualWorkItems items;
   int expired = 0;
   Csi::UnderWay mark("silent reply");
   Csi::UnderWay::Hold late = mark.Begin(kDeadlineUs, [&] { ++expired; });
   // One microsecond short of the deadline the work still stands; the next step ends it.
   items.Advance(kDeadlineUs - 1);
   EXPECT_TRUE(mark.IsUnderWay());
   EXPECT_EQ(expired, 0);
   items.Advance(1);
   EXPECT_EQ(expired, 1);
   EXPECT_FALSE(mark.IsUnderWay());
   EXPECT_FALSE(late);

   Csi::UnderWay::Hold next = mark.Begin(kDeadlineUs, [&] { ++expired; });
   ASSERT_TRUE(next);
   // A late end can come as an explicit End or as the last copy going. Both carry the first
   // generation, so the second work keeps its mark.
   late.End();
   late = Csi::UnderWay::Hold();
   EXPECT_TRUE(mark.IsUnderWay()) << "the silent work's end came after its deadline";
   items.Advance(kDeadlineUs);
   // One run from each of the two works.
   EXPECT_EQ(expired, 2);
}

TEST(UnderWay, AMarkGoneFirstLeavesItsHoldsAndDeadlineHarmless) {
   CsiTest::ManualWorkItems items;
   int expired = 0;
   Csi::UnderWay::Hold hold;
   {
      Csi::UnderWay mark("owner destroyed");
      hold = mark.Begin(kDeadlineUs, [&] { ++expired; });
   }
   // The State went with the mark, so the hold's weak pointer no longer locks and End has nothing
   // to act on.
   EXPECT_FALSE(hold);
   hold.End();
   items.Advance(2 * kDeadlineUs);
   EXPECT_EQ(expired, 0);
}

} // namespace
