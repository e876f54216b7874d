// Tests of the sample rings, histories, queries and statistics records.
#include "qor/lodar/algo/drmStats.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;
using Pelion::Ref;

// Sample times are in microseconds, while the windows and spans given to the statistics are in
// seconds.
constexpr uint64_t kSec = 1000000;

// Reads through At, so the times come out oldest first wherever the ring's start happens to be.
std::vector<uint64_t> Times(const CircularBuffer& ring) {
   std::vector<uint64_t> times;
   for (int32_t i = 0; i < ring.count; ++i) {
      times.push_back(ring.At(i).time);
   }
   return times;
}

TEST(CircularBuffer, OverwritesTheOldest) {
   CircularBuffer ring(1, 3, true);
   for (uint64_t t : {1, 2, 3, 4}) {
      ring.Push({t, 0.0f});
   }
   EXPECT_EQ(Times(ring), (std::vector<uint64_t>{2, 3, 4}));
   // The fourth push overwrote slot 0, which held time 1, so the oldest sample is now in slot 1.
   EXPECT_EQ(ring.start, 1);
   EXPECT_EQ(ring.Back().time, 4u);
   ring.PopFront();
   ring.PopBack();
   EXPECT_EQ(Times(ring), (std::vector<uint64_t>{3}));
}

TEST(DrmObjectStats, AppendReplaceDropAndGapFill) {
   Ref<DrmVmStats> stats(new DrmVmStats(1, 3600, 60));
   stats->AddSample(0, {100 * kSec, 1.0f}, false);
   // A sample with the same time as the newest replaces its value, and an older one (90 s after
   // 100 s) is dropped, so times in a history stay strictly rising.
   stats->AddSample(0, {100 * kSec, 2.0f}, false);
   stats->AddSample(0, {90 * kSec, 9.0f}, false);
   EXPECT_EQ(Times(stats->_histories[0]._ring), (std::vector<uint64_t>{100 * kSec}));
   EXPECT_EQ(stats->GetLatestSample(0), 2.0f);
   // This sample comes 150 s after the last one. The gap is filled at 60 s steps, at 160 and 220
   // s, before 250 s itself is stored.
   stats->AddSample(0, {250 * kSec, 5.0f}, true);
   EXPECT_EQ(Times(stats->_histories[0]._ring),
             (std::vector<uint64_t>{100 * kSec, 160 * kSec, 220 * kSec, 250 * kSec}));
   // Filled samples repeat the last known value, 2, and do not interpolate towards 5.
   EXPECT_EQ(stats->_histories[0]._ring.At(2).value, 2.0f);
   EXPECT_EQ(stats->_histories[0]._lastMarked, 250 * kSec);
   // Statistics 2 and 3 keep nothing.
   stats->AddSample(2, {1, 1.0f}, false);
   EXPECT_EQ(stats->_histories[2]._ring.count, 0);
   EXPECT_EQ(stats->_histories[2]._capacity, 256);
   EXPECT_EQ(stats->_histories[6]._capacity, 5);
   Ref<DrmHostStats> host(new DrmHostStats(2));
   EXPECT_EQ(host->_histories.size(), 6u);
   EXPECT_EQ(host->_histories[0]._capacity, 1);
}

TEST(DrmObjectStats, EmptyHistoriesAndZeroCapacity) {
   // A capacity of 0 keeps no samples, and the queries must then answer 0 instead of reading an
   // empty ring.
   Ref<DrmVmStats> stats(new DrmVmStats(1, 60, 0));
   stats->AddSample(0, {10, 1.0f}, false);
   EXPECT_EQ(stats->_histories[0]._ring.count, 0);
   EXPECT_EQ(stats->GetLatestSample(0), 0.0f);
   EXPECT_EQ(stats->GetSecondHighestRecent(), 0.0f);
   EXPECT_EQ(stats->GetMeanOrLatest(0, 3600), 0.0f);
   CircularBuffer ring(0, 0, true);
   ring.Push({1, 1.0f});
   EXPECT_EQ(ring.count, 0);
}

