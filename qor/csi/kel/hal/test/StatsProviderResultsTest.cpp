// The statistics provider on built host-agent replies: the poll rhythm on the manual clock, the
// quick stats made of a reply, the replies a peer gets wrong, and the failures of a poll.
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include "gen/tovan/HostSystem.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricSeriesCSV.h"
#include "gen/tovan/PerformanceManager/ProviderSummary.h"
#include "gen/tovan/VirtualMachine.h"
#include "ostra/CheckedCast.h"
#include "ostra/Registration.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/ManualWorkItems.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pelion::Ref;
using PM = Tovan::PerformanceManager;
using Csi::Inventory::QuickStats;

// Microseconds, the unit of both the sample timestamps and the manual clock. Sample time 1000
// therefore appears in the log as 1000000000.
constexpr int64_t kSecond = 1000000;
constexpr int32_t kUptime = 0x40000;
// In decimal 262145, the form in which the provider's log lines name this counter.
constexpr int32_t kBeats = 0x40001;
const char* const kVmA = "[ds1] a/a.cfg";
const char* const kVmB = "[ds1] b/b.cfg";

// The cast is unchecked, so type must be a managed object type.
Ref<Ostra::MoRef> Reference(Ostra::Type* type, const std::string& id) {
   return Ostra::MoRef::Create(static_cast<Ostra::ManagedObjectType*>(type), id);
}
// FakePerfManager tells the host from the VMs by this id, so the two must stay equal.
Ref<Ostra::MoRef> HostRef() {
   return Reference(Ostra::GetType<Tovan::HostSystem>(), "ha-host");
}
Ref<Ostra::MoRef> VmRef(const std::string& id) {
   return Reference(Ostra::GetType<Tovan::VirtualMachine>(), id);
}

// The interval belongs to the sample and is independent of the refresh rate the fake reports; one
// test polls every 5 s and still expects 20 here.
Ref<PM::SampleInfo> Sample(int64_t second, int32_t interval = 20) {
   Ref<PM::SampleInfo> sample(new PM::SampleInfo());
   sample->SetTimestamp(Pelion::System::DateTime(second * kSecond, false));
   sample->SetInterval(interval);
   return sample;
}

// A counter's values, oldest first.
using Series = std::vector<std::pair<int32_t, std::vector<long long>>>;

// Accepts a null entity and an empty list of seconds, which is how the tests build faulty replies.
// The number of values need not match the number of samples either: {2, 25} can go with one
// second.
Ref<PM::EntityMetric> Metric(Ostra::MoRef* entity, const std::vector<int64_t>& seconds,
                             const Series& series = {}) {
   Ref<PM::EntityMetric> metric(new PM::EntityMetric());
   metric->SetEntity(entity);
   for (int64_t second : seconds) {
      metric->GetSampleInfo()->Append(Sample(second).Get());
   }
   for (const auto& [counter, values] : series) {
      Ref<PM::MetricId> id(new PM::MetricId());
      id->SetCounterId(counter);
      Ref<PM::IntSeries> one(new PM::IntSeries());
      one->SetId(id.Get());
      one->GetValue()->GetElements() = values;
      metric->GetValue()->Append(one.Get());
   }
   return metric;
}

// The host agent's performance manager as the test builds its answers.
class FakePerfManager : public virtual PM, public Pelion::ObjectImpl {
public:
   using Reply = std::function<void(Ostra::DataArray<PM::QuerySpec>*,
                                    Ostra::DataArray<PM::EntityMetricBase>&)>;

