// Tests of the statistics builder: composed names, levels, factories, dump and reset.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"

#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;

// Drives a statistics builder through its path, its samples and its reset. Names pushed on the
// current level form the path, and a sample's name is appended to that path to find or make its
// accumulator. A factory passed with a sample decides the class only when the name is new. Pushes
// and pops are paired by the caller, for names as for levels.
Factory<LwMeterAccumulator> meterFactory;
Factory<LwCounter> counterFactory;

// Works for counters and meters alike because both report their total first; at() throws if
// nothing was reported.
int64_t TotalOf(LwAccumulator* accumulator) {
   LwValues values;
   accumulator->GetValues(values);
   return values.at(0).second.value;
}

TEST(LwStatsBuilder, ComposesNamesFromTheTopLevel) {
   LwStatsBuilderImpl builder;
   EXPECT_EQ(builder.GetPath(), "/");
   builder.PushName("A");
   builder.PushNameValue("Id", "7");
   EXPECT_EQ(builder.GetPath(), "/A/Id='7'/");

   // Without a factory the new accumulator is a counter.
   LwAccumulator* queueSize = builder.AddSample("QueueSize", 3);
   EXPECT_NE(dynamic_cast<LwCounter*>(queueSize), nullptr);
   EXPECT_EQ(queueSize->GetName(), "/A/Id='7'/QueueSize");
   LwValues values;
   queueSize->GetValues(values);
   ASSERT_EQ(values.size(), 1u);
   EXPECT_EQ(values[0].first->GetName(), "/A/Id='7'/QueueSize/total");
   EXPECT_EQ(values[0].second.value, 3);

   // A new level starts from an empty path and hides the names below it until it is popped.
   builder.PushLevel();
   EXPECT_EQ(builder.GetPath(), "/");
   EXPECT_EQ(builder.AddSample("x", 1)->GetName(), "/x");
   builder.PopLevel();
   EXPECT_EQ(builder.GetPath(), "/A/Id='7'/");
   // The same name reaches the same accumulator.
   EXPECT_EQ(builder.AddSample("QueueSize", 4), queueSize);
   EXPECT_EQ(TotalOf(queueSize), 7);

   builder.PopName();
   EXPECT_EQ(builder.GetPath(), "/A/");
   builder.PopName();
   EXPECT_EQ(builder.GetPath(), "/");
}

TEST(LwStatsBuilder, GrowsPastItsPreparedComponentsAndLevels) {
   LwStatsBuilderImpl builder;
   std::string want = "/";
   // Six components of 100 letters, each with its slash, make a path of 1 + 6 * 101 = 607
   // characters.
   for (int i = 0; i < 6; ++i) {
      builder.PushName(std::string(100, static_cast<char>('a' + i)));
      want += std::string(100, static_cast<char>('a' + i)) + "/";
   }
   EXPECT_EQ(builder.GetPath(), want);
   for (int i = 0; i < 6; ++i) {
      builder.PushLevel();
      builder.PushName("L" + std::to_string(i));
   }
   EXPECT_EQ(builder.GetPath(), "/L5/");
   // Popping a level drops the name pushed on it too, so no PopName is needed here.
   for (int i = 0; i < 6; ++i) {
      builder.PopLevel();
   }
   EXPECT_EQ(builder.GetPath(), want);
   // A popped component's storage is reused empty.
   builder.PopName();
   builder.PushName("z");
   // The last component took 101 characters, 100 letters and a slash. Removing them leaves 506,
   // and "z/" must follow with none of the old letters.
   EXPECT_EQ(builder.GetPath(), want.substr(0, want.size() - 101) + "z/");
}

TEST(LwStatsBuilder, KeepsTheClassOfTheFirstAccumulatorOfAName) {
   LwStatsBuilderImpl builder;
   LwAccumulator* counter = builder.AddSample("n", 2);
   // The name already belongs to a counter, so the meter factory is ignored and the total becomes
   // 2 + 5 = 7.
   EXPECT_EQ(builder.AddSample("n", 5, meterFactory), counter);
   EXPECT_EQ(TotalOf(counter), 7);

   Ref<LwMeterAccumulator> meter = new LwMeterAccumulator();
   meter->Add(1);
   EXPECT_THROW(builder.AddAccumulator("n", meter.Get(), meterFactory), TypeMismatchException);
   EXPECT_EQ(TotalOf(counter), 7);

   // The passed meter is merged into one the builder makes itself. Adding it twice therefore gives
   // 2 samples there, while the caller's meter keeps its 1.
   LwAccumulator* merged = builder.AddAccumulator("m", meter.Get(), meterFactory);
   EXPECT_EQ(builder.AddAccumulator("m", meter.Get(), meterFactory), merged);
   auto* mergedMeter = dynamic_cast<LwMeterAccumulator*>(merged);
   ASSERT_NE(mergedMeter, nullptr);
   EXPECT_NE(merged, meter.Get());
   EXPECT_EQ(mergedMeter->GetNumSamples(), 2);
   EXPECT_EQ(meter->GetNumSamples(), 1);
}

TEST(LwStatsBuilder, DumpsOneLinePerValue) {
   LwStatsBuilderImpl builder;
   builder.AddSample("c", 2);
   Ref<StringWriter> text = NewStringWriter();
   builder.Dump(*text);
   EXPECT_EQ(text->GetString(), "/c/total 2\n");

   builder.Reset();
   builder.AddSample("m", 4, meterFactory);
   // Resetting the builder does not touch the writer, which still holds the first dump.
   text->Clear();
   builder.Dump(*text);
   EXPECT_EQ(text->GetString(), "/m/total 4\n/m/numSamples 1\n/m/min 4\n/m/max 4\n/m/mean 4\n");
}

TEST(LwStatsBuilder, ResetForgetsNamesLevelsAndAccumulators) {
   LwStatsBuilderImpl builder;
   builder.PushName("A");
   builder.PushLevel();
   builder.PushName("B");
   LwAccumulator* before = builder.AddSample("n", 1, counterFactory);
   // This reference keeps the old accumulator alive after the reset. Otherwise its address could
   // be given to the new one and the pointer comparison below would prove nothing.
   Ref<LwAccumulator> kept(before);
   builder.Reset();
   EXPECT_EQ(builder.GetPath(), "/");
   EXPECT_TRUE(builder.GetAccumulators().empty());
   // The released accumulator is not reused.
   LwAccumulator* after = builder.AddSample("B/n", 1);
   EXPECT_NE(after, before);
   EXPECT_EQ(TotalOf(after), 1);
   builder.PushName("C");
   EXPECT_EQ(builder.GetPath(), "/C/");
}

} // namespace
