// The property-collector loop against the stand-in: versions, batches, listeners joining and
// failing, the loss of the host agent and the answers to faults.
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/VirtualMachine.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <chrono>
#include <thread>

namespace HalTest {
namespace {

using namespace std::chrono_literals;

std::string ManyVms(int count) {
   std::string vms = R"(, "vms": [)";
   for (int i = 0; i < count; ++i) {
      vms += std::string(i ? "," : "") + R"({"name": "vm)" + std::to_string(i) +
             R"(", "cfgPath": "[ds1] vm)" + std::to_string(i) + R"(.cfg", "power": "poweredOn"})";
   }
   return vms + "]";
}

class HalLoopTest : public HalTestBase {
protected:
   void TearDown() override {
      for (const Ref<VmListener>& listener : listeners) {
         HalCnx::UnregisterListener(listener.Get());
      }
      HalTestBase::TearDown();
   }
   Ref<VmListener> Listen(const std::string& path = "runtime.powerState") {
      Ref<VmListener> listener(new VmListener(path));
      listeners.push_back(listener);
      HalCnx::RegisterListener(listener.Get());
      return listener;
   }
   size_t WaitCalls() { return Calls("waitForUpdatesEx").size(); }

   std::vector<Ref<VmListener>> listeners;
};

TEST_F(HalLoopTest, TheFirstCallHasNoVersionAndBatchesKeepToTheMaximum) {
   StartStandin(HostJson(ManyVms(120)));
   ASSERT_TRUE(HalCnx::ConnectAndLogin());
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(Connect()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 120; })) << vms->Objects();
   for (size_t batch : vms->Batches()) {
      EXPECT_LE(batch, 50u);
   }
   std::vector<std::string> calls = Calls("waitForUpdatesEx");
   ASSERT_GE(calls.size(), 2u);
   EXPECT_NE(calls[0].find("version=unset"), std::string::npos) << calls[0];
   EXPECT_EQ(calls[1].find("version=unset"), std::string::npos) << calls[1];
   EXPECT_NE(calls[0].find("maxObjectUpdates = 50"), std::string::npos) << calls[0];

   HalCnx::SetMaxObjectUpdates(3);
   standin->Command("vm-kill vm7");
   EXPECT_TRUE(Eventually([&] {
      return Calls("waitForUpdatesEx").back().find("maxObjectUpdates = 3") != std::string::npos;
   }));
}

TEST_F(HalLoopTest, ListenersJoinTheRunningLoopAndABadOneLeavesTheOthersWorking) {
   StartStandin();
   ASSERT_TRUE(HalCnx::ConnectAndLogin());
   Ref<VmListener> first = Listen();
   ASSERT_TRUE(Connect());
   ASSERT_TRUE(Eventually([&] { return first->Objects() >= 3; }));

   Ref<VmListener> late = Listen();
   EXPECT_TRUE(Eventually([&] { return late->Objects() >= 3; })) << late->Objects();
   Ref<VmListener> bad = Listen("no.such.path");
   EXPECT_TRUE(log->Contains(
       "[HalCnx] caught InvalidProperty::Exception for no.such.path - filter creation failed"))
       << log->Text();

   // A listener that throws loses its batch; the loop and the others go on.
   first->throws = true;
   standin->Command("vm-kill a");
   ASSERT_TRUE(Eventually([&] { return late->Objects() >= 4; }));
   EXPECT_TRUE(log->WaitFor("[HalCnx] Error processing updates: "));
   const size_t seen = late->Objects();
   Ref<Tovan::VirtualMachine> vm;
   HalCnx::MakeStub("vm-2", vm);
   Ref<Ostra::MoRef> task;
   vm->PowerOn(nullptr, task);
   EXPECT_TRUE(Eventually([&] { return late->Objects() > seen; }));
   EXPECT_TRUE(bad->Batches().empty());

   // The same for an exception from outside the core types.
   first->throws = false;
   first->throwsOther = true;
   standin->Command("vm-kill b");
   EXPECT_TRUE(log->WaitFor("[HalCnx] Error processing updates: listener crashed"));
   const size_t after = late->Objects();
   HalCnx::MakeStub("vm-1", vm);
   vm->PowerOn(nullptr, task);
   EXPECT_TRUE(Eventually([&] { return late->Objects() > after; }));
}