   Ostra::ManagedObjectType* GetType() const override {
      return Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<PM>());
   }
   Ostra::MoRef* GetMoRef() const override { return self.Get(); }

   void QueryPerfProviderSummary(Ostra::MoRef*, Ref<PM::ProviderSummary>& out) override {
      // Counted before the hook runs, so the hook sees the number including the current call.
      ++summaries;
      if (onSummary) {
         onSummary();
      }
      out = new PM::ProviderSummary();
      // An unset rate leaves the summary without one, which differs from a rate of 0; the provider
      // has to refuse both.
      if (refreshRate.IsSet()) {
         out->SetRefreshRate(*refreshRate);
      }
   }
   void QueryAvailablePerfMetric(Ostra::MoRef* entity,
                                 const Pelion::Optional<Pelion::System::DateTime>&,
                                 const Pelion::Optional<Pelion::System::DateTime>&,
                                 const Pelion::Optional<int>& intervalId,
                                 Ref<Ostra::DataArray<PM::MetricId>>& out) override {
      // Written as entity and interval, such as "vm-1@5". The interval is dereferenced unchecked,
      // so the caller must set it.
      availableAsked.push_back(entity->GetId() + "@" + std::to_string(*intervalId));
      // Any entity other than the host gets the VM counters.
      const std::vector<int32_t>& counters =
          entity->GetId() == "ha-host" ? hostCounters : vmCounters;
      // With no counters the answer is a null array, not an empty one.
      out = nullptr;
      if (!counters.empty()) {
         out = new Ostra::DataArray<PM::MetricId>();
         for (int32_t counter : counters) {
            Ref<PM::MetricId> id(new PM::MetricId());
            id->SetCounterId(counter);
            out->Append(id.Get());
         }
      }
   }
   void QueryPerf(Ostra::DataArray<PM::QuerySpec>* batch,
                  Ref<Ostra::DataArray<PM::EntityMetricBase>>& out) override {
      // A clone keeps the batch as it was sent, whatever the provider does with its own
      // afterwards. It is taken before the fault, so a failed call is recorded as well.
      batches.emplace_back(batch->Clone());
      if (fault) {
         Ref<Ostra::Fault::HostCommunication> made(new Ostra::Fault::HostCommunication());
         made->SetMessage("link down");
         throw Ostra::Fault::HostCommunication::Exception(made.Get());
      }
      out = new Ostra::DataArray<PM::EntityMetricBase>();
      // Called without a check, so reply must be set before a poll; SetUp installs a default that
      // tests may replace.
      reply(batch, *out);
   }

   // Each spec's entity, one text per call: "ha-host vm-1".
   std::vector<std::string> Calls() const {
      std::vector<std::string> texts;
      for (const auto& batch : batches) {
         std::string text;
         for (size_t i = 0; i < batch->GetLength(); ++i) {
            text += (text.empty() ? "" : " ") + batch->Get(i)->GetEntity()->GetId();
         }
         texts.push_back(text);
      }
      return texts;
   }

   // The answers below may be changed between polls, since the fake reads them at each call.
   Pelion::Optional<int> refreshRate{20};
   std::vector<int32_t> hostCounters{kUptime};
   std::vector<int32_t> vmCounters{kUptime, kBeats};
   bool fault = false;
   Reply reply;
   std::function<void()> onSummary;
   int summaries = 0;
   std::vector<std::string> availableAsked;
   std::vector<Ref<Ostra::DataArray<PM::QuerySpec>>> batches;

private:
   Ref<Ostra::MoRef> self = Reference(Ostra::GetType<PM>(), "ha-perfmgr");
};

// One callback to a quick-stats subscriber. The Ref keeps the stats alive after the callback
// returns, and error is empty when no exception was passed.
struct QuickDelivery {
   std::string key;
   Ref<QuickStats> stats;
   std::string error;
};
// The same for a one-shot query, which hands over a metric.
struct QueryDelivery {
   std::string key;
   Ref<PM::EntityMetric> metric;
   std::string error;
};

// Wires providers to a shared fake manager and a manual clock. A test subscribes or queries,
// advances the clock to let polls run, then reads the deliveries from quick and queried. Nothing
// happens between calls to Advance unless the provider acts at once.
class StatsProviderResultsTest : public ::testing::Test {
protected:
   // The helpers look types up with GetType, so the types are set up once before the first test.
   static void SetUpTestSuite() { Ostra::InitTypes(); }

   void SetUp() override {
      perf = new FakePerfManager();
      // By default every entity answers at the sample of `second` with the VM's `values`.
      perf->reply = [this](Ostra::DataArray<PM::QuerySpec>* batch,
                           Ostra::DataArray<PM::EntityMetricBase>& out) {
         for (size_t i = 0; i < batch->GetLength(); ++i) {
            Ostra::MoRef* entity = batch->Get(i)->GetEntity();
            // Host and VMs get the same sample time, which quick stats need in order to be
            // delivered. The index operator adds an empty series for an entity without values, so
            // that entity answers with a sample but no counters.
            out.Append(Metric(entity, {second}, values[entity->GetId()]).Get());
         }
      };
      provider = Make();
   }
   void TearDown() override {
      // Tests that make their own providers retire them earlier, so Retire is called twice on
      // those and has to bear it.
      for (const Ref<Csi::StatsProviderImpl>& made : providers) {
         made->Retire();
      }
   }

