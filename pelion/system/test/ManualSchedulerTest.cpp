// The manual scheduler: half an hour of timers stepped through in order, in no real time.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualScheduler.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

// Steps a scheduler by hand and checks which items ran, in what order and at what clock time. The
// first test notes timed runs as a name and the whole seconds since the start, then moves the
// clock to 59, 300 and 1800 seconds. The second checks that refused calls throw and leave nothing
// pending.
constexpr int64_t kSecondUs = 1000 * 1000;

TEST(ManualScheduler, RunsDueItemsInTimeOrderAtTheirOwnTime) {
   ManualClock clock;
   Ref<ManualScheduler> scheduler = new ManualScheduler(clock);
   const uint64_t start = clock.Now();
   const auto realStart = std::chrono::steady_clock::now();
   std::vector<std::string> ran;
   auto record = [&](const std::string& name) {
      return [&, name](ScheduledItem*) {
         ran.push_back(name + "@" + std::to_string((clock.Now() - start) / kSecondUs));
      };
   };
   Ref<ScheduledItem> disable, retry, cancelled, heartbeat;
   scheduler->ScheduleWork(record("disable"), 300 * kSecondUs, disable);
   scheduler->ScheduleWork(record("retry"), 60 * kSecondUs, retry);
   scheduler->ScheduleWork(record("cancelled"), 10 * kSecondUs, cancelled);
   scheduler->QueueWork([&] { ran.push_back("queued"); });
   // An item that schedules its successor: a heartbeat every 100 seconds.
   ScheduledCallback beat = [&](ScheduledItem*) {
      ran.push_back("beat@" + std::to_string((clock.Now() - start) / kSecondUs));
      // Assigning heartbeat drops the test's reference to the item that is running now. Advance
      // holds its own reference, so the item outlives its callback.
      scheduler->ScheduleWork(beat, 100 * kSecondUs, heartbeat);
   };
   scheduler->ScheduleWork(beat, 100 * kSecondUs, heartbeat);
   EXPECT_TRUE(cancelled->Cancel());
   EXPECT_FALSE(cancelled->Cancel());

   // The cancelled item, due at 10 s, leaves the queue in this step but is not counted; the 1 is
   // the queued item.
   EXPECT_EQ(scheduler->Advance(59 * kSecondUs), 1);
   // From 59 s to 300 s: retry at 60, beats at 100, 200 and 300, and disable at 300 make 5.
   // Disable was scheduled before the beat at 200 made its successor, so it goes first at 300.
   EXPECT_EQ(scheduler->Advance(241 * kSecondUs), 5);
   EXPECT_EQ(ran, (std::vector<std::string>{"queued", "retry@60", "beat@100", "beat@200",
                                            "disable@300", "beat@300"}));
   EXPECT_EQ(clock.Now() - start, static_cast<uint64_t>(300 * kSecondUs));
   // What already ran cannot be cancelled; the next beat is still pending.
   EXPECT_FALSE(retry->Cancel());
   EXPECT_EQ(scheduler->Pending(), 1);
   // The beats at 400, 500 and so on up to 1800 s.
   EXPECT_EQ(scheduler->Advance(1500 * kSecondUs), 15);
   EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

TEST(ManualScheduler, RefusesANegativeDelayAndThePoolsOwnItems) {
   ManualClock clock;
   Ref<ManualScheduler> scheduler = new ManualScheduler(clock);
   Ref<ScheduledItem> item;
   EXPECT_THROW(scheduler->ScheduleWork([](ScheduledItem*) {}, -1, item), InvalidArgumentException);
   WorkItem* made = nullptr;
   EXPECT_THROW(scheduler->CreateItem(made), NotSupportedException);
   EXPECT_EQ(scheduler->Pending(), 0);
}

} // namespace
