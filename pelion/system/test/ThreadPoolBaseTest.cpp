// What both pools do alike: the thread control's life cycle, the statistics scope around
// work items, and the work binder of their threads.
#include "pelion/system/test/PoolTestSupport.h"

#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/perfCounter/RegistryImpl.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "pelion/perfCounter/test/PerfCounterTestSupport.h"
#include "pelion/system/ThreadPoolAsioWorkBinder.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <thread>
#include <type_traits>

namespace Pelion::System::Testing {
namespace {

using namespace KelTest;

// Runs the same three tests against both pool kinds, each with its own scratch settings and a
// recording thread control. The constructor creates the pool from them, RunItem pushes one work
// item through it, and the destructor shuts it down and waits for its threads. What an item finds
// out is written to locals of the test, which are read after RunItem has waited for it.
template <typename Pool> class BothPoolsTest : public testing::Test {
protected:
   BothPoolsTest() {
      Service::CreateScratchConfig(config);
      config->GetView("pelion/threadPool", settings);
      Pool::Create(settings.Get(), control.Get(), pool);
   }
   ~BothPoolsTest() override {
      pool->Shutdown();
      // The reference goes before the wait, so the fixture no longer holds the pool while its
      // threads end.
      pool = nullptr;
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   // Runs `body` as one work item and waits until it ran.
   void RunItem(const std::function<void()>& body) {
      ThreadTestFlag ran;
      pool->QueueWork([&] {
         body();
         // The flag rises while the item is still running, so what the pool does after an item may
         // not be done when RunItem returns.
         ran.Raise();
      });
      ASSERT_TRUE(ran.WaitFor(kMustHappen));
   }

   KelTest::DefaultLogCapture log;
   Ref<Service::Config> config;
   Ref<Service::Config::View> settings;
   Ref<RecordingThreadControl> control{new RecordingThreadControl()};
   Ref<Pool> pool;
};

using PoolKinds = testing::Types<ThreadPoolFair, ThreadPoolAsio>;
TYPED_TEST_SUITE(BothPoolsTest, PoolKinds);

TYPED_TEST(BothPoolsTest, TheThreadControlIsInitialisedOnceAndShutDownBeforeAnythingStops) {
   auto inits = this->control->Inits();
   ASSERT_EQ(inits.size(), 1u);
   EXPECT_EQ(inits[0].first, this->settings.Get());
   ASSERT_NE(inits[0].second, nullptr);
   EXPECT_EQ(inits[0].second->GetName(), "ThreadPool");
   // Starts as true so that the test also fails if the callback never runs.
   bool stoppingSeen = true;
   TypeParam* pool = this->pool.Get();
   this->control->onShutdown = [&] { stoppingSeen = pool->IsShuttingDown(); };
   pool->Shutdown();
   EXPECT_EQ(this->control->Shutdowns(), 1);
   EXPECT_FALSE(stoppingSeen);
   EXPECT_TRUE(pool->IsShuttingDown());
   // The destructor calls Shutdown again, and the callback refers to locals that are gone by then.
   this->control->onShutdown = nullptr;
}

TYPED_TEST(BothPoolsTest, EachItemMergesItsThreadStatisticsWhenItEnds) {
   Ref<PerfCounter::RegistryImpl> registry = new PerfCounter::RegistryImpl();
   Ref<PerfCounter::PublishedAccumulatorMap> map =
       new PerfCounter::PublishedAccumulatorMap(registry.Get());
   // No Enter here: only the pool's scope makes the samples reach the registry.
   auto countOne = [&map] { PerfCounter::GetThreadBuilder(map.Get()).AddSample("pool/items", 1); };
   this->RunItem(countOne);
   // The merge follows the body that raised RunItem's flag, so the total has to be polled.
   EXPECT_TRUE(WaitUntil([&] {
      return PerfCounter::Testing::ReadCounter(*registry, "/pool/items/total").value == 1;
   }));
   this->RunItem(countOne);
   // A total of 2 shows that the second merge adds to the first instead of replacing it.
   EXPECT_TRUE(WaitUntil([&] {
      return PerfCounter::Testing::ReadCounter(*registry, "/pool/items/total").value == 2;
   }));
   map->UnpublishAll();
}

// The other kind's current-thread check refuses a thread of this pool.
template <typename Pool>
using OtherPool =
    std::conditional_t<std::is_same_v<Pool, ThreadPoolAsio>, ThreadPoolFair, ThreadPoolAsio>;

TYPED_TEST(BothPoolsTest, PoolThreadsGetTheirPoolsWorkBinder) {
   ThreadPoolWorkBinder* seen = nullptr;
   boost::asio::io_context* service = nullptr;
   TypeParam* checked = nullptr;
   bool otherRefused = false;
   this->RunItem([&] {
      seen = GetCurrentWorkBinder();
      service = &seen->GetIoService();
      checked = TypeParam::CheckCurrentThread();
      try {
         OtherPool<TypeParam>::CheckCurrentThread();
      } catch (const WrongThreadException&) {
         otherRefused = true;
      }
   });
   EXPECT_EQ(seen, static_cast<ThreadPoolWorkBinder*>(this->pool->GetWorkBinder()));
   EXPECT_EQ(service, &this->pool->GetIoService());
   EXPECT_EQ(checked, this->pool.Get());
   EXPECT_TRUE(otherRefused);

   // A plain thread belongs to no pool, so it has no binder to return and the lookup throws.
   std::thread([] { EXPECT_THROW(GetCurrentWorkBinder(), WrongThreadException); }).join();
}

} // namespace
} // namespace Pelion::System::Testing