   Ref<Csi::StatsProviderImpl> Make() {
      Csi::StatsProviderImpl::Peers peers;
      // The map is read at each lookup, so a VM added after a failed poll is found by the next
      // one.
      peers.findVm = [this](const std::string& key, std::string& moId) {
         auto found = vms.find(key);
         if (found == vms.end()) {
            return false;
         }
         moId = found->second;
         return true;
      };
      // The lambda holds its own reference, so the manager lives as long as a provider keeps its
      // peers.
      Ref<FakePerfManager> manager = perf;
      peers.perfManager = [manager] { return Ref<PM>(manager.Get()); };
      peers.host = [] { return HostRef(); };
      Ref<Csi::StatsProviderImpl> made(new Csi::StatsProviderImpl(std::move(peers)));
      providers.push_back(made);
      return made;
   }

   Csi::Inventory::StatsProvider::QuickStatsCallback Subscriber(const std::string& tag = "") {
      // The tag goes in front of the key, so that two subscribers to one VM can be told apart in
      // quick.
      return [this, tag](const std::string& key, QuickStats* stats, const Pelion::Exception* e) {
         quick.push_back({tag + key, stats, e != nullptr ? e->what() : ""});
      };
   }
   void Query(Csi::StatsProviderImpl& target, const std::string& key) {
      // The list of metric ids stays empty. The window from 0 to 60 s and the limit of 3 samples
      // come back in the spec that QueriesOfOneEntityGoOutInSuccessiveCallsOfOnePoll checks.
      Ref<Csi::Inventory::StatsProvider::MetricIds> ids(
          new Csi::Inventory::StatsProvider::MetricIds());
      target.QueryStats(
          key, Pelion::System::DateTime(0, false), Pelion::System::DateTime(60 * kSecond, false), 3,
          ids.Get(),
          [this](const std::string& vmKey, PM::EntityMetric* metric, const Pelion::Exception* e) {
             queried.push_back({vmKey, metric, e != nullptr ? e->what() : ""});
          });
   }
   // The first poll of a connected provider, 20 s after the first listener.
   void FirstPoll() { work.Advance(20 * kSecond); }

   // Declared before the providers and so destroyed after them, which keeps the clock and the log
   // in place while providers go away.
   CsiTest::ManualWorkItems work;
   KelTest::DefaultLogCapture log;
   std::map<std::string, std::string> vms{{kVmA, "vm-1"}, {kVmB, "vm-2"}};
   std::map<std::string, Series> values;
   // The sample time of the default reply. A provider that already saw a host sample at this time
   // delivers no quick stats for it again, so a test that wants another delivery raises it first.
   int64_t second = 1000;
   Ref<FakePerfManager> perf;
   Ref<Csi::StatsProviderImpl> provider;
   std::vector<Ref<Csi::StatsProviderImpl>> providers;
   std::vector<QuickDelivery> quick;
   std::vector<QueryDelivery> queried;
};