TEST(DrmObjectStats, TrimAndCollapse) {
   Ref<DrmVmStats> stats(new DrmVmStats(1, 60, 60));
   for (uint64_t t : {0, 100, 130, 150}) {
      stats->AddSample(1, {t * kSec, static_cast<float>(t)}, false);
   }
   // The newest sample is at 150 s, so those at 100, 130 and 150 s fall within its last minute.
   // They become one sample that has the earliest time, 100 s, and the latest value, 150.
   stats->CollapseLastMinute();
   EXPECT_EQ(Times(stats->_histories[1]._ring), (std::vector<uint64_t>{0, 100 * kSec}));
   EXPECT_EQ(stats->GetLatestSample(1), 150.0f);

   // Both samples are far older than the 60 s span, but with false the newest one survives.
   // Passing true lets the trim empty the history.
   EXPECT_FALSE(stats->TrimHistory(1000 * kSec, false));
   EXPECT_EQ(Times(stats->_histories[1]._ring), (std::vector<uint64_t>{100 * kSec}));
   EXPECT_TRUE(stats->TrimHistory(1000 * kSec, true));
   EXPECT_EQ(stats->_histories[1]._ring.count, 0);
}

TEST(DrmObjectStats, Queries) {
   Ref<DrmVmStats> stats(new DrmVmStats(1, 36000, 100));
   const float values[] = {10, 20, 30, 40};
   for (int i = 0; i < 4; ++i) {
      stats->AddSample(0, {(i + 1) * 60 * kSec, values[i]}, false);
   }
   int32_t count = 0;
   EXPECT_EQ(stats->GetMinimum(0, 59), 0.0f);
   // The newest sample is at 240 s. The one exactly 120 s earlier, with value 20, lies outside the
   // window, so the minimum is 30.
   EXPECT_EQ(stats->GetMinimum(0, 120), 30.0f);
   EXPECT_EQ(stats->GetMinimumAll(0), 10.0f);
   EXPECT_EQ(stats->GetMaximum(0, 3600, true, count), 40.0f);
   EXPECT_EQ(count, 4);
   float deviation = 0;
   EXPECT_EQ(stats->GetMeanAndDeviation(0, 3600, deviation, count), 25.0f);
   // The squared differences add up to 225 + 25 + 25 + 225 = 500. Dividing by 4, not by 3, gives
   // 125, whose root is 11.18.
   EXPECT_NEAR(deviation, 11.1803f, 1e-3);
   EXPECT_EQ(stats->GetDemandEstimate(0, 3600, 0.0f, count), 25.0f);
   // The estimate is the mean plus the factor times the deviation, held within the observed range.
   // 25 + 2 * 11.18 = 47.4 is cut to the maximum 40, and a factor of -5 is raised to the minimum
   // 10.
   EXPECT_EQ(stats->GetDemandEstimate(0, 3600, 2.0f, count), 40.0f);
   EXPECT_EQ(stats->GetDemandEstimate(0, 3600, -5.0f, count), 10.0f);
   EXPECT_EQ(stats->GetDemandEstimateOr(3600, 2.0f, -7.0f, 1), -7.0f);
   EXPECT_EQ(stats->GetSecondHighestRecent(), 30.0f);
   // The last-marked time limits the mean but not the minimum.
   stats->_histories[0]._lastMarked = 180 * kSec;
   // The sample at the marked time, 180 s, is itself left out, so only the one at 240 s counts.
   EXPECT_EQ(stats->GetMeanAndDeviation(0, 3600, deviation, count), 40.0f);
   EXPECT_EQ(count, 1);
   EXPECT_EQ(stats->GetMinimum(0, 3600), 10.0f);
   // The answer is -1 without enough data. One sample of statistic 10 is still too few; two give
   // their mean, (3 + 5) / 2 = 4.
   EXPECT_EQ(stats->GetRecentMean(3600), -1.0f);
   stats->AddSample(10, {0, 3.0f}, false);
   EXPECT_EQ(stats->GetRecentMean(3600), -1.0f);
   stats->AddSample(10, {60 * kSec, 5.0f}, false);
   EXPECT_EQ(stats->GetRecentMean(3600), 4.0f);
}

