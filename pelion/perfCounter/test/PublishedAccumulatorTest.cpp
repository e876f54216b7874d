// Tests of published accumulators and their map: publishing, merging builders, removal.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/PublishedAccumulator.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/perfCounter/RegistryImpl.h"
#include "pelion/perfCounter/test/PerfCounterTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;
using namespace Pelion::PerfCounter::Testing;

// Tests accumulators that publish their values as counters in a registry, alone and through the
// map that keeps one per name. The fixture supplies a registry and a map bound to it, and checks
// mostly read values back through registry queries, as a consumer would. Thread-local builders are
// represented by local ones that are merged into the map directly. The last test samples and
// queries one accumulator from several threads at once.
Factory<LwCounter> counterFactory;
Factory<LwMeterAccumulator> meterFactory;

// TearDown reaches only what the map holds, so a test that publishes an accumulator of its own
// must unpublish it itself.
class PublishedAccumulatorTest : public ::testing::Test {
protected:
   // A published accumulator and the registry hold each other until it is unpublished.
   void TearDown() override { map->UnpublishAll(); }

   // Runs a fresh query on each call, so it sees the current registrations. An unregistered name
   // reads as unset and fails the test here instead of passing for a real 0.
   int64_t Value(const std::string& name) {
      CounterValue value = ReadCounter(*registry, name);
      EXPECT_TRUE(value.isSet) << name;
      return value.value;
   }

   Ref<RegistryImpl> registry = new RegistryImpl();
   // Declared after the registry because members are initialised in order and this one needs the
   // registry's pointer.
   Ref<PublishedAccumulatorMap> map = new PublishedAccumulatorMap(registry.Get());
};

TEST_F(PublishedAccumulatorTest, PublishesTheValuesItReports) {
   Ref<LwMeterAccumulator> meter = new LwMeterAccumulator();
   meter->SetName("/m");
   Ref<PublishedAccumulator> published = new PublishedAccumulator(meter.Get());
   EXPECT_EQ(published->GetName(), "/m");
   published->Add(4);
   EXPECT_FALSE(published->IsPublished());

   published->Publish(registry.Get());
   EXPECT_TRUE(published->IsPublished());
   // The listing is in name order, unlike the meter's own order, which begins with the total.
   EXPECT_EQ(ListAll(*registry), (std::vector<std::string>{"/m/max", "/m/mean", "/m/min",
                                                           "/m/numSamples", "/m/total"}));
   published->Add(8);
   // The sample added before publishing counts too: 4 + 8 = 12, and 12 / 2 samples gives the mean
   // 6.
   EXPECT_EQ(Value("/m/total"), 12);
   EXPECT_EQ(Value("/m/mean"), 6);
   // Publishing and unpublishing must alternate; repeating either one throws.
   EXPECT_THROW(published->Publish(registry.Get()), InvalidStateException);

   published->Unpublish();
   EXPECT_FALSE(published->IsPublished());
   EXPECT_TRUE(ListAll(*registry).empty());
   EXPECT_THROW(published->Unpublish(), InvalidStateException);
}

TEST_F(PublishedAccumulatorTest, ReportsUnsetForANameItDoesNotHave) {
   Ref<LwCounter> counter = new LwCounter();
   counter->SetName("/c");
   Ref<PublishedAccumulator> published = new PublishedAccumulator(counter.Get());
   std::vector<CounterValue> values;
   // The Metadata objects are made here and were never registered, so the accumulator has to match
   // by name, not identity. Each requested counter gets one result at its own position, even when
   // the name is unknown, because callers pair the two lists by index.
   published->GetValues(MakeCounters({"/other", "/c/total"}), values);
   ASSERT_EQ(values.size(), 2u);
   EXPECT_FALSE(values[0].isSet);
   EXPECT_TRUE(values[1].isSet);
   EXPECT_EQ(values[1].value, 0);
}

TEST_F(PublishedAccumulatorTest, GetOrCreatePublishesOncePerName) {
   PublishedAccumulator* first = map->GetOrCreate("/g", counterFactory);
   // The second factory is not used: the name keeps its counter, which is why the listing below
   // shows a total and no meter values.
   EXPECT_EQ(map->GetOrCreate("/g", meterFactory), first);
   EXPECT_TRUE(first->IsPublished());
   first->Add(3);
   EXPECT_EQ(Value("/g/total"), 3);
   EXPECT_EQ(ListAll(*registry), std::vector<std::string>{"/g/total"});

   map->Remove("/g");
   // Removing a name the map does not hold must pass quietly.
   map->Remove("/absent");
   EXPECT_TRUE(ListAll(*registry).empty());
   // `first` must not be used from here on, as the test holds no reference to it. The name gets a
   // new accumulator that starts from 0.
   EXPECT_NE(map->GetOrCreate("/g", counterFactory), nullptr);
   EXPECT_EQ(Value("/g/total"), 0);
}