// Polls fall at 20 s, 25 s and 30 s on the manual clock, each checked one microsecond early and
// then on time where the rhythm is the point.
TEST_F(StatsProviderResultsTest, PollsComeTwentySecondsAfterTheFirstListenerThenOneRefreshApart) {
   perf->refreshRate = 5;
   EXPECT_TRUE(provider->SubscribeForQuickStats(kVmA, Subscriber("first ")));
   // Nothing is armed before the host agent connects.
   EXPECT_EQ(work.Pending(), 0);
   provider->Connect();
   // False for a VM that already has a subscriber, and the later callback is not taken: both
   // deliveries below carry the tag "first ".
   EXPECT_FALSE(provider->SubscribeForQuickStats(kVmA, Subscriber("second ")));
   work.Advance(20 * kSecond - 1);
   EXPECT_TRUE(perf->batches.empty());
   work.Advance(1);
   ASSERT_EQ(perf->Calls(), std::vector<std::string>{"ha-host vm-1"});
   // Makes the host sample of the second poll a new one; without this only the first poll would
   // deliver.
   ++second;
   work.Advance(5 * kSecond - 1);
   EXPECT_EQ(perf->batches.size(), 1u);
   work.Advance(1);
   EXPECT_EQ(perf->batches.size(), 2u);
   // The rate and each kind's counters are asked for once.
   EXPECT_EQ(perf->summaries, 1);
   EXPECT_EQ(perf->availableAsked, (std::vector<std::string>{"ha-host@5", "vm-1@5"}));
   ASSERT_EQ(quick.size(), 2u);
   EXPECT_EQ(quick[0].key, std::string("first ") + kVmA);
   EXPECT_EQ(quick[1].key, std::string("first ") + kVmA);
   ASSERT_TRUE(quick[0].stats);
   EXPECT_EQ(*quick[0].stats->sampleInterval, 20);

   // The quick-stats specs: one sample of the counters the host offers, in the normal form.
   PM::QuerySpec* vmSpec = perf->batches[0]->Get(1);
   EXPECT_EQ(*vmSpec->GetMaxSample(), 1);
   EXPECT_EQ(*vmSpec->GetIntervalId(), 5);
   EXPECT_EQ(*vmSpec->GetFormat(), "normal");
   ASSERT_EQ(vmSpec->GetMetricId()->GetLength(), 2u);
   // The heartbeat counter stands first although the fake lists uptime first, so the order is the
   // provider's own.
   EXPECT_EQ(vmSpec->GetMetricId()->Get(0)->GetCounterId(), kBeats);

   // The poll already armed for 30 s still goes out, now with the host alone. It finds no listener
   // and arms no further one, hence nothing pending at the end.
   provider->UnsubscribeFromQuickStats(kVmA);
   work.Advance(5 * kSecond);
   EXPECT_EQ(perf->batches.size(), 3u);
   EXPECT_EQ(perf->Calls()[2], "ha-host");
   EXPECT_TRUE(log.Contains("No stats listeners! Nothing to do!"));
   EXPECT_EQ(work.Pending(), 0);
}

TEST_F(StatsProviderResultsTest, AListenerWithNothingArmedWaitsWhatIsLeftOfTheInterval) {
   perf->refreshRate = 5;
   provider->Connect();
   // A one-shot query is spent by its answer, so after the first poll nothing is armed, unlike
   // with a subscription.
   Query(*provider, kVmA);
   FirstPoll();
   ASSERT_EQ(queried.size(), 1u);
   EXPECT_EQ(work.Pending(), 0);
   // Two of the five seconds since the last poll are gone, so the new query waits the remaining
   // three.
   work.Advance(2 * kSecond);
   Query(*provider, kVmA);
   work.Advance(3 * kSecond - 1);
   EXPECT_EQ(queried.size(), 1u);
   work.Advance(1);
   EXPECT_EQ(queried.size(), 2u);
   // Past the interval: at once.
   work.Advance(10 * kSecond);
   Query(*provider, kVmA);
   // Advancing by zero runs what is already due, which shows that the poll was armed without
   // delay.
   work.Advance(0);
   EXPECT_EQ(queried.size(), 3u);
}

// A call holds an entity at most once. The subscription takes vm-1's place in the first call, so
// the two queries for vm-1 need a call each, while vm-2 fits into the first.
TEST_F(StatsProviderResultsTest, QueriesOfOneEntityGoOutInSuccessiveCallsOfOnePoll) {
   provider->Connect();
   provider->SubscribeForQuickStats(kVmA, Subscriber());
   Query(*provider, kVmA);
   Query(*provider, kVmA);
   Query(*provider, kVmB);
   FirstPoll();
   EXPECT_EQ(perf->Calls(), (std::vector<std::string>{"ha-host vm-1 vm-2", "vm-1", "vm-1"}));
   // Index 2 is vm-2's one-shot query, after the host and the quick-stats spec of vm-1.
   PM::QuerySpec* window = perf->batches[0]->Get(2);
   EXPECT_EQ(*window->GetFormat(), "csv");
   EXPECT_EQ(*window->GetMaxSample(), 3);
   EXPECT_EQ(window->GetEndTime()->ToMicroseconds(), 60 * kSecond);
   // Only the number of answers matters here: the default reply is in the normal form, which a
   // one-shot query answers with an error.
   EXPECT_EQ(queried.size(), 3u);
   EXPECT_EQ(quick.size(), 1u);
}

// Expected outcome for one set of VM counters. A null logged means that the log is not checked for
// that case.
struct GradeCase {
   const char* name;
   Series series;
   uint8_t hbStatus;
   int32_t hbValue;
   int32_t uptime; // -1: absent
   const char* logged;
};

