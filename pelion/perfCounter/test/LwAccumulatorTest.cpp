// Tests of the light-weight counter and meter: sampling, merging and their published values.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;

// Checks a meter by its five figures, always written in the order total, count, minimum, maximum,
// mean. MeterOf builds a meter from a list of samples, StateOf reads it back and ExpectState
// compares the two field by field. The adding and merging tests run tables of cases through these
// helpers. The remaining tests cover merges between different classes and the name and value pairs
// an accumulator gives out.
struct MeterState {
   int64_t total, numSamples, min, max, mean;
};

MeterState StateOf(const LwMeterAccumulator& meter) {
   return {meter.GetTotal(), meter.GetNumSamples(), meter.GetMin(), meter.GetMax(),
           meter.GetMean()};
}

// Failures are reported at these lines and not at the caller's, so table-driven callers set a
// SCOPED_TRACE first to show which case failed.
void ExpectState(const LwMeterAccumulator& meter, const MeterState& want) {
   MeterState got = StateOf(meter);
   EXPECT_EQ(got.total, want.total);
   EXPECT_EQ(got.numSamples, want.numSamples);
   EXPECT_EQ(got.min, want.min);
   EXPECT_EQ(got.max, want.max);
   EXPECT_EQ(got.mean, want.mean);
}

Ref<LwMeterAccumulator> MeterOf(const std::vector<int64_t>& samples) {
   Ref<LwMeterAccumulator> meter = new LwMeterAccumulator();
   for (int64_t sample : samples) {
      meter->Add(sample);
   }
   return meter;
}

TEST(LwMeterAccumulator, KeepsSumCountExtremesAndTruncatedMean) {
   struct Case {
      std::vector<int64_t> samples;
      MeterState want;
   };
   // The mean truncates toward zero: -3 and -4 sum to -7, and -7 / 2 gives -3, not -4. Without
   // samples it is 0, so the division by a zero count must be avoided.
   const Case cases[] = {
       {{}, {0, 0, 0, 0, 0}},           {{7}, {7, 1, 7, 7, 7}},    {{5, 1, 9}, {15, 3, 1, 9, 5}},
       {{-3, -4}, {-7, 2, -4, -3, -3}}, {{2, 3}, {5, 2, 2, 3, 2}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.samples));
      ExpectState(*MeterOf(c.samples), c.want);
   }
}

TEST(LwMeterAccumulator, MergesAnotherMeter) {
   struct Case {
      const char* what;
      std::vector<int64_t> into;
      std::vector<int64_t> other;
      MeterState want;
   };
   // A fresh meter takes over the other's extremes: comparing with its initial zeros would leave
   // minimum 0 after merging 5 and 8, and maximum 0 after merging -5.
   const Case cases[] = {
       {"into samples", {4, 6}, {5}, {15, 3, 4, 6, 5}},
       {"new extremes", {4, 6}, {1, 9}, {20, 4, 1, 9, 5}},
       {"into a fresh meter", {}, {5, 8}, {13, 2, 5, 8, 6}},
       {"negative into fresh", {}, {-5}, {-5, 1, -5, -5, -5}},
       // An empty meter's zeros are no minimum or maximum.
       {"an empty meter", {4, 6}, {}, {10, 2, 4, 6, 5}},
       {"empty into empty", {}, {}, {0, 0, 0, 0, 0}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Ref<LwMeterAccumulator> meter = MeterOf(c.into);
      // The temporary meter lives until the end of this statement, so the raw pointer stays valid
      // throughout the merge.
      meter->Merge(MeterOf(c.other).Get());
      ExpectState(*meter, c.want);
   }
}

TEST(LwAccumulator, MergeRefusesAnotherClassAndKeepsItsValues) {
   Ref<LwCounter> counter = new LwCounter();
   counter->Add(2);
   Ref<LwMeterAccumulator> meter = MeterOf({3});
   // Caught by hand because EXPECT_THROW would not give access to the message.
   try {
      counter->Merge(meter.Get());
      ADD_FAILURE() << "merged a meter into a counter";
   } catch (const TypeMismatchException& e) {
      const std::string text = e.what();
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(text.rfind("Type Mismatch: expected: ", 0), 0u) << text;
      EXPECT_NE(text.find("LwCounter"), std::string::npos) << text;
      EXPECT_NE(text.find(", found: "), std::string::npos) << text;
      EXPECT_NE(text.find("LwMeterAccumulator"), std::string::npos) << text;
   }
   // The class must be checked before anything is added: a partial merge would show here as 5.
   EXPECT_EQ(counter->GetTotal(), 2);
   EXPECT_THROW(meter->Merge(counter.Get()), TypeMismatchException);
   ExpectState(*meter, {3, 1, 3, 3, 3});
}

TEST(LwAccumulator, PublishesNamedValuesInOrder) {
   Ref<LwCounter> counter = new LwCounter();
   counter->SetName("/c");
   counter->Add(2);
   counter->Add(-5);
   Ref<LwCounter> other = new LwCounter();
   other->Add(4);
   // 2 - 5 + 4 = 1, the total expected below.
   counter->Merge(other.Get());

   Ref<LwMeterAccumulator> meter = MeterOf({5, 1, 9});
   std::string name = "/m";
   meter->TakeName(name);
   EXPECT_EQ(meter->GetName(), "/m");
   EXPECT_TRUE(name.empty());

   LwValues values;
   // GetValues appends, so one vector collects the counter's single value followed by the meter's
   // five.
   counter->GetValues(values);
   meter->GetValues(values);
   const std::vector<std::pair<std::string, int64_t>> want = {
       {"/c/total", 1}, {"/m/total", 15}, {"/m/numSamples", 3},
       {"/m/min", 1},   {"/m/max", 9},    {"/m/mean", 5},
   };
   ASSERT_EQ(values.size(), want.size());
   for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].first);
      EXPECT_EQ(values[i].first->GetName(), want[i].first);
      EXPECT_EQ(values[i].first->GetKind(), 0u);
      EXPECT_TRUE(values[i].second.isSet);
      EXPECT_EQ(values[i].second.value, want[i].second);
   }
}

} // namespace
