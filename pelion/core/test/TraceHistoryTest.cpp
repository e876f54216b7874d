// Tests of the trace history table.
#include "pelion/core/TraceHistory.h"

#include "pelion/core/MutexLocker.h"
#include "pelion/core/Ref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace {

using Pelion::Ref;
using Pelion::Service::TraceHistory;

// Checks that a new trace table starts at position 0 with zeroed entries and can serve as its own
// lock, and that a capacity above the maximum is reported as std::bad_alloc.
TEST(TraceHistory, StartsZeroedWithItsOwnLock) {
   Ref<TraceHistory> history = new TraceHistory(1024);
   EXPECT_EQ(history->GetCapacity(), 1024u);
   EXPECT_EQ(history->GetNext(), 0u);
   const uint8_t* entries = history->GetEntries();
   // 1024 entries of 12 bytes each make 12288 bytes.
   EXPECT_TRUE(std::all_of(entries, entries + 12288, [](uint8_t b) { return b == 0; }));

   Pelion::System::MutexLocker locked(*history);
   EXPECT_TRUE(history->IsLockedByCurrentThread());
}

TEST(TraceHistory, OversizedTableFailsAsAnAllocation) {
   EXPECT_THROW(TraceHistory(TraceHistory::kMaxCapacity + 1), std::bad_alloc);
   EXPECT_THROW(TraceHistory(UINT32_MAX), std::bad_alloc);
}

} // namespace
