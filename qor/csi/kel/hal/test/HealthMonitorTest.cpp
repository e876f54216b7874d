// The host health monitors over raw sockets of the test's own, on the manual clock: the sweep
// rhythm, what each report says and when it comes, the cluster-state rules, the settings'
// clamps and a pinger that cannot start.
#include "qor/csi/kel/hal/HostHealthMonitor.h"
#include "qor/csi/kel/hal/test/HealthMonitorTestSupport.h"

#include "pelion/core/LogLevel.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/hal/HealthMonitorLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Csi::Monitor::HostAccessMonitor;
using Csi::Monitor::IsoAddressMonitor;
using Csi::Monitor::PingableAddressMonitor;
using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::ClusterMembershipChange;
using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::Notification;
using HealthTest::PostedEvent;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;
constexpr const char* kA = "192.0.2.10";
constexpr const char* kB = "192.0.2.11";
constexpr const char* kC = "192.0.2.12";
constexpr uint32_t kStartup = 1;
constexpr uint32_t kSlave = 2;
constexpr uint32_t kMaster = 3;
constexpr uint32_t kIsolatedMaster = 4;

using Targets = std::vector<std::string>;

void Unregister(PingableAddressMonitor& monitor) {
   Notification<ClusterStateChange>::RemoveListener(&monitor);
   Notification<ClusterConfigChange>::RemoveListener(&monitor);
   if (auto* host = dynamic_cast<HostAccessMonitor*>(&monitor)) {
      Notification<ClusterMembershipChange>::RemoveListener(host);
   }
}

void NotifyState(uint32_t state) {
   Notification<ClusterStateChange>::Notify(
       new Notification<ClusterStateChange>(new ClusterStateChange(state)));
}

void NotifyConfigChange() {
   Notification<ClusterConfigChange>::Notify(new Notification<ClusterConfigChange>(
       new ClusterConfigChange(nullptr, QorRuvo::ClusterAdvancedSettings())));
}

class HealthMonitorTest : public ::testing::Test {
protected:
   HealthMonitorTest() : useSockets(*sockets) {
      Csi::Notifications::Init();
      // The engine the monitors made here take.
      Csi::Cluster::ClusterPing::Init();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      Csi::Monitor::GetMonitorLogger()->level = Pelion::Service::kLogTrivia;
   }
   ~HealthMonitorTest() override {
      for (const Ref<PingableAddressMonitor>& monitor : made) {
         Unregister(*monitor);
         monitor->Stop();
      }
      Csi::Cluster::ClusterManagerHolder() = nullptr;
      sockets->DropWatches();
   }

   template <typename M> Ref<M> Make() {
      Ref<M> monitor(new M());
      monitor->Init();
      made.push_back(monitor.Get());
      return monitor;
   }
   PostedEvent Event(size_t index) { return poster.events.At(index); }
   std::set<std::string> SentTo() {
      const Targets sent = sockets->TakeSentTo();
      return std::set<std::string>(sent.begin(), sent.end());
   }

   CsiTest::ManualWorkItems work;
   QorTest::StringConfig config{""};
   KelTest::DefaultLogCapture log;
   Ref<HealthTest::AnsweringSockets> sockets{new HealthTest::AnsweringSockets()};
   Csi::Cluster::ScopedClusterPingSockets useSockets;
   Ref<HealthTest::HealthClusterManager> cluster{new HealthTest::HealthClusterManager()};
   HealthTest::RecordingPoster poster;
   std::vector<Ref<PingableAddressMonitor>> made;
};