TEST_F(StatsProviderResultsTest, QuickStatsGradeTheLastHeartbeatValue) {
   // The cases sit on the edges of the grades: 19 gives 1, 18 and 11 give 2, 10 gives 3, and a
   // heartbeat that is absent or unusable gives 0. The value is cut to 32 bits before grading, so
   // 2^32 + 12 counts as 12 and gets grade 2.
   const GradeCase cases[] = {
       {"19", {{kBeats, {19}}, {kUptime, {300}}}, 1, 19, 300, nullptr},
       {"18", {{kBeats, {18}}}, 2, 18, -1, nullptr},
       {"11", {{kBeats, {11}}}, 2, 11, -1, nullptr},
       {"10", {{kBeats, {10}}}, 3, 10, -1, nullptr},
       {"last of several", {{kBeats, {2, 25}}}, 1, 25, -1, nullptr},
       {"low 32 bits", {{kBeats, {(1LL << 32) + 12}}}, 2, 12, -1, nullptr},
       {"no heartbeat counter", {{kUptime, {7}}}, 0, 0, 7, nullptr},
       {"-1", {{kBeats, {-1}}, {kUptime, {9}}}, 0, 0, 9, "VM CounterId 262145 has no value"},
       {"-5", {{kBeats, {-5}}}, 0, 0, -1, "VM CounterId 262145 returns invalid value -5"},
       {"no values", {{kBeats, {}}}, 0, 0, -1, "Unexpected metric series size (0) for"},
       {"other counter", {{0x90000, {40}}}, 0, 0, -1, nullptr},
   };
   for (const GradeCase& c : cases) {
      SCOPED_TRACE(c.name);
      values["vm-1"] = c.series;
      quick.clear();
      log.Clear();
      // Each case needs a provider of its own because second does not change: one that had already
      // seen the host sample would deliver nothing.
      Ref<Csi::StatsProviderImpl> fresh = Make();
      fresh->Connect();
      fresh->SubscribeForQuickStats(kVmA, Subscriber());
      FirstPoll();
      ASSERT_EQ(quick.size(), 1u);
      ASSERT_TRUE(quick[0].stats) << quick[0].error;
      const Csi::Inventory::VmQuickStats& record = *quick[0].stats->vmStats;
      EXPECT_EQ(record.vmKey, kVmA);
      EXPECT_EQ(record.hbStatus, c.hbStatus);
      // The heartbeat value is set even when there is none to report, then as 0, while a missing
      // uptime stays unset.
      ASSERT_TRUE(record.hbValue.IsSet());
      EXPECT_EQ(*record.hbValue, c.hbValue);
      EXPECT_EQ(record.uptime.IsSet(), c.uptime != -1);
      if (c.uptime != -1) {
         EXPECT_EQ(*record.uptime, c.uptime);
      }
      if (c.logged != nullptr) {
         EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      }
      // Otherwise its later polls would add deliveries to the next case.
      fresh->Retire();
   }
}

// One reply mixes four entries: a result without entity, a null result, vm-2 without a sample, and
// a good host result. The host's is needed so that the quick stats are processed at all.
TEST_F(StatsProviderResultsTest, ResultsThePeerGetsWrongAnswerNobodyAndBreakNothing) {
   provider->Connect();
   provider->SubscribeForQuickStats(kVmA, Subscriber());
   provider->SubscribeForQuickStats(kVmB, Subscriber());
   // vm-1's result names no entity; vm-2's carries no sample.
   perf->reply = [this](Ostra::DataArray<PM::QuerySpec>*,
                        Ostra::DataArray<PM::EntityMetricBase>& out) {
      out.Append(Metric(nullptr, {second}, {{kBeats, {20}}}).Get());
      out.Append(nullptr);
      out.Append(Metric(VmRef("vm-2").Get(), {}, {{kBeats, {20}}}).Get());
      out.Append(Metric(HostRef().Get(), {second}).Get());
   };
   FirstPoll();
   // Two lines, one for the result without an entity and one for the null entry.
   EXPECT_EQ(log.Count("[StatsProviderImpl::QueryHost] Could not find metric handlers for (no "
                       "entity)"),
             2);
   EXPECT_TRUE(
       log.Contains("[StatsProviderImpl::QueryHost] No metrics are returned for MoId vm-1"));
   EXPECT_TRUE(log.Contains(std::string("[StatsProviderImpl::ProcessVmQStats] No new sample of "
                                        "quick stats for ") +
                            kVmB));
   // The two VMs fare differently: vm-1 had no result under its id, so its subscriber gets an
   // error, while vm-2 had one without a sample, and its subscriber is told nothing.
   ASSERT_EQ(quick.size(), 1u);
   EXPECT_EQ(quick[0].key, kVmA);
   EXPECT_EQ(quick[0].error, "Object not found");

   // The next good reply is delivered whole: nothing was lost.
   ++second;
   perf->reply = [this](Ostra::DataArray<PM::QuerySpec>* batch,
                        Ostra::DataArray<PM::EntityMetricBase>& out) {
      for (size_t i = 0; i < batch->GetLength(); ++i) {
         out.Append(Metric(batch->Get(i)->GetEntity(), {second}, {{kBeats, {20}}}).Get());
      }
   };
   work.Advance(20 * kSecond);
   // The one error from before plus a delivery for each VM; both subscriptions survived the bad
   // reply.
   ASSERT_EQ(quick.size(), 3u);
   EXPECT_TRUE(quick[1].stats);
   EXPECT_TRUE(quick[2].stats);
}

