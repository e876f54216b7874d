// The reconnect monitor on the manual clock, the firewall ruleset against the stand-in's
// firewall, and the inventory's connect switch.
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <algorithm>
#include <thread>

namespace HalTest {
namespace {

class HalMonitorTest : public HalTestBase {
protected:
   // A port on loopback where nothing listens.
   void Unreachable() { HalCnx::SetConnectionPortForTests(1); }
   std::vector<std::string> FirewallCalls() {
      std::vector<std::string> found;
      for (const char* method : {"enableRuleset", "disableRuleset", "refreshFirewall"}) {
         for (const std::string& call : Calls(method)) {
            found.push_back(
                call.substr(0, call.find(' ')) +
                (call.find("id=") != std::string::npos ? " " + call.substr(call.find("id=")) : ""));
         }
      }
      return found;
   }
};

TEST_F(HalMonitorTest, RunsComeAPeriodApartAndTheWatcherStartsAtTheThirdFailureOnly) {
   Configure("<kovdMonitorPeriod>5</kovdMonitorPeriod>");
   Ref<HalCnx> connection(new HalCnx());
   int watcherStarts = 0;
   int connectedCalls = 0;
   HalCnx::SetVmProcessWatcherHooks([&] { ++watcherStarts; }, [&] { ++connectedCalls; });
   HalCnx::SetTiviqSupport(true);
   Unreachable();
   EXPECT_FALSE(StartInventory());
   EXPECT_TRUE(log->Contains("[KovdMonitor] Scheduling a reconnection to kovd in 5 seconds"));
   Ref<HalCnx::KovdMonitor> monitor = HalCnx::GetKovdMonitor();
   EXPECT_EQ(monitor->GetFailures(), 1u);
   scheduler->Advance(4999999);
   EXPECT_EQ(monitor->GetFailures(), 1u);
   scheduler->Advance(1);
   EXPECT_EQ(monitor->GetFailures(), 2u);
   EXPECT_EQ(watcherStarts, 0);
   scheduler->Advance(5000000);
   EXPECT_EQ(monitor->GetFailures(), 3u);
   EXPECT_EQ(watcherStarts, 1);
   scheduler->Advance(10000000);
   EXPECT_EQ(monitor->GetFailures(), 5u);
   EXPECT_EQ(watcherStarts, 1);

   // A connect resets the count: the next outage starts the watcher again.
   StartStandin();
   scheduler->Advance(5000000);
   ASSERT_TRUE(KelInvtHost::IsConnected()) << log->Text();
   EXPECT_EQ(monitor->GetFailures(), 0u);
   EXPECT_EQ(connectedCalls, 1);
   log->Clear();
   standin->Command("stop");
   ASSERT_TRUE(Eventually([&] { return !HalCnx::IsKovdConnected() && scheduler->Pending() > 0; }));
   scheduler->Advance(15000000);
   EXPECT_EQ(monitor->GetFailures(), 3u);
   EXPECT_EQ(watcherStarts, 2);
}

// A login whose listener then cannot start reports Connected, which closes the VM-process
// watch: the outage goes on, so the watch starts again, and the monitor keeps trying.
TEST_F(HalMonitorTest, AnAttemptWhoseListenerFailsStartsTheWatcherAgain) {
   Configure("<kovdMonitorPeriod>5</kovdMonitorPeriod>");
   Ref<HalCnx> connection(new HalCnx());
   int watcherStarts = 0;
   int connectedCalls = 0;
   HalCnx::SetVmProcessWatcherHooks([&] { ++watcherStarts; }, [&] { ++connectedCalls; });
   HalCnx::SetTiviqSupport(true);
   Unreachable();
   EXPECT_FALSE(StartInventory());
   Ref<HalCnx::KovdMonitor> monitor = HalCnx::GetKovdMonitor();
   scheduler->Advance(10000000);
   ASSERT_EQ(monitor->GetFailures(), 3u);
   ASSERT_EQ(watcherStarts, 1);

   StartStandin();
   standin->Command("fault createFilter nalva.fault.SystemError 1");
   scheduler->Advance(5000000);
   EXPECT_TRUE(log->Contains("[KelInvtHost::Connect] Could not load data from kovd"));
   EXPECT_EQ(monitor->GetFailures(), 4u);
   EXPECT_EQ(watcherStarts, 2);
   EXPECT_FALSE(HalCnx::IsKovdConnected());
   // A plain failure after it starts nothing.
   standin->Command("fault login nalva.fault.SystemError 1");
   scheduler->Advance(5000000);
   EXPECT_EQ(monitor->GetFailures(), 5u);
   EXPECT_EQ(watcherStarts, 2);

   scheduler->Advance(5000000);
   EXPECT_TRUE(HalCnx::IsKovdConnected()) << log->Text();
   EXPECT_EQ(monitor->GetFailures(), 0u);
   EXPECT_EQ(connectedCalls, 1);
}

TEST_F(HalMonitorTest, WithoutTheTiviqSwitchTheWatcherNeverStarts) {
   int watcherStarts = 0;
   HalCnx::SetVmProcessWatcherHooks([&] { ++watcherStarts; }, nullptr);
   Unreachable();
   EXPECT_FALSE(StartInventory());
   scheduler->Advance(5 * HalCnx::GetKovdMonitor()->GetPeriodUs());
   EXPECT_EQ(HalCnx::GetKovdMonitor()->GetFailures(), 6u);
   EXPECT_EQ(watcherStarts, 0);
}

TEST_F(HalMonitorTest, TheFirewallOpensAndClosesTheAgentsRulesetAndOnlyEverOpensFt) {
   const std::string complete = R"(, "rulesets": [{"key": "kel", "enabled": ENABLED, "rules": [
         {"port": 8182, "protocol": "tcp", "direction": "inbound"},
         {"port": 8182, "protocol": "tcp", "direction": "outbound"},
         {"port": 8182, "protocol": "udp", "direction": "inbound"},
         {"port": 8182, "protocol": "udp", "direction": "outbound"}]},
      {"key": "faultTolerance", "enabled": FT}])";
   auto with = [&](const char* enabled, const char* ft) {
      std::string text = complete;
      text.replace(text.find("ENABLED"), 7, enabled);
      text.replace(text.find("FT"), 2, ft);
      return text;
   };
   struct Case {
      const char* name;
      std::string extra;
      bool open;
      std::vector<std::string> calls;
      const char* logged;
   };
   const Case cases[] = {
       {"open",
        with("false", "false"),
        true,
        {"enableRuleset id=\"kel\"", "enableRuleset id=\"faultTolerance\""},
        "[HalCnx] Enabling kel firewall ruleset"},
       {"already open",
        with("true", "true"),
        true,
        {},
        "[HalCnx] Firewall already configured for kel"},
       {"tcp inbound only",
        R"(, "rulesets": [{"key": "kel", "enabled": false, "rules": [
              {"port": 8182, "protocol": "tcp", "direction": "inbound"}]}])",
        true,
        {"enableRuleset id=\"kel\"", "refreshFirewall"},
        "[HalCnx] Configuring firewall to open"},
       {"close",
        with("true", "true"),
        false,
        {"disableRuleset id=\"kel\""},
        "[HalCnx] Skip disabling FT firewall ruleset"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      StartStandin(HostJson(c.extra));
      ASSERT_TRUE(HalCnx::ConnectAndLogin());
      log->Clear();
      EXPECT_TRUE(HalCnx::ConfigureFirewall(c.open, 8182, 8182)) << log->Text();
      EXPECT_EQ(FirewallCalls(), c.calls);
      EXPECT_TRUE(log->Contains(c.logged)) << log->Text();
      HalCnx::Disconnected();
   }

   StartStandin(HostJson(with("false", "true")));
   ASSERT_TRUE(HalCnx::ConnectAndLogin());
   standin->Command("fault enableRuleset tovan.fault.NotFound 1");
   EXPECT_FALSE(HalCnx::ConfigureFirewall(true, 8182, 8182));
   EXPECT_TRUE(log->Contains("[HalCnx] Error configuring firewall ruleset kel: ")) << log->Text();
}