TEST_F(HalLoopTest, ALostHostAgentIsReconnectedByTheMonitorWithAFreshConversation) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= 2; }));
   standin->Command("stop");
   // The loop's deadline ends with the loop, before the monitor's reconnect is armed.
   ASSERT_TRUE(Eventually([&] { return !HalCnx::IsKovdConnected() && scheduler->Pending() > 0; }))
       << log->Text();
   EXPECT_TRUE(log->Contains("[HalCnx] Error calling WaitForUpdates: "));
   EXPECT_FALSE(KelInvtHost::IsConnected());
   EXPECT_FALSE(HalCnx::IsKovdConnected());
   EXPECT_EQ(States().back(), KelInvtHost::ConnectState::NotConnected);
   EXPECT_FALSE(publisher->HasAdapter());

   const int64_t period = HalCnx::GetKovdMonitor()->GetPeriodUs();
   scheduler->Advance(period);
   EXPECT_FALSE(KelInvtHost::IsConnected());
   EXPECT_EQ(HalCnx::GetKovdMonitor()->GetFailures(), 1u);

   standin->Command("resume");
   const size_t before = WaitCalls();
   scheduler->Advance(period);
   EXPECT_TRUE(KelInvtHost::IsConnected()) << log->Text();
   EXPECT_TRUE(HalCnx::IsKovdConnected());
   EXPECT_TRUE(publisher->HasAdapter());
   ASSERT_TRUE(Eventually([&] { return WaitCalls() > before; }));
   EXPECT_NE(Calls("waitForUpdatesEx")[before].find("version=unset"), std::string::npos);
   // The VM listener's filter and the publisher's, on each connection: the publisher is
   // registered once.
   EXPECT_EQ(Calls("createFilter").size(), 4u);
}

// A host agent still starting refuses the agent's endpoint once: the connect counts as failed
// and the monitor's next run connects with the loop running.
TEST_F(HalLoopTest, AnEndpointUpdateRefusedOnceIsALostConnectionThatTheMonitorMends) {
   StartStandin();
   HalCnx::SetProxyEndpointMaker([] {
      Ref<Tovan::ProxyService::LocalServiceSpec> spec(new Tovan::ProxyService::LocalServiceSpec());
      spec->SetServerNamespace("/kel");
      spec->SetAccessMode("httpsOnly");
      spec->SetPort(9089);
      return std::vector<Ref<Tovan::ProxyService::LocalServiceSpec>>{spec};
   });
   Ref<VmListener> vms = Listen();
   ASSERT_EQ(standin->Command("fault addEndpoint nalva.fault.SystemError 1"),
             std::vector<std::string>{"ok"});
   EXPECT_FALSE(StartInventory()) << log->Text();
   EXPECT_TRUE(log->Contains("[KelInvtHost::Connect] Could not load data from kovd"));
   EXPECT_EQ(States(),
             (std::vector<KelInvtHost::ConnectState>{KelInvtHost::ConnectState::Connected,
                                                     KelInvtHost::ConnectState::NotConnected}));
   EXPECT_FALSE(HalCnx::IsKovdConnected());
   EXPECT_EQ(WaitCalls(), 0u);

   scheduler->Advance(HalCnx::GetKovdMonitor()->GetPeriodUs());
   EXPECT_TRUE(KelInvtHost::IsConnected()) << log->Text();
   EXPECT_EQ(Calls("addEndpoint").size(), 2u);
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= 1; })) << log->Text();
   EXPECT_TRUE(publisher->HasAdapter());
   ASSERT_TRUE(Eventually([] { return States().size() >= 4; })) << log->Text();
   EXPECT_EQ(States(),
             (std::vector<KelInvtHost::ConnectState>{KelInvtHost::ConnectState::Connected,
                                                     KelInvtHost::ConnectState::NotConnected,
                                                     KelInvtHost::ConnectState::Connected,
                                                     KelInvtHost::ConnectState::FullStateLoaded}));
   EXPECT_TRUE(HalCnx::IsKovdConnected());
}

// The connection is whole once the first wait for updates has answered and its updates went
// to the listeners: not at the login, however late that answer comes.
TEST_F(HalLoopTest, TheFirstFullStateIsReportedOnceItsAnswerCame) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_EQ(standin->Command("delay waitForUpdatesEx 700"), std::vector<std::string>{"ok"});
   ASSERT_EQ(standin->Command("wait-limit 1"), std::vector<std::string>{"ok"});
   ASSERT_TRUE(StartInventory()) << log->Text();
   EXPECT_EQ(States(),
             std::vector<KelInvtHost::ConnectState>{KelInvtHost::ConnectState::Connected});
   ASSERT_TRUE(Eventually([] { return States().size() >= 2; })) << log->Text();
   EXPECT_EQ(States().back(), KelInvtHost::ConnectState::FullStateLoaded);
   EXPECT_GT(vms->Objects(), 0u) << "the listeners had the updates first";
   // Later answers (empty ones, after the stand-in's cap) report nothing more.
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= 3; })) << log->Text();
   EXPECT_EQ(States().size(), 2u);
}