// Four polls, of which only the first delivers. The others fail the time check in turn: a repeated
// host sample, a VM sample at another time than the host's, and a host result with no time to
// compare.
TEST_F(StatsProviderResultsTest, AStaleOrMissingHostSampleDeliversNoQuickStats) {
   provider->Connect();
   provider->SubscribeForQuickStats(kVmA, Subscriber());
   FirstPoll();
   ASSERT_EQ(quick.size(), 1u);
   // The same host sample again.
   work.Advance(20 * kSecond);
   EXPECT_EQ(quick.size(), 1u);
   EXPECT_TRUE(log.Contains("No host quick stats to process because of entity sample time "
                            "mismatch: 1000000000 vs 1000000000"));
   // A new host sample, but the VM's differs from it.
   perf->reply = [this](Ostra::DataArray<PM::QuerySpec>*,
                        Ostra::DataArray<PM::EntityMetricBase>& out) {
      // The VM's result comes before the host's and is at 999 against the host's 1001.
      out.Append(Metric(VmRef("vm-1").Get(), {second - 1}).Get());
      out.Append(Metric(HostRef().Get(), {second + 1}).Get());
   };
   work.Advance(20 * kSecond);
   EXPECT_EQ(quick.size(), 1u);
   // A host result without a sample.
   log.Clear();
   perf->reply = [this](Ostra::DataArray<PM::QuerySpec>*,
                        Ostra::DataArray<PM::EntityMetricBase>& out) {
      // The VM's sample at 1002 is new, but without a host sample there is nothing to match it
      // with.
      out.Append(Metric(HostRef().Get(), {}).Get());
      out.Append(Metric(VmRef("vm-1").Get(), {second + 2}).Get());
   };
   work.Advance(20 * kSecond);
   EXPECT_EQ(quick.size(), 1u);
   EXPECT_TRUE(log.Contains("No host quick stats to process because of entity type mismatch: "
                            "tovan.HostSystem"))
       << log.Text();
   EXPECT_TRUE(log.Contains("No new sample of quick stats for"));
}

// Host, vm-1 and vm-2 share one batch, so a single fault has to answer both the subscriber and the
// query, once each.
TEST_F(StatsProviderResultsTest, AFailedQueryReachesEveryHandlerOfItsBatch) {
   provider->Connect();
   provider->SubscribeForQuickStats(kVmA, Subscriber());
   Query(*provider, kVmB);
   perf->fault = true;
   FirstPoll();
   EXPECT_TRUE(log.Contains("[StatsProviderImpl::QueryBatchedStats] Failed to query stats.  "
                            "Fault: link down"));
   EXPECT_TRUE(log.Contains("[StatsProviderImpl::ProcessHostQStats] No host quick stats to "
                            "process because of: "));
   ASSERT_EQ(quick.size(), 1u);
   // The handlers get the fault's type name as the exception text; the message "link down" goes to
   // the log.
   EXPECT_EQ(quick[0].error, "nalva.fault.HostCommunication");
   ASSERT_EQ(queried.size(), 1u);
   EXPECT_EQ(queried[0].error, "nalva.fault.HostCommunication");
   // A subscription outlives a failed poll.
   perf->fault = false;
   // The sample time is not raised here: the failed poll brought no host sample, so 1000 is still
   // new to the provider.
   work.Advance(20 * kSecond);
   ASSERT_EQ(quick.size(), 2u);
   EXPECT_TRUE(quick[1].stats);
}