TEST(DrmObjectStats, StablePeriodOfAConstantHistory) {
   Ref<DrmVmStats> stats(new DrmVmStats(1, 36000, 200));
   for (int m = 1; m <= 120; ++m) {
      stats->AddSample(0, {static_cast<uint64_t>(m) * 60 * kSec, 7.0f}, false);
   }
   // 120 samples one minute apart span 119 intervals, and a constant history is stable over its
   // whole length. A single sample spans no time and gives 0.
   EXPECT_EQ(stats->GetStablePeriodEstimate(0, 300, 0.1f, 0.5f), 119.0f * 60.0f);
   Ref<DrmVmStats> one(new DrmVmStats(2, 36000, 200));
   one->AddSample(0, {kSec, 1.0f}, false);
   EXPECT_EQ(one->GetStablePeriodEstimate(0, 300, 0.1f, 0.5f), 0.0f);
}

TEST(FindPeakInWindow, FirstInWindowThenLargest) {
   CircularBuffer ring(1, 8, true);
   for (uint64_t t = 1; t <= 6; ++t) {
      ring.Push({t * 10, static_cast<float>(t % 3)});
   }
   EXPECT_FALSE(FindPeakInWindow(ring, 61, 100).has_value());
   // No sample lies in this window, yet the first one at or after its start is returned, even past
   // its end.
   EXPECT_EQ(FindPeakInWindow(ring, 25, 25)->time, 30u);
   // The samples at 30, 40 and 50 have values 0, 1 and 2. The first sample past the end, 50, still
   // takes part and wins.
   auto peak = FindPeakInWindow(ring, 30, 45);
   ASSERT_TRUE(peak.has_value());
   EXPECT_EQ(peak->time, 50u);
   EXPECT_EQ(peak->value, 2.0f);
}

TEST(DrmObjectStats, RecordsRoundTrip) {
   Ref<DrmVmStats> stats(new DrmVmStats(42, 60, 5));
   stats->_current = true;
   stats->AddSample(0, {60 * kSec, 1.5f}, true);
   stats->AddSample(0, {120 * kSec, 2.5f}, false);
   stats->SetValue(11, 1.0f);
   stats->SetValue(22, -3.25f);
   const std::string text = DumpText([&](FILE* f) { stats->Dump(f); });
   // Two nested finds cut the text after its second line end, so just the object header and the
   // first history header are compared.
   EXPECT_EQ(
       text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
       "DrmObjectStats:\t42\t11\t1\t11\t60\nRecentStatsCache\t5\t60\t60000000\t60000000\t2\t1\n");
   EXPECT_NE(text.find("DrmStat\t60000000\t1.500000\nDrmStat\t120000000\t2.500000\n"),
             std::string::npos);
   // The id, span and capacity differ from those of the dumped object, so the second dump can
   // match only if Load replaces them all.
   Ref<DrmVmStats> back(new DrmVmStats(0, 1, 1));
   TextFile file(text);
   back->Load(file);
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
   EXPECT_EQ(back->GetValue(22), -3.25f);
   EXPECT_EQ(back->GetValue(0), 2.5f);

   // A history built with true as its last argument writes times without values. No sample was
   // marked here, so the fourth number in its header is the largest 64-bit value.
   Ref<RecentStatsCache> times(new RecentStatsCache(4, 60, 0, true));
   times->_ring.Push({7, 0.0f});
   EXPECT_EQ(DumpText([&](FILE* f) { times->Dump(f); }),
             "RecentStatsCache\t4\t60\t60000000\t18446744073709551615\t1\t0\nDrmStat\t7\n");
}

} // namespace