// The host agent answers a wait that names no time by its cap, 900 s: a call still silent a
// monitor period past it has lost the host agent, and the monitor's reconnect starts a fresh
// conversation. The abandoned call, ended with its connection, loses nothing a second time.
TEST_F(HalLoopTest, AWaitSilentPastTheHostAgentsCapIsALostConnection) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 3 && WaitCalls() >= 2; }));
   ASSERT_TRUE(Eventually([] { return States().size() >= 2; })) << log->Text();
   const size_t calls = WaitCalls();
   const int64_t period = HalCnx::GetKovdMonitor()->GetPeriodUs();
   const int64_t deadline = 900 * int64_t(1000000) + period;

   scheduler->Advance(deadline - 1);
   EXPECT_TRUE(KelInvtHost::IsConnected());
   ASSERT_EQ(WaitCalls(), calls) << "a call issued since moves the deadline";
   scheduler->Advance(1);
   EXPECT_TRUE(log->Contains("[UnderWay] 'property-collector wait' did not end within " +
                             std::to_string(deadline / 1000) + " ms"))
       << log->Text();
   EXPECT_FALSE(KelInvtHost::IsConnected());
   EXPECT_FALSE(HalCnx::IsKovdConnected());
   EXPECT_FALSE(publisher->HasAdapter());

   scheduler->Advance(period);
   ASSERT_TRUE(Eventually([&] { return WaitCalls() > calls + 1; })) << log->Text();
   EXPECT_NE(Calls("waitForUpdatesEx")[calls].find("version=unset"), std::string::npos);
   ASSERT_TRUE(Eventually([] { return States().size() >= 5; })) << log->Text();
   std::this_thread::sleep_for(200ms);
   EXPECT_EQ(States(),
             (std::vector<KelInvtHost::ConnectState>{
                 KelInvtHost::ConnectState::Connected, KelInvtHost::ConnectState::FullStateLoaded,
                 KelInvtHost::ConnectState::NotConnected, KelInvtHost::ConnectState::Connected,
                 KelInvtHost::ConnectState::FullStateLoaded}));
   EXPECT_EQ(log->Count("[KelInvtHost] Lost the connection to kovd"), 1) << log->Text();
   const size_t seen = vms->Objects();
   standin->Command("vm-kill a");
   EXPECT_TRUE(Eventually([&] { return vms->Objects() > seen; }));
}

// A listener that throws what is no exception at all ends the completion: the loop counts as
// ended, and the connection as lost, so that the monitor brings both back.
TEST_F(HalLoopTest, AListenerThrowingNoExceptionTypeIsALostConnectionThatTheMonitorMends) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 3 && WaitCalls() >= 2; }));
   vms->throwsForeign = true;
   standin->Command("vm-kill a");
   ASSERT_TRUE(Eventually([&] { return !HalCnx::IsKovdConnected() && scheduler->Pending() > 0; }))
       << log->Text();
   EXPECT_TRUE(log->Contains("[HalCnx] Error re-issuing WaitForUpdates: not a standard exception"))
       << log->Text();
   EXPECT_FALSE(KelInvtHost::IsConnected());

   vms->throwsForeign = false;
   const size_t seen = vms->Objects();
   scheduler->Advance(HalCnx::GetKovdMonitor()->GetPeriodUs());
   EXPECT_TRUE(KelInvtHost::IsConnected()) << log->Text();
   // The new conversation's full state: the three VMs again.
   EXPECT_TRUE(Eventually([&] { return vms->Objects() >= seen + 3; })) << log->Text();
}

TEST_F(HalLoopTest, FaultAnswersAreAskedAgainAtOnceThenAfterADoublingDelay) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(Connect());
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= 2; }));
   standin->Command("fault waitForUpdatesEx nalva.fault.SystemError 3");
   const size_t start = WaitCalls();
   standin->Command("vm-kill a");
   // The answer to the outstanding call, the first fault, and its at-once re-issue; the
   // second fault arms the retry, beside its deadline (an outstanding call has its deadline
   // alone).
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= start + 2; }));
   ASSERT_TRUE(Eventually([&] { return scheduler->Pending() >= 2; }));
   EXPECT_EQ(WaitCalls(), start + 2);
   scheduler->Advance(999999);
   std::this_thread::sleep_for(100ms);
   EXPECT_EQ(WaitCalls(), start + 2);
   scheduler->Advance(1);
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= start + 3; }));
   ASSERT_TRUE(Eventually([&] { return scheduler->Pending() >= 2; }));
   scheduler->Advance(1999999);
   std::this_thread::sleep_for(100ms);
   EXPECT_EQ(WaitCalls(), start + 3);
   scheduler->Advance(1);
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= start + 4; }));
   EXPECT_TRUE(KelInvtHost::IsConnected());
}