// The failure comes while the specs are being put together, before any call goes out, and the
// waiting handlers still have to hear of it.
TEST_F(StatsProviderResultsTest, AFailureWhileBuildingFailsWhatWasNotYetInTheBatch) {
   provider->Connect();
   provider->SubscribeForQuickStats(kVmA, Subscriber());
   Query(*provider, kVmA);
   // No counter at all for VMs: the poll fails and the kind stays unresolved.
   perf->vmCounters.clear();
   FirstPoll();
   // QueryPerf records even failing calls, so an empty list means that it was not reached.
   EXPECT_TRUE(perf->batches.empty());
   ASSERT_EQ(quick.size(), 1u);
   EXPECT_EQ(quick[0].error, "Failed to get available metrics");
   ASSERT_EQ(queried.size(), 1u);
   EXPECT_EQ(queried[0].error, "Failed to get available metrics");
   EXPECT_TRUE(log.Contains("[StatsProviderImpl::ExecutePolling] Failed to query host.  "
                            "Exception: "));
   // Tried again next poll; a counter the host lacks is dropped for good.
   perf->vmCounters = {kUptime};
   // VM counters are asked for again because the first attempt settled nothing. This time the
   // answer is settled, without the heartbeat.
   work.Advance(20 * kSecond);
   ASSERT_EQ(quick.size(), 2u);
   ASSERT_TRUE(quick[1].stats);
   // The heartbeat counter is offered now, but the provider no longer asks, so both batches carry
   // uptime alone.
   perf->vmCounters = {kUptime, kBeats};
   work.Advance(20 * kSecond);
   ASSERT_EQ(perf->batches.size(), 2u);
   for (const auto& batch : perf->batches) {
      ASSERT_EQ(batch->Get(1)->GetMetricId()->GetLength(), 1u);
      EXPECT_EQ(batch->Get(1)->GetMetricId()->Get(0)->GetCounterId(), kUptime);
   }
   // One question for the host and two for vm-1, the failed one and its repeat; the third poll
   // asks nothing.
   EXPECT_EQ(perf->availableAsked.size(), 3u);
}

TEST_F(StatsProviderResultsTest, WithoutAGoodRefreshRateThePollFailsAndKeepsTwentySeconds) {
   // An absent rate, zero and a negative one must all be refused in the same way.
   const Pelion::Optional<int> rates[] = {Pelion::Optional<int>(), 0, -3};
   for (const Pelion::Optional<int>& rate : rates) {
      SCOPED_TRACE(rate.IsSet() ? std::to_string(*rate) : "absent");
      perf->refreshRate = rate;
      perf->summaries = 0;
      quick.clear();
      Ref<Csi::StatsProviderImpl> fresh = Make();
      // Bounds the test should the provider poll without pause.
      perf->onSummary = [this, fresh] {
         if (perf->summaries > 5) {
            fresh->Retire();
         }
      };
      fresh->Connect();
      fresh->SubscribeForQuickStats(kVmA, Subscriber());
      FirstPoll();
      ASSERT_EQ(quick.size(), 1u);
      EXPECT_EQ(quick[0].error, "Failed to get host stats refresh rate");
      // A failed poll asks once and does not retry by itself.
      EXPECT_EQ(perf->summaries, 1);
      // The good rate is learned only by the next poll, so that poll still comes after 20 s and
      // not after 5.
      perf->refreshRate = 5;
      work.Advance(20 * kSecond - 1);
      EXPECT_EQ(quick.size(), 1u);
      work.Advance(1);
      ASSERT_EQ(quick.size(), 2u);
      EXPECT_TRUE(quick[1].stats);
      EXPECT_EQ(perf->summaries, 2);
      // The hook holds the provider, whose peers hold the fake manager, which holds the hook.
      // Clearing it breaks that cycle, so the objects can be freed.
      perf->onSummary = nullptr;
      fresh->Retire();
   }
}