TEST_F(PublishedAccumulatorTest, BadNameCountsUnpublishedAndStays) {
   KelTest::DefaultLogCapture log;
   // Without a leading slash the counter would be called "bad/total", which the registry rejects.
   // The map logs this and still returns a usable accumulator, so a bad name does not stop the
   // code being measured.
   PublishedAccumulator* bad = map->GetOrCreate("bad", counterFactory);
   EXPECT_TRUE(log.Contains("While publishing ctr bad: Invalid argument : bad/total"))
       << log.Text();
   ASSERT_NE(bad, nullptr);
   EXPECT_FALSE(bad->IsPublished());
   bad->Add(2);
   LwValues values;
   bad->GetValues(values);
   EXPECT_EQ(values.at(0).second.value, 2);

   map->Remove("bad");
   EXPECT_TRUE(log.Contains("While un-publishing ctr bad: Invalid state")) << log.Text();
   // The failed removal leaves the entry in place, so the same object comes back.
   EXPECT_EQ(map->GetOrCreate("bad", counterFactory), bad);
}

TEST_F(PublishedAccumulatorTest, UnpublishAllEmptiesTheMapAndTheRegistry) {
   map->GetOrCreate("/a", counterFactory)->Add(5);
   map->GetOrCreate("/b", meterFactory)->Add(1);
   map->UnpublishAll();
   EXPECT_TRUE(ListAll(*registry).empty());
   // The old accumulator is gone: the name starts again from zero.
   map->GetOrCreate("/a", counterFactory);
   EXPECT_EQ(Value("/a/total"), 0);
}

TEST_F(PublishedAccumulatorTest, MergeAdoptsNewNamesAndAddsToKnownOnes) {
   LwStatsBuilderImpl first;
   // The builder prefixes its root path, so "n" becomes "/n", the key used in the lookup below and
   // in the map.
   first.AddSample("n", 2);
   first.AddSample("t", 7, meterFactory);
   LwAccumulator* adopted = first.GetAccumulators().at("/n").Get();
   map->Merge(first);
   EXPECT_EQ(map->GetOrCreate("/n", counterFactory)->GetName(), adopted->GetName());
   EXPECT_EQ(Value("/n/total"), 2);
   EXPECT_EQ(Value("/t/numSamples"), 1);

   LwStatsBuilderImpl second;
   second.AddSample("n", 3);
   second.AddSample("t", 1, meterFactory);
   map->Merge(second);
   // Merging adds to what is published: 2 + 3 = 5 for the counter, while samples 7 and 1 give the
   // meter minimum 1 and maximum 7.
   EXPECT_EQ(Value("/n/total"), 5);
   EXPECT_EQ(Value("/t/min"), 1);
   EXPECT_EQ(Value("/t/max"), 7);
}

TEST_F(PublishedAccumulatorTest, MergeLogsAClassMismatchAndGoesOn) {
   map->GetOrCreate("/x", counterFactory)->Add(4);
   LwStatsBuilderImpl builder;
   // A meter under a name that the map already holds as a counter, so this entry cannot merge.
   builder.AddSample("x", 9, meterFactory);
   builder.AddSample("y", 1);
   // Its counter would be "/bad//total".
   builder.AddSample("bad/", 1);
   KelTest::DefaultLogCapture log;
   map->Merge(builder);
   EXPECT_TRUE(log.Contains("While merging /x: Type Mismatch: expected: ")) << log.Text();
   EXPECT_TRUE(log.Contains("While merging /bad/: Invalid argument : /bad//total")) << log.Text();
   // The refused meter leaves the counter at 4, and "/y" is merged although two other entries of
   // the same builder fail.
   EXPECT_EQ(Value("/x/total"), 4);
   EXPECT_EQ(Value("/y/total"), 1);
}

TEST_F(PublishedAccumulatorTest, ConcurrentSamplesAndQueriesAddUp) {
   // The map keeps this accumulator alive until TearDown, and the threads are joined before then,
   // so the raw pointer is valid in all of them.
   PublishedAccumulator* shared = map->GetOrCreate("/shared", meterFactory);
   constexpr int kThreads = 4;
   constexpr int kSamples = 2000;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
         for (int i = 0; i < kSamples; ++i) {
            shared->Add(1);
         }
      });
   }
   // Queries while samples are being added. The values read depend on timing, so they are not
   // checked; the reads only have to run alongside the adds.
   threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
         ReadCounter(*registry, "/shared/total");
      }
   });
   for (std::thread& thread : threads) {
      thread.join();
   }
   // Read after the joins, when the sum is settled: 4 * 2000 = 8000. A lost update would make it
   // smaller.
   EXPECT_EQ(Value("/shared/total"), kThreads * kSamples);
   EXPECT_EQ(Value("/shared/mean"), 1);
}

} // namespace
