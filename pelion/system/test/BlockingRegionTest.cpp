// Blocking regions on both pools: blocked items leave their slots to waiting work, and the wait
// that would block the pool's last free thread is refused.
#include "pelion/system/test/PoolTestSupport.h"

#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPoolFair.h"

#include <gmock/gmock.h>

#include <atomic>
#include <ostream>
#include <string>

namespace Pelion::System::Testing {
namespace {

using namespace KelTest;
using testing::HasSubstr;

// Both pools start one thread and may have four; the fair pool's scheduler runs only two
// default-queue items at once and the asio pool's task group three.
struct PoolCase {
   const char* name;
   bool fair;
};
const PoolCase kPools[] = {{"fair", true}, {"asio", false}};
void PrintTo(const PoolCase& pool, std::ostream* out) {
   *out << pool.name;
}
constexpr int kMostThreads = 4;

class BlockingRegionTest : public testing::TestWithParam<PoolCase> {
protected:
   void SetUp() override {
      Ref<Service::Config> config;
      Service::CreateScratchConfig(config);
      Ref<Service::Config::View> settings;
      config->GetView("pelion/threadPool", settings);
      if (GetParam().fair) {
         settings->SetInt("minThreads", 1);
         settings->SetInt("maxThreads", kMostThreads);
         Ref<ThreadPoolFair> fair;
         ThreadPoolFair::Create(settings.Get(), control.Get(), fair);
         pool = fair;
      } else {
         settings->SetInt("IoMin", 0);
         settings->SetInt("IoMax", 1);
         settings->SetInt("TaskMin", 1);
         settings->SetInt("TaskMax", kMostThreads - 1);
         Ref<ThreadPoolAsio> asio;
         ThreadPoolAsio::Create(settings.Get(), control.Get(), asio);
         pool = asio;
      }
      pool->EnlistThread();
   }
   void TearDown() override {
      release.Raise();
      pool->Shutdown();
      pool->DelistThread();
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   // An item that waits for `release` inside two nested regions, which count once.
   void QueueBlockedItem() {
      pool->QueueWork([this] {
         {
            BlockingRegion outer("outer wait", pool.Get());
            BlockingRegion inner("inner wait", pool.Get());
            blocked.fetch_add(1);
            EXPECT_TRUE(release.WaitFor());
         }
         finished.fetch_add(1);
      });
   }
   // What an item's region awaiting `awaited` came to: "entered" or the refusal's message.
   std::string TryRegionOnItem(ThreadPool* awaited) {
      auto outcome = std::make_shared<RecordedValues<std::string>>();
      pool->QueueWork([outcome, awaited] {
         try {
            BlockingRegion region("test call", awaited);
            outcome->Add("entered");
         } catch (const BlockingCallRefusedException& e) {
            outcome->Add(e.what());
         }
      });
      return outcome->WaitFor(1) ? outcome->At(0) : "(never ran)";
   }

   Ref<RecordingThreadControl> control{new RecordingThreadControl()};
   Ref<ThreadPool> pool;
   ThreadTestFlag release;
   std::atomic<int> blocked{0};
   std::atomic<int> finished{0};
};

TEST_P(BlockingRegionTest, BlockedItemsLeaveTheirSlotsAndTheLastFreeThreadIsNeverBlocked) {
   // More blocked items than either pool runs at once otherwise.
   for (int i = 0; i < kMostThreads - 1; ++i) {
      QueueBlockedItem();
   }
   ASSERT_TRUE(WaitUntil([this] { return blocked.load() == kMostThreads - 1; }));
   auto ran = std::make_shared<ThreadTestFlag>();
   pool->QueueWork([ran] { ran->Raise(); });
   EXPECT_TRUE(ran->WaitFor());

   EXPECT_THAT(TryRegionOnItem(pool.Get()),
               HasSubstr("Blocking call refused: test call would block the last free thread of "
                         "ThreadPool"));
   EXPECT_THAT(TryRegionOnItem(pool.Get()), HasSubstr("(at most 4 threads, the others blocked)"));
   // A wait on other work cannot hang on this pool, and the test thread runs no item.
   EXPECT_EQ(TryRegionOnItem(nullptr), "entered");
   { BlockingRegion onTheTestThread("test thread", pool.Get()); }

   release.Raise();
   ASSERT_TRUE(WaitUntil([this] { return finished.load() == kMostThreads - 1; }));
   EXPECT_EQ(TryRegionOnItem(pool.Get()), "entered");
}

INSTANTIATE_TEST_SUITE_P(Pools, BlockingRegionTest, testing::ValuesIn(kPools),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                            return std::string(info.param.name);
                         });

} // namespace
} // namespace Pelion::System::Testing