TEST_F(StatsProviderResultsTest, AnUnknownVmFailsAtTheEndOfThePollAndStaysSubscribed) {
   provider->Connect();
   provider->SubscribeForQuickStats("[ds1] x/x.cfg", Subscriber());
   Query(*provider, "[ds1] x/x.cfg");
   FirstPoll();
   EXPECT_TRUE(log.Contains("[StatsProviderImpl::GetVmRef] MoRef is not found for [ds1] x/x.cfg"));
   ASSERT_EQ(quick.size(), 1u);
   EXPECT_EQ(quick[0].error, "Entity with stats is not found");
   ASSERT_EQ(queried.size(), 1u);
   EXPECT_EQ(queried[0].error, "Entity with stats is not found");
   // The subscriber does nothing: the key is looked up again at the next poll, and the
   // subscription starts to deliver.
   vms["[ds1] x/x.cfg"] = "vm-1";
   ++second;
   work.Advance(20 * kSecond);
   ASSERT_EQ(quick.size(), 2u);
   EXPECT_TRUE(quick[1].stats);
   // The one-shot query was used up by its error and is not tried again when the VM appears.
   EXPECT_EQ(queried.size(), 1u);
}

// One-shot queries ask for CSV and hand the caller the parsed form, so a reply already in the
// normal form is refused rather than passed on.
TEST_F(StatsProviderResultsTest, AOneShotAnswerIsItsReplyInTheNormalForm) {
   struct Case {
      const char* name;
      std::function<Ref<PM::EntityMetricBase>()> reply;
      const char* error;
   };
   // The sample text is a list of interval and time pairs, so four fields make two samples, to
   // which the values "4,9" belong one each.
   auto csv = [](const std::string& samples, const std::string& values) {
      Ref<PM::EntityMetricCSV> metric(new PM::EntityMetricCSV());
      metric->SetEntity(VmRef("vm-1").Get());
      metric->SetSampleInfoCSV(samples);
      Ref<PM::MetricId> id(new PM::MetricId());
      id->SetCounterId(0x90002);
      Ref<PM::MetricSeriesCSV> series(new PM::MetricSeriesCSV());
      series->SetId(id.Get());
      series->SetValue(values);
      metric->GetValue()->Append(series.Get());
      return Ref<PM::EntityMetricBase>(metric.Get());
   };
   const Case cases[] = {
       {"csv", [&] { return csv("20,1970-01-01T00:00:20Z,20,1970-01-01T00:00:40Z", "4,9"); },
        nullptr},
       {"bad csv", [&] { return csv("20,1970-01-01T00:00:20Z", "4,x"); }, "Bad CSV metric"},
       {"normal", [] { return Ref<PM::EntityMetricBase>(Metric(VmRef("vm-1").Get(), {20}).Get()); },
        "Unexpected metric type"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      queried.clear();
      // Holds the case by reference, which suffices because the provider polls and is answered
      // within the same turn of the loop. The reply has no host result; a one-shot answer does not
      // depend on one.
      perf->reply = [&c](Ostra::DataArray<PM::QuerySpec>*,
                         Ostra::DataArray<PM::EntityMetricBase>& out) {
         out.Append(c.reply().Get());
      };
      Ref<Csi::StatsProviderImpl> fresh = Make();
      fresh->Connect();
      Query(*fresh, kVmA);
      FirstPoll();
      ASSERT_EQ(queried.size(), 1u);
      if (c.error != nullptr) {
         EXPECT_EQ(queried[0].error, c.error);
         EXPECT_FALSE(queried[0].metric);
         continue;
      }
      ASSERT_TRUE(queried[0].metric) << queried[0].error;
      ASSERT_EQ(queried[0].metric->GetSampleInfo()->GetLength(), 2u);
      // Elements come back as the base type, so the cast also checks that the CSV series became
      // one of integers.
      auto* series = dynamic_cast<PM::IntSeries*>(queried[0].metric->GetValue()->Get(0));
      ASSERT_NE(series, nullptr);
      EXPECT_EQ(series->GetValue()->GetElements(), (std::vector<long long>{4, 9}));
   }
}

TEST_F(StatsProviderResultsTest, APollThatCannotBeArmedEndsTheProcess) {
   // In this style the child process runs the test again from its start instead of going on from a
   // fork, so it has its own connected provider when it reaches the statement.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   provider->Connect();
   // The target is removed inside the statement and so only in the child; the parent's clock stays
   // usable for TearDown. Connect alone arms nothing, so it is the subscription that has to arm a
   // poll and fails.
   EXPECT_DEATH(
       {
          // No work-item target and no pool: arming throws.
          Csi::SetWorkItemTarget(nullptr);
          provider->SubscribeForQuickStats(kVmA, Subscriber());
       },
       "NOT_REACHED qor/csi/kel/hal/statsProviderImpl:132");
}

} // namespace
