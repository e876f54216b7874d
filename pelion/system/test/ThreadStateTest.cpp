// Tests of the per-thread activity record and its registration.
#include <gtest/gtest.h>

#include "pelion/core/Ref.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/ThreadState.h"
#include "pelion/system/ThreadStateRegistry.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Each test runs on a thread of its own, so it starts with a new record.
void OnFreshThread(const std::function<void(ThreadState&)>& test) {
   // GetCurrent is evaluated inside the new thread, so the reference handed to the test is that
   // thread's own record. The join keeps the call from returning until the test is done, which is
   // what makes capturing by reference sound here.
   std::thread([&] { test(*ThreadState::GetCurrent()); }).join();
}

// Fills every slot, pushes once more, then pops the extra one. A push returns the slot it took,
// and kMaxActivities when none was free; that value is handed back to the pop like a slot number.
TEST(ThreadState, SixteenSlotsThenOverflow) {
   OnFreshThread([](ThreadState& state) {
      for (int32_t i = 0; i < ThreadState::kMaxActivities; ++i) {
         EXPECT_EQ(PushThreadActivity(std::to_string(i).c_str()), i);
      }
      uint32_t before = state.GetWriteStart();
      EXPECT_EQ(PushThreadActivity("too many"), ThreadState::kMaxActivities);
      EXPECT_EQ(state.GetOverflowCount(), 1);
      // A push that finds no slot still counts as one write: the start count moves by one and the
      // end count has caught up by the time the call returns.
      EXPECT_EQ(state.GetWriteStart(), before + 1);
      EXPECT_EQ(state.GetWriteEnd(), state.GetWriteStart());
      for (int32_t i = 0; i < ThreadState::kMaxActivities; ++i) {
         EXPECT_EQ(state.GetActivity(i).text, std::to_string(i));
         // Sequences start at 1, so slot 0 holds 1 and slot 15 holds 16. Zero is left to mean a
         // free slot.
         EXPECT_EQ(state.GetActivity(i).sequence.load(), static_cast<uint32_t>(i + 1));
      }

      // Popping the overflow value only lowers the overflow count; the activity in the last slot
      // must stay.
      PopThreadActivity(ThreadState::kMaxActivities);
      EXPECT_EQ(state.GetOverflowCount(), 0);
      EXPECT_EQ(state.GetActivity(15).sequence.load(), 16u);
      EXPECT_EQ(state.GetWriteEnd(), state.GetWriteStart());
   });
}

TEST(ThreadState, SmallestFreeSlotComesBackWithANewerSequence) {
   OnFreshThread([](ThreadState& state) {
      EXPECT_EQ(PushThreadActivity("a"), 0);
      EXPECT_EQ(PushThreadActivity("b"), 1);
      PopThreadActivity(0);
      EXPECT_EQ(state.GetActivity(0).sequence.load(), 0u);
      EXPECT_EQ(PushThreadActivity("c"), 0);
      // "a" and "b" took sequences 1 and 2, so "c" must get more than 2 although it sits in the
      // lower slot. Push order is therefore told by sequence, not by slot index.
      EXPECT_GT(state.GetActivity(0).sequence.load(), state.GetActivity(1).sequence.load());
      EXPECT_STREQ(state.GetActivity(0).text, "c");

      // Once every slot is free again, numbering starts over.
      PopThreadActivity(0);
      PopThreadActivity(1);
      EXPECT_EQ(PushThreadActivity("d"), 0);
      EXPECT_EQ(state.GetActivity(0).sequence.load(), 1u);
   });
}

TEST(ThreadState, LongTextIsCutAndStrangeSlotsAreIgnored) {
   OnFreshThread([](ThreadState& state) {
      std::string text(300, 'x');
      int32_t slot = PushThreadActivity(text.c_str());
      // Of the 300 characters, the first 255 are kept.
      EXPECT_EQ(std::string(state.GetActivity(slot).text), text.substr(0, 255));

      uint32_t before = state.GetWriteStart();
      // kMaxActivities itself is a valid argument, the overflow value, so the first strange number
      // above the range is one more. An unchanged write start shows that neither call began a
      // write.
      PopThreadActivity(-1);
      PopThreadActivity(ThreadState::kMaxActivities + 1);
      EXPECT_EQ(state.GetWriteStart(), before);
      EXPECT_NE(state.GetActivity(slot).sequence.load(), 0u);
   });
}

// The registry keeps what was registered for a thread id, live or expired.
std::vector<Ref<WeakLink>> LiveLinksOf(ThreadId thread) {
   std::vector<Ref<WeakLink>> live;
   for (const auto& [id, link] : ThreadStateRegistry::Get().GetEntries()) {
      if (id == thread && !link->IsExpired()) {
         live.push_back(link);
      }
   }
   return live;
}

// Starts its thread directly because OnFreshThread calls GetCurrent before the test body, and the
// record would then exist before the first check.
TEST(ThreadState, FirstUseRegistersTheRecordOnceUntilItsThreadEnds) {
   std::vector<Ref<WeakLink>> links;
   ThreadState* record = nullptr;
   std::thread([&] {
      ThreadId self = GetCurrentThreadId();
      EXPECT_TRUE(LiveLinksOf(self).empty());
      PushThreadActivity("first");
      PushThreadActivity("second");
      record = ThreadState::GetCurrent();
      links = LiveLinksOf(self);
      // A failed ASSERT leaves only this lambda, so the size is checked again after the join
      // before links[0] is used.
      ASSERT_EQ(links.size(), 1u);
      EXPECT_TRUE(record->IsLinkedTo(links[0].Get()));
      // This strong reference ends with the lambda. Held outside, it would keep the record alive
      // past its thread and the link would not expire.
      Ref<Object> locked;
      EXPECT_TRUE(links[0]->Lock(locked));
      EXPECT_EQ(locked.Get(), static_cast<Object*>(record));
   }).join();
   ASSERT_EQ(links.size(), 1u);
   // The links vector keeps the link object alive, not the record, so from here on the record
   // pointer must not be dereferenced.
   EXPECT_TRUE(links[0]->IsExpired());
}

} // namespace
