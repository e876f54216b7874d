// The reconnect monitor and the agent's firewall ruleset.
#include "gen/tovan/host/FirewallInfo.h"
#include "gen/tovan/host/Ruleset.h"
#include "gen/tovan/host/Ruleset/Rule.h"
#include "qor/common/QorConfig.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/hal/HalCnxState.h"
#include "qor/csi/kel/hal/KelInvtHost.h"

using HalCnxState::LogAt;
using Pelion::Ref;
using namespace Pelion::Service;

HalCnx::KovdMonitor::KovdMonitor()
    : period(QorConfig::GetLong(20, "kel.kovdMonitorPeriod") * 1000000) {}

void HalCnx::KovdMonitor::SetCallback(QorScheduledSingleCallback* made) {
   callback = made;
}

void HalCnx::KovdMonitor::Retire() {
   stop = true;
   if (callback) {
      callback->SetFunction([] {});
   }
}

void HalCnx::KovdMonitor::Run() {
   if (stop) {
      return;
   }
   const uint64_t reportsBefore = KelInvtHost::ConnectedReports();
   bool joined = false;
   try {
      Ref<KelClientAdapter> adapter;
      if (CreateStubAdapter(nullptr, adapter)) {
         Ref<Tovan::ServiceInstance> instance;
         MakeStub(adapter.Get(), "ServiceInstance", instance);
         Ref<Tovan::ServiceInstanceContent> content;
         instance->RetrieveServiceContent(content);
         LogAt(kLogVerbose, "[KovdMonitor] Connecting to kovd");
         joined = KelInvtHost::Connect();
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogInfo, "[KovdMonitor] Failed to ping kovd: %1", e);
   } catch (const std::exception& e) {
      // Whatever the attempt met, the next one is scheduled.
      LogAt(kLogInfo, "[KovdMonitor] Failed to ping kovd: %1", e.what());
   }
   // Each run sets the flag from its own attempt: one left from an earlier connect would make
   // a failed run schedule nothing. A connection lost while this run connected counts as lost.
   connected = joined && KelInvtHost::IsConnected();
   HalCnxState::State& state = HalCnxState::Get();
   if (connected) {
      failures = 0;
      if (state.watcherHostAgentConnected) {
         state.watcherHostAgentConnected();
      }
      return;
   }
   // A login whose listener then failed closed the VM-process watch with its Connected report:
   // the outage goes on, so the watch starts again.
   const bool watchClosed = KelInvtHost::ConnectedReports() != reportsBefore;
   ++failures;
   if (state.tiviqSupport && state.watcherStart &&
       (failures == 3 || (failures > 3 && watchClosed))) {
      Csi::QueueWorkItem(state.watcherStart);
   }
   ScheduleReconnect();
}

void HalCnx::KovdMonitor::ScheduleReconnect() {
   LogAt(kLogVerbose, "[KovdMonitor] Scheduling a reconnection to kovd in %1 seconds",
         period / 1000000);
   callback->Request(period);
}

void HalCnx::CreateKovdMonitor() {
   Ref<KovdMonitor> monitor(new KovdMonitor());
   Ref<QorScheduledSingleCallback> callback(
       new QorScheduledSingleCallback([monitor] { monitor->Run(); }));
   monitor->SetCallback(callback.Get());
   HalCnxState::State& state = HalCnxState::Get();
   Ref<KovdMonitor> replaced;
   {
      std::lock_guard<std::mutex> hold(state.monitorLock);
      replaced = state.monitor;
      state.monitor = monitor;
   }
   if (replaced) {
      replaced->Retire();
   }
}

Ref<HalCnx::KovdMonitor> HalCnx::GetKovdMonitor() {
   HalCnxState::State& state = HalCnxState::Get();
   std::lock_guard<std::mutex> hold(state.monitorLock);
   return state.monitor;
}

bool HalCnx::IsKovdConnected() {
   Ref<KovdMonitor> monitor = GetKovdMonitor();
   return monitor && monitor->IsConnected();
}

void HalCnx::SetTiviqSupport(bool enabled) {
   HalCnxState::Get().tiviqSupport = enabled;
}

void HalCnx::SetTiviqPollTimeout(int64_t microseconds) {
   HalCnxState::Get().tiviqPollTimeout = microseconds;
}

int64_t HalCnx::GetTiviqPollTimeout() {
   return HalCnxState::Get().tiviqPollTimeout;
}

namespace {

bool HasRule(Tovan::Host::Ruleset* ruleset, const std::string& protocol, int32_t direction,
             int32_t port) {
   for (size_t i = 0; ruleset->GetRule() && i < ruleset->GetRule()->GetLength(); ++i) {
      Tovan::Host::Ruleset::Rule* rule = ruleset->GetRule()->Get(i);
      if (rule->GetProtocol() == protocol && rule->GetDirection() == direction &&
          rule->GetPort() == port) {
         return true;
      }
   }
   return false;
}

} // namespace

bool HalCnx::ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) {
   static const std::string kKel = "kel";
   static const std::string kFaultTolerance = "faultTolerance";
   constexpr int32_t kInbound = 0;
   constexpr int32_t kOutbound = 1;
   Ref<Tovan::Host::FirewallSystem> firewall = HalCnx::Objects().firewallSystem;
   if (!firewall) {
      LogAt(kLogVerbose, "[HalCnx] No firewall system");
      return true;
   }
   LogAt(kLogVerbose, "[HalCnx] Configuring firewall to %1 tcp(%2) and udp(%3)",
         open ? "open" : "close", tcpPort, udpPort);
   Ref<Tovan::Host::FirewallInfo> info;
   try {
      firewall->GetFirewallInfo(info);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Failed to get firewall info: %1", e);
      return false;
   }
   bool found = false;
   Ostra::DataArray<Tovan::Host::Ruleset>* rulesets = info ? info->GetRuleset() : nullptr;
   for (size_t i = 0; rulesets != nullptr && i < rulesets->GetLength(); ++i) {
      Tovan::Host::Ruleset* ruleset = rulesets->Get(i);
      const std::string& key = ruleset->GetKey();
      try {
         if (key == kFaultTolerance && ruleset->GetEnabled() != open) {
            if (open) {
               LogAt(kLogVerbose, "[HalCnx] Enabling %1 firewall ruleset", key);
               firewall->EnableRuleset(kFaultTolerance);
            } else {
               LogAt(kLogVerbose, "[HalCnx] Skip disabling FT firewall ruleset");
            }
            continue;
         }
         if (key != kKel) {
            continue;
         }
         if (open && !(HasRule(ruleset, "tcp", kInbound, tcpPort) &&
                       HasRule(ruleset, "tcp", kOutbound, tcpPort) &&
                       HasRule(ruleset, "udp", kInbound, udpPort) &&
                       HasRule(ruleset, "udp", kOutbound, udpPort))) {
            continue;
         }
         if (ruleset->GetEnabled() == open) {
            LogAt(kLogVerbose, "[HalCnx] Firewall already configured for %1", key);
            found = true;
            continue;
         }
         LogAt(kLogVerbose, "[HalCnx] %1 %2 firewall ruleset", open ? "Enabling" : "Disabling",
               key);
         if (open) {
            firewall->EnableRuleset(kKel);
            found = true;
         } else {
            firewall->DisableRuleset(kKel);
         }
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[HalCnx] Error configuring firewall ruleset %1: %2", key, e);
         return false;
      }
   }
   if (open && !found) {
      try {
         firewall->RefreshFirewall();
         firewall->EnableRuleset(kKel);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[HalCnx] Error enabling firewall ruleset: %1", e);
         return false;
      }
   }
   return true;
}