TEST_F(HealthMonitorTest, FullReachabilityIsReportedAtOnceAndTheVerificationAddsNothing) {
   cluster->SetIsolation({kA, kB});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   monitor->Start();
   work.Advance(0);
   EXPECT_EQ(sockets->TakeSentTo(), (Targets{kA, kB}));
   EXPECT_EQ(poster.events.Size(), 0u);

   // The reported text starts "Uninitialized", so the first sweep reports.
   sockets->Answer();
   ASSERT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(Event(0).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");
   EXPECT_EQ(Event(0).severity, "info");
   EXPECT_TRUE(Event(0).forwarded);
   work.Advance(3 * kSecond);
   EXPECT_EQ(poster.events.Size(), 1u);

   // The next sweep comes a poll interval after the last.
   work.Advance(296 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   work.Advance(kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), (Targets{kA, kB}));
   EXPECT_EQ(poster.events.Size(), 1u);
}

TEST_F(HealthMonitorTest, RepeatedFailuresReportOnceAndOneMoreReportsTheNewList) {
   cluster->SetIsolation({kA, kB, kC});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   monitor->Start();
   work.Advance(0);
   sockets->Answer({kA});
   EXPECT_EQ(poster.events.Size(), 0u);
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(Event(0).typeId, "HostIsolationIpPingFailedEvent");
   EXPECT_EQ(Event(0).isolationIp, kA);
   EXPECT_TRUE(Event(0).hostStamped);
   EXPECT_EQ(log.Count("[PingableAddressMonitor::VerifyAllReplies] no reply from 192.0.2.10"), 1);

   // Retry sweeps, every 5 s, ping only the failing address and report nothing new.
   sockets->TakeSentTo();
   work.Advance(2 * kSecond);
   EXPECT_EQ(SentTo(), std::set<std::string>{kA});
   work.Advance(294 * kSecond);
   EXPECT_EQ(SentTo(), std::set<std::string>{kA});
   EXPECT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(log.Count("no reply from"), 1);

   // Once per poll interval a full sweep, here with one more failing.
   work.Advance(kSecond);
   EXPECT_EQ(SentTo(), (std::set<std::string>{kA, kB, kC}));
   sockets->Answer({kA, kB});
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 2u);
   EXPECT_EQ(Event(1).isolationIp, "192.0.2.10, 192.0.2.11");
   EXPECT_EQ(monitor->GetReportedText(), "192.0.2.10, 192.0.2.11");
}

TEST_F(HealthMonitorTest, AnAddressThatAnswersAgainLeavesTheFailedSetAndPollingSlowsDown) {
   cluster->SetIsolation({kA, kB});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   monitor->Start();
   work.Advance(0);
   sockets->Answer({kA});
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 1u);

   sockets->TakeSentTo();
   work.Advance(2 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   sockets->Answer();
   ASSERT_EQ(poster.events.Size(), 2u);
   EXPECT_EQ(Event(1).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");
   work.Advance(3 * kSecond);
   EXPECT_EQ(poster.events.Size(), 2u);

   work.Advance(296 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   work.Advance(kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), (Targets{kA, kB}));
}

TEST_F(HealthMonitorTest, AnAddressThatLeftTheListLeavesTheFailedSet) {
   cluster->SetIsolation({kA, kB});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   monitor->Start();
   work.Advance(0);
   sockets->Answer({kA});
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(Event(0).isolationIp, kA);

   cluster->SetIsolation({kB});
   NotifyConfigChange();
   EXPECT_TRUE(log.Contains(
       "[PingableAddressMonitor::Handle::ClusterConfigNotification] Got a cluster config change"));
   sockets->TakeSentTo();
   work.Advance(2 * kSecond);
   EXPECT_TRUE(log.Contains("[IsoAddressMonitor::UpdateAddressList] Isolation addresses have "
                            "changed"));
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 2u);
   EXPECT_EQ(Event(1).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");

   work.Advance(297 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kB});
}

