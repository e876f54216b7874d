// Tests of per-thread statistics: merging at the outermost end of work, on the process map.
#include <gtest/gtest.h>

#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/perfCounter/Registry.h"
#include "pelion/perfCounter/RegistryImpl.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "pelion/perfCounter/test/PerfCounterTestSupport.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;
using namespace Pelion::PerfCounter::Testing;

// One work item that counts `amount` under `name` in the calling thread's builder.
void WorkItem(PublishedAccumulatorMap* map, const std::string& name, int64_t amount) {
   EnterThreadStats();
   GetThreadBuilder(map).AddSample(name, amount);
   LeaveThreadStats();
}

TEST(ThreadStats, WorkItemsMergeIntoTheProcessRegistry) {
   PublishedAccumulatorMap* map = GetPublishedAccumulatorMap();
   EXPECT_EQ(map, GetPublishedAccumulatorMap());
   WorkItem(map, "w/n", 1);
   EXPECT_EQ(ReadCounter(*GetRegistry(), "/w/n/total").value, 1);
   WorkItem(map, "w/n", 1);
   EXPECT_EQ(ReadCounter(*GetRegistry(), "/w/n/total").value, 2);
   map->Remove("/w/n");
   EXPECT_FALSE(ReadCounter(*GetRegistry(), "/w/n/total").isSet);
}

TEST(ThreadStats, OnlyTheOutermostLeaveMerges) {
   Ref<RegistryImpl> registry = new RegistryImpl();
   Ref<PublishedAccumulatorMap> map = new PublishedAccumulatorMap(registry.Get());
   // Without an Enter there is nothing to leave.
   LeaveThreadStats();

   EnterThreadStats();
   LwStatsBuilderImpl& builder = GetThreadBuilder(map.Get());
   EXPECT_EQ(&GetThreadBuilder(map.Get()), &builder);
   builder.AddSample("outer", 1);
   WorkItem(map.Get(), "inner", 2);
   EXPECT_TRUE(ListAll(*registry).empty());
   LeaveThreadStats();
   EXPECT_EQ(ReadCounter(*registry, "/outer/total").value, 1);
   EXPECT_EQ(ReadCounter(*registry, "/inner/total").value, 2);

   // The builders went with the outermost Leave; the next item starts empty.
   WorkItem(map.Get(), "inner", 3);
   EXPECT_EQ(ReadCounter(*registry, "/inner/total").value, 5);
   EXPECT_EQ(ReadCounter(*registry, "/outer/total").value, 1);
   map->UnpublishAll();
}

TEST(ThreadStats, EachThreadKeepsItsOwnBuilder) {
   Ref<RegistryImpl> registry = new RegistryImpl();
   Ref<PublishedAccumulatorMap> map = new PublishedAccumulatorMap(registry.Get());
   constexpr int kThreads = 4;
   constexpr int kItems = 200;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&map] {
         for (int i = 0; i < kItems; ++i) {
            WorkItem(map.Get(), "items", 1);
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(ReadCounter(*registry, "/items/total").value, kThreads * kItems);
   map->UnpublishAll();
}

} // namespace
