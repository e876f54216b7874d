// The statistics provider against the stand-in host agent over the agent's real connection,
// its polls on the manual clock.
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "pelion/core/Clock.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <map>

namespace HalTest {
namespace {

using PM = Tovan::PerformanceManager;

constexpr int64_t kStatsSecond = 1000000;
const char* const kRunningVm = "[ds1] a/a.cfg";
// Known to the inventory, not to the host agent.
const char* const kGoneVm = "[ds1] gone/gone.cfg";
// Known to neither.
const char* const kStrangerVm = "[ds1] x/x.cfg";

struct Heard {
   std::string key;
   Ref<Csi::Inventory::QuickStats> stats;
   Ref<PM::EntityMetric> metric;
   std::string error;
};

class StatsProviderTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      useClock = std::make_unique<Pelion::System::ScopedMonotonicClock>(clock);
      StartStandin(HostJson(R"(, "refreshRate": 5)"));
      ASSERT_TRUE(Connect()) << log->Text();
      provider = new Csi::StatsProviderImpl(
          Csi::StatsProviderImpl::ConnectionPeers([](const std::string& key, std::string& moId) {
             static const std::map<std::string, std::string> known{{kRunningVm, "vm-1"},
                                                                   {kGoneVm, "vm-9"}};
             auto found = known.find(key);
             if (found == known.end()) {
                return false;
             }
             moId = found->second;
             return true;
          }));
   }
   void TearDown() override {
      provider->Retire();
      HalTestBase::TearDown();
      useClock.reset();
   }

   Csi::Inventory::StatsProvider::QuickStatsCallback Subscriber() {
      return [this](const std::string& key, Csi::Inventory::QuickStats* stats,
                    const Pelion::Exception* e) {
         heard.push_back({key, stats, nullptr, e != nullptr ? e->what() : ""});
      };
   }
   // The uptime counter of the last minute of the VM's samples.
   void Query(const std::string& key) {
      Ref<Csi::Inventory::StatsProvider::MetricIds> ids(
          new Csi::Inventory::StatsProvider::MetricIds());
      Ref<PM::MetricId> uptime(new PM::MetricId());
      uptime->SetCounterId(0x40000);
      ids->Append(uptime.Get());
      const int64_t now = Pelion::System::DateTime::UtcNow().ToMicroseconds();
      provider->QueryStats(
          key, Pelion::System::DateTime(now - 60 * kStatsSecond, false),
          Pelion::System::DateTime(now, false), Pelion::Optional<int32_t>(), ids.Get(),
          [this](const std::string& vmKey, PM::EntityMetric* metric, const Pelion::Exception* e) {
             heard.push_back({vmKey, nullptr, metric, e != nullptr ? e->what() : ""});
          });
   }

   std::unique_ptr<Pelion::System::ScopedMonotonicClock> useClock;
   Ref<Csi::StatsProviderImpl> provider;
   std::vector<Heard> heard;
};

TEST_F(StatsProviderTest, TheFirstPollComesAtTwentySecondsThenOnePerRefreshRate) {
   provider->Connect();
   EXPECT_TRUE(provider->SubscribeForQuickStats(kRunningVm, Subscriber()));
   EXPECT_FALSE(provider->SubscribeForQuickStats(kRunningVm, Subscriber()));
   scheduler->Advance(20 * kStatsSecond - 1);
   EXPECT_TRUE(Calls("queryPerf").empty());
   scheduler->Advance(1);
   EXPECT_EQ(Calls("queryPerf").size(), 1u);
   ASSERT_EQ(heard.size(), 1u);
   ASSERT_TRUE(heard[0].stats) << heard[0].error;
   EXPECT_EQ(*heard[0].stats->sampleInterval, 5);
   const Csi::Inventory::VmQuickStats& record = *heard[0].stats->vmStats;
   EXPECT_EQ(record.vmKey, kRunningVm);
   EXPECT_EQ(*record.hbValue, 20);
   EXPECT_EQ(record.hbStatus, 1);
   EXPECT_TRUE(record.uptime.IsSet());

   scheduler->Advance(5 * kStatsSecond - 1);
   EXPECT_EQ(Calls("queryPerf").size(), 1u);
   scheduler->Advance(1);
   EXPECT_EQ(Calls("queryPerf").size(), 2u);
   EXPECT_EQ(Calls("queryPerfProviderSummary").size(), 1u);
   EXPECT_EQ(Calls("queryAvailablePerfMetric").size(), 2u);
}