TEST_F(HealthMonitorTest, AListThatBecomesEmptyIsLoggedAndItsSweepsPingNothing) {
   cluster->SetIsolation({kA});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   monitor->Start();
   work.Advance(0);
   sockets->Answer();
   work.Advance(3 * kSecond);
   // Unresolvable addresses are left out.
   cluster->SetIsolation({"not an address"});
   NotifyConfigChange();
   sockets->TakeSentTo();
   work.Advance(600 * kSecond);
   EXPECT_TRUE(log.Contains("[PingableAddressMonitor::MonitorAccess] Empty addr list"));
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   ASSERT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(Event(0).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");
}

TEST_F(HealthMonitorTest, TheHostAccessMonitorPollsOnlyOnASlaveAndNamesTheUnansweredHosts) {
   cluster->SetOwnId("host-1");
   cluster->AddHost("host-1", "node-1", {"192.0.2.1"});
   cluster->AddHost("host-2", "node-2", {"192.0.2.20", "192.0.2.21"});
   cluster->AddHost("host-3", "", {"192.0.2.30"});
   Ref<HostAccessMonitor> monitor = Make<HostAccessMonitor>();

   // Not even a sweep that would end at once is posted, since the pool may run it at once.
   NotifyState(kMaster);
   EXPECT_FALSE(log.Contains("[PingableAddressMonitor::Start] Starting"));
   EXPECT_EQ(work.Pending(), 0);
   work.Advance(600 * kSecond);
   EXPECT_FALSE(monitor->IsRunning());
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   EXPECT_EQ(poster.events.Size(), 0u);

   NotifyState(kSlave);
   work.Advance(0);
   EXPECT_TRUE(log.Contains("[HostAccessMonitor::UpdateAddressList] Updating address list"));
   EXPECT_EQ(SentTo(), (std::set<std::string>{"192.0.2.20", "192.0.2.21", "192.0.2.30"}));
   sockets->Answer({"192.0.2.20", "192.0.2.30"});
   work.Advance(3 * kSecond);
   ASSERT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(Event(0).typeId, "com.zembla.brl.HA.NotAllHostAddrsPingable");
   EXPECT_EQ(Event(0).severity, "warning");
   EXPECT_EQ(Event(0).unpingableAddrs, " node-2:192.0.2.20 :192.0.2.30");

   // Retries every 10 s; when both answer, full reachability at once.
   sockets->TakeSentTo();
   work.Advance(6 * kSecond);
   EXPECT_EQ(SentTo(), std::set<std::string>{});
   work.Advance(kSecond);
   EXPECT_EQ(SentTo(), (std::set<std::string>{"192.0.2.20", "192.0.2.30"}));
   sockets->Answer();
   ASSERT_EQ(poster.events.Size(), 2u);
   EXPECT_EQ(Event(1).typeId, "com.zembla.brl.HA.AllHostAddrsPingable");
   EXPECT_EQ(Event(1).severity, "info");

   // A membership change rebuilds the list before the next sweep.
   Notification<ClusterMembershipChange>::Notify(new Notification<ClusterMembershipChange>(
       new ClusterMembershipChange(new Ostra::DataArray<Csi::HostInfo>())));
   EXPECT_TRUE(
       log.Contains("[HostAccessMonitor::ClusterMembershipListener] Cluster membership changed"));
   NotifyState(kMaster);
   work.Advance(600 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   EXPECT_EQ(poster.events.Size(), 2u);
   EXPECT_EQ(log.Count("Updating address list"), 1);
}

TEST_F(HealthMonitorTest, TheIsolationMonitorRunsOnSlavesAndMastersAndEndsItsCycleOnStartup) {
   cluster->SetIsolation({kA});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   NotifyState(kSlave);
   work.Advance(0);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   sockets->Answer();
   work.Advance(3 * kSecond);

   // Stopped and started again before its next sweep, the one cycle goes on.
   NotifyState(kStartup);
   EXPECT_FALSE(monitor->IsRunning());
   NotifyState(kIsolatedMaster);
   EXPECT_TRUE(monitor->IsRunning());
   work.Advance(297 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   sockets->Answer();
   EXPECT_EQ(log.Count("[PingableAddressMonitor::Start] Starting"), 1);

   // Stopped, the cycle ends at its next sweep; a start then begins a new one at once.
   NotifyState(kStartup);
   work.Advance(600 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   EXPECT_EQ(work.Pending(), 0);
   NotifyState(kMaster);
   EXPECT_EQ(log.Count("[PingableAddressMonitor::Start] Starting"), 2);
   work.Advance(0);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
}

// A pinger that cannot start is tried again each retry interval, without a new start; a stop
// still ends the cycle.
TEST_F(HealthMonitorTest, APingerThatCannotStartIsTriedAgainEachRetryInterval) {
   const std::string failed = "[PingableAddressMonitor::MonitorAccess] Failed to start pinger:";
   cluster->SetIsolation({kA});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   sockets->refuseWatch = true;
   NotifyState(kSlave);
   work.Advance(0);
   EXPECT_EQ(log.Count(failed), 1);
   work.Advance(5 * kSecond - 1);
   EXPECT_EQ(log.Count(failed), 1);
   work.Advance(1);
   EXPECT_EQ(log.Count(failed), 2);
   sockets->TakeSentTo();
   EXPECT_EQ(poster.events.Size(), 0u);

   sockets->refuseWatch = false;
   work.Advance(5 * kSecond);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   sockets->Answer();
   EXPECT_EQ(poster.events.Size(), 1u);
   EXPECT_EQ(log.Count("[PingableAddressMonitor::Start] Starting"), 1);

   sockets->refuseWatch = true;
   work.Advance(300 * kSecond);
   EXPECT_EQ(log.Count(failed), 3);
   NotifyState(kStartup);
   work.Advance(5 * kSecond);
   EXPECT_EQ(work.Pending(), 0);
   EXPECT_EQ(log.Count(failed), 3);
}

// A report that throws, here what is no exception type, ends no cycle: the sweeps go on after
// the retry interval, a start meanwhile begins no second cycle, and a stop still ends it.
TEST_F(HealthMonitorTest, AReportThatThrowsLeavesTheCycleSweeping) {
   const std::string failed =
       "[PingableAddressMonitor::VerifyAllReplies] Failed to report the replies: not a standard "
       "exception";
   cluster->SetIsolation({kA});
   Ref<IsoAddressMonitor> monitor = Make<IsoAddressMonitor>();
   NotifyState(kSlave);
   work.Advance(0);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   poster.throwsForeign = true;
   work.Advance(3 * kSecond);
   EXPECT_EQ(log.Count(failed), 1) << log.Text();
   EXPECT_EQ(poster.events.Size(), 0u);
   sockets->TakeSentTo();

   poster.throwsForeign = false;
   NotifyState(kMaster);
   work.Advance(5 * kSecond - 1);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
   work.Advance(1);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{kA});
   EXPECT_EQ(log.Count("[PingableAddressMonitor::Start] Starting"), 1);
   sockets->Answer();
   EXPECT_EQ(poster.events.Size(), 1u);

   NotifyState(kStartup);
   work.Advance(600 * kSecond);
   EXPECT_EQ(work.Pending(), 0);
   EXPECT_EQ(sockets->TakeSentTo(), Targets{});
}

// Its reports wait until the test lets them go; the flags outlive it.
class HeldReportMonitor : public IsoAddressMonitor {
public:
   HeldReportMonitor(KelTest::ThreadTestFlag& reporting, KelTest::ThreadTestFlag& release)
       : reporting(reporting), release(release) {}

protected:
   void ReportAccess(const std::string& text) override {
      reporting.Raise();
      release.WaitFor();
      IsoAddressMonitor::ReportAccess(text);
   }

private:
   KelTest::ThreadTestFlag& reporting;
   KelTest::ThreadTestFlag& release;
};

TEST_F(HealthMonitorTest, TheLastReferenceWaitsForAReplyUnderWay) {
   cluster->SetIsolation({kA});
   KelTest::ThreadTestFlag reporting;
   KelTest::ThreadTestFlag release;
   Ref<HeldReportMonitor> monitor(new HeldReportMonitor(reporting, release));
   monitor->Init();
   monitor->Start();
   work.Advance(0);
   std::thread reply([this] { sockets->Answer(); });
   ASSERT_TRUE(reporting.WaitFor());

   // The cycle ends, and with it the work items' references.
   Unregister(*monitor);
   monitor->Stop();
   work.Advance(300 * kSecond);
   ASSERT_EQ(work.Pending(), 0);
   ASSERT_EQ(monitor->GetRefCount(), 1);
   auto dropped =
       std::async(std::launch::async, [last = std::move(monitor)]() mutable { last = nullptr; });
   EXPECT_EQ(dropped.wait_for(KelTest::kMustNotHappen), std::future_status::timeout);
   release.Raise();
   dropped.get();
   reply.join();
   EXPECT_EQ(poster.events.Size(), 1u);
}

TEST_F(HealthMonitorTest, TheStartStepReadsTheSettingsClampingThoseOutOfRange) {
   struct Case {
      const char* settings;
      uint32_t isolationPoll;
      uint32_t hostPoll;
      uint32_t replyTimeout;
      // Both monitors read the reply timeout.
      int invalidLines;
      std::vector<std::string> logged;
   };
   const Case cases[] = {
       {"", 300, 300, 3, 0, {}},
       {"<isolationPollInterval>10</isolationPollInterval><hostPollInterval>60</hostPollInterval>"
        "<hostHealthPingReplyTimeout>0</hostHealthPingReplyTimeout>",
        30,
        300,
        1,
        4,
        {"GetValue Invalid value for kel.isolationPollInterval: 30",
         "GetValue Invalid value for kel.hostPollInterval: 300",
         "GetValue Invalid value for kel.hostHealthPingReplyTimeout: 1"}},
       // Negative counts as very large; a value past 32 bits is not cut down into the range.
       {"<isolationPollInterval>-5</isolationPollInterval>"
        "<hostPollInterval>4294967596</hostPollInterval>"
        "<hostHealthPingReplyTimeout>31</hostHealthPingReplyTimeout>",
        86400,
        86400,
        30,
        4,
        {"GetValue Invalid value for kel.isolationPollInterval: 86400",
         "GetValue Invalid value for kel.hostPollInterval: 86400",
         "GetValue Invalid value for kel.hostHealthPingReplyTimeout: 30"}},
       {"<isolationPollInterval>45</isolationPollInterval>"
        "<hostPollInterval>86400</hostPollInterval>"
        "<hostHealthPingReplyTimeout>30</hostHealthPingReplyTimeout>",
        45,
        86400,
        30,
        0,
        {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.settings);
      QorTest::StringConfig settings(std::string("<kel>") + c.settings + "</kel>");
      log.Clear();
      ASSERT_TRUE(Csi::Monitor::HostHealthMonitorImpl::Create());
      Ref<Csi::Monitor::HostHealthMonitorImpl> owner = Csi::Monitor::GetHostHealthMonitor();
      ASSERT_TRUE(owner);
      made.push_back(owner->GetIsoAddressMonitor().Get());
      made.push_back(owner->GetHostAccessMonitor().Get());
      EXPECT_EQ(owner->GetIsoAddressMonitor()->GetPollInterval(), c.isolationPoll);
      EXPECT_EQ(owner->GetHostAccessMonitor()->GetPollInterval(), c.hostPoll);
      EXPECT_EQ(owner->GetIsoAddressMonitor()->GetPingReplyTimeout(), c.replyTimeout);
      EXPECT_EQ(owner->GetHostAccessMonitor()->GetPingReplyTimeout(), c.replyTimeout);
      EXPECT_EQ(log.Count("Invalid value for"), c.invalidLines) << log.Text();
      for (const std::string& line : c.logged) {
         EXPECT_TRUE(log.Contains(line)) << line;
      }
      EXPECT_TRUE(log.Contains(
          "[PingableAddressMonitor::Init] poll interval: " + std::to_string(c.isolationPoll) +
          " Ping reply timeout: " + std::to_string(c.replyTimeout)));
   }
}

TEST_F(HealthMonitorTest, StartingTheOwnerStartsBothMonitorsAndItsEndStopsThem) {
   cluster->SetIsolation({kA});
   ASSERT_TRUE(Csi::Monitor::HostHealthMonitorImpl::Create());
   Ref<Csi::Monitor::HostHealthMonitorImpl> owner = Csi::Monitor::GetHostHealthMonitor();
   Ref<IsoAddressMonitor> iso = owner->GetIsoAddressMonitor();
   Ref<HostAccessMonitor> host = owner->GetHostAccessMonitor();
   made.push_back(iso.Get());
   made.push_back(host.Get());
   owner->Start();
   EXPECT_TRUE(iso->IsRunning());
   EXPECT_TRUE(host->IsRunning());
   owner = nullptr;
   // A second start step releases the first owner, which stops its monitors.
   ASSERT_TRUE(Csi::Monitor::HostHealthMonitorImpl::Create());
   made.push_back(Csi::Monitor::GetHostHealthMonitor()->GetIsoAddressMonitor().Get());
   made.push_back(Csi::Monitor::GetHostHealthMonitor()->GetHostAccessMonitor().Get());
   EXPECT_FALSE(iso->IsRunning());
   EXPECT_FALSE(host->IsRunning());
}

} // namespace