TEST_F(HalMonitorTest, OfTwoConcurrentConnectsOneLogsIn) {
   Configure("<KovdCnxBypassProxy>false</KovdCnxBypassProxy>");
   // The inventory's start, while the host agent is away, gives the state callback.
   Unreachable();
   EXPECT_FALSE(StartInventory());
   StartStandin();
   bool results[2] = {false, false};
   std::thread other([&] {
      // The agent's calls run on pool threads.
      pool->EnlistThread();
      results[1] = Connect();
      pool->DelistThread();
   });
   results[0] = Connect();
   other.join();
   EXPECT_TRUE(results[0]);
   EXPECT_TRUE(results[1]);
   EXPECT_EQ(Calls("login").size(), 1u);
   // The inventory hears of the one connect (its first full state may follow).
   const std::vector<KelInvtHost::ConnectState> states = States();
   ASSERT_FALSE(states.empty());
   EXPECT_EQ(states[0], KelInvtHost::ConnectState::Connected);
   EXPECT_EQ(std::count(states.begin(), states.end(), KelInvtHost::ConnectState::Connected), 1);
   EXPECT_EQ(std::count(states.begin(), states.end(), KelInvtHost::ConnectState::NotConnected), 0);
}

TEST_F(HalMonitorTest, AListenerThatCannotStartAfterLoginLeavesTheInventoryDisconnected) {
   StartStandin();
   // The callback is the inventory's, given with its start; that start connects once.
   standin->Command("fault createFilter nalva.fault.SystemError 1");
   EXPECT_FALSE(StartInventory());
   EXPECT_EQ(States(),
             (std::vector<KelInvtHost::ConnectState>{KelInvtHost::ConnectState::Connected,
                                                     KelInvtHost::ConnectState::NotConnected}));
   EXPECT_TRUE(log->Contains("[KelInvtHost::Connect] Could not load data from kovd"));
   EXPECT_FALSE(KelInvtHost::IsConnected());
   EXPECT_EQ(KelInvtHost::ConnectStateToString(KelInvtHost::ConnectState::NotConnected),
             "NotConnected");
   EXPECT_EQ(KelInvtHost::ConnectStateToString(KelInvtHost::ConnectState::Connected), "Connected");
}

} // namespace
} // namespace HalTest