TEST_F(StatsProviderTest, OneVmsTwoQueriesMakeTwoCallsOfOnePoll) {
   provider->Connect();
   Query(kRunningVm);
   Query(kRunningVm);
   scheduler->Advance(20 * kStatsSecond);
   EXPECT_EQ(Calls("queryPerf").size(), 2u);
   ASSERT_EQ(heard.size(), 2u);
   for (const Heard& one : heard) {
      ASSERT_TRUE(one.metric) << one.error;
      EXPECT_GE(one.metric->GetSampleInfo()->GetLength(), 10u);
      auto* series = dynamic_cast<PM::IntSeries*>(one.metric->GetValue()->Get(0));
      ASSERT_NE(series, nullptr);
      EXPECT_EQ(series->GetValue()->GetLength(), one.metric->GetSampleInfo()->GetLength());
   }
}

TEST_F(StatsProviderTest, VmsTheHostOrTheInventoryDoesNotKnowGetTheirErrors) {
   provider->Connect();
   for (const char* key : {kRunningVm, kGoneVm, kStrangerVm}) {
      provider->SubscribeForQuickStats(key, Subscriber());
   }
   scheduler->Advance(20 * kStatsSecond);
   std::map<std::string, std::string> errors;
   for (const Heard& one : heard) {
      errors[one.key] = one.error;
   }
   EXPECT_EQ(errors,
             (std::map<std::string, std::string>{{kRunningVm, ""},
                                                 {kGoneVm, "Object not found"},
                                                 {kStrangerVm, "Entity with stats is not found"}}));
   EXPECT_TRUE(
       log->Contains("[StatsProviderImpl::QueryHost] No metrics are returned for MoId vm-9"));
}

TEST_F(StatsProviderTest, AfterDisconnectEveryWaiterHearsTheProviderIsNotConnected) {
   provider->Connect();
   provider->SubscribeForQuickStats(kRunningVm, Subscriber());
   Query(kRunningVm);
   provider->Disconnect();
   scheduler->Advance(20 * kStatsSecond);
   ASSERT_EQ(heard.size(), 2u);
   EXPECT_EQ(heard[0].error, "Stats provider is not connected");
   EXPECT_EQ(heard[1].error, "Stats provider is not connected");
   // The subscription ended with that poll, and nothing more is polled.
   scheduler->Advance(60 * kStatsSecond);
   EXPECT_EQ(heard.size(), 2u);
   EXPECT_TRUE(Calls("queryPerf").empty());
   log->Clear();
   provider->Connect();
   EXPECT_TRUE(log->Contains("No stats listeners! Nothing to do!"));
   EXPECT_TRUE(provider->SubscribeForQuickStats(kRunningVm, Subscriber()));
   scheduler->Advance(20 * kStatsSecond);
   ASSERT_EQ(heard.size(), 3u);
   EXPECT_TRUE(heard[2].stats) << heard[2].error;
}

TEST_F(StatsProviderTest, ALostConnectionFailsThePollAsNotConnected) {
   provider->Connect();
   provider->SubscribeForQuickStats(kRunningVm, Subscriber());
   KelInvtHost::LostConnection();
   scheduler->Advance(20 * kStatsSecond);
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_EQ(heard[0].error, "Stats provider is not connected");
   EXPECT_TRUE(log->Contains("[StatsProviderImpl::ExecutePolling] Failed to query host.  "
                             "Exception: "))
       << log->Text();
}

} // namespace
} // namespace HalTest