TEST_F(HalLoopTest, ARefusedCollectorVersionBringsTheFullStateAgain) {
   StartStandin();
   ASSERT_TRUE(HalCnx::ConnectAndLogin());
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(Connect());
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 3 && WaitCalls() >= 2; }));
   standin->Command("fault waitForUpdatesEx nalva.query.InvalidCollectorVersion 1");
   const size_t start = WaitCalls();
   standin->Command("vm-kill a");
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= start + 2; }));
   EXPECT_NE(Calls("waitForUpdatesEx")[start + 1].find("version=unset"), std::string::npos);
}

// The version a call of the stand-in's record carries.
std::string VersionOf(const std::string& call) {
   const size_t from = call.find(" version=");
   const size_t to = call.find(" options=");
   return from == std::string::npos || to == std::string::npos ? std::string()
                                                               : call.substr(from, to - from);
}

// The host agent ends a wait that names no time at its own cap with no update set: nothing
// changed. The loop asks again with the same version each time, logins and logouts of the
// agent's own beside it end nothing, and changes still arrive after.
TEST_F(HalLoopTest, AWaitEndedWithoutAnUpdateSetIsAskedAgainWithTheSameVersion) {
   StartStandin();
   ASSERT_EQ(standin->Command("wait-limit 1"), std::vector<std::string>{"ok"});
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(Connect()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 3 && WaitCalls() >= 2; }));
   const size_t batches = vms->Batches().size();
   const size_t start = WaitCalls();
   constexpr size_t kEmptyAnswers = 5;
   for (size_t answer = 1; answer <= kEmptyAnswers; ++answer) {
      std::string user = "root";
      bool admin = false;
      EXPECT_TRUE(HalCnx::Authenticate(user, "secret", standin->Port(), admin));
      ASSERT_TRUE(Eventually([&] { return WaitCalls() >= start + answer; }, 5s)) << answer << "\n"
                                                                                 << log->Text();
   }
   const std::vector<std::string> calls = Calls("waitForUpdatesEx");
   ASSERT_GE(calls.size(), start + kEmptyAnswers);
   for (size_t i = start; i < calls.size(); ++i) {
      EXPECT_EQ(VersionOf(calls[i]), VersionOf(calls[start - 1])) << calls[i];
   }
   EXPECT_EQ(VersionOf(calls[start - 1]).find("unset"), std::string::npos) << calls[start - 1];
   EXPECT_EQ(vms->Batches().size(), batches);
   EXPECT_FALSE(log->Contains("[HalCnx] Error calling WaitForUpdates")) << log->Text();

   const size_t seen = vms->Objects();
   standin->Command("vm-kill a");
   EXPECT_TRUE(Eventually([&] { return vms->Objects() > seen; }));
   EXPECT_TRUE(KelInvtHost::IsConnected());
}

// A restarted host agent refuses the old session on every call: the agent logs in again
// instead of asking forever.
TEST_F(HalLoopTest, AfterARestartOfTheHostAgentTheAgentLogsInAgain) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(StartInventory());
   ASSERT_TRUE(Eventually([&] { return WaitCalls() >= 2; }));
   const size_t logins = Calls("login").size();
   standin->Command("restart");
   standin->Command("vm-kill a");
   for (int i = 0; i < 10 && Calls("login").size() == logins; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      scheduler->Advance(HalCnx::GetKovdMonitor()->GetPeriodUs());
   }
   EXPECT_GT(Calls("login").size(), logins) << log->Text();
   EXPECT_TRUE(KelInvtHost::IsConnected());
   EXPECT_TRUE(log->Contains("[KelInvtHost] Lost the connection to kovd"));
}

// A second connection object made while completions run keeps the one pair of locks, so that
// no two threads work on the listener list at once (run under ThreadSanitizer in CI).
TEST_F(HalLoopTest, ANewConnectionObjectWhileTheLoopRunsKeepsItsLocks) {
   StartStandin();
   Ref<VmListener> vms = Listen();
   ASSERT_TRUE(Connect());
   ASSERT_TRUE(Eventually([&] { return vms->Objects() >= 3; }));
   std::atomic<bool> done{false};
   std::thread remake([&] {
      while (!done) {
         Ref<HalCnx> again(new HalCnx());
         std::this_thread::sleep_for(1ms);
      }
   });
   Ref<Tovan::VirtualMachine> vm;
   HalCnx::MakeStub("vm-2", vm);
   for (int round = 0; round < 4; ++round) {
      const size_t seen = vms->Objects();
      Ref<Ostra::MoRef> task;
      if (round % 2 == 0) {
         vm->PowerOn(nullptr, task);
      } else {
         vm->PowerOff(task);
      }
      EXPECT_TRUE(Eventually([&] { return vms->Objects() > seen; })) << round;
      // The power operation's task leaves the stand-in busy until it ends.
      std::this_thread::sleep_for(50ms);
   }
   done = true;
   remake.join();
   EXPECT_TRUE(KelInvtHost::IsConnected());
}

} // namespace
} // namespace HalTest
