// What the VM monitoring policy makes of the inventory's changes: heartbeats, application
// states, power and placement of the VMs, the host-agent connection and datastore access.
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/LocalVmMonitoringPolicy.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"
#include "qor/csi/kel/policies/VmcpConfigProviderImpl.h"

#include <string>

namespace Csi::Policies {

namespace {

using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostAgentCnxChange;
using Csi::Notifications::VmAppStateChange;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
namespace Inventory = Csi::Inventory;
namespace VmOps = Csi::Policies::VmOperations;

// Translates inventory changes into requests to the VM operations manager: monitor a heartbeat,
// reset a VM at once or cancel that reset. Heartbeat and application-state changes are acted on
// directly. VMs that start here and datastores that come back are turned into such changes, built
// from the inventory's current values, and sent through the same overloads, so the same checks
// apply. The connection change sets `isConnected`, and while that is false the other overloads
// drop their input. Records that name a host are skipped, except connection changes, which are not
// tested for one.
constexpr int32_t kVmMonChangeGuestGray = 0;
constexpr int32_t kVmMonChangeGuestRed = 3;
// Application heartbeat and application state are different fields that share the number 2; guest
// red is 3, because the guest scale has yellow in between.
constexpr int32_t kVmMonChangeAppRed = 2;
constexpr int32_t kVmMonChangeNeedReset = 2;

// A value outside the table is shown as its number: 3 gives "red", 4 gives "4".
std::string GuestHeartbeatName(int32_t status) {
   static const char* const names[] = {"gray", "green", "yellow", "red"};
   return status >= 0 && status < 4 ? names[status] : std::to_string(status);
}

// Needs its own table, since 2 is red here but yellow for the guest heartbeat.
std::string AppHeartbeatName(int32_t status) {
   static const char* const names[] = {"appStatusGray", "appStatusGreen", "appStatusRed"};
   return status >= 0 && status < 3 ? names[status] : std::to_string(status);
}

const char* BoolText(bool value) {
   return value ? "true" : "false";
}

} // namespace

// For each VM the crash flag is settled first, then the guest heartbeat, which a crash holds back,
// then the application heartbeat, which it does not.
void LocalVmMonitoringPolicy::ProcessQueuedChanges(const HeartbeatChanges& changes) {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::ProcessElements(VmHeartbeatStateChange)]";
   if (!isEnabled || !IsMonitoringOn()) {
      return;
   }
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Disconnected from kovd. Skip processing VM heartbeat changes.", tag);
      return;
   }
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   for (const Pelion::Ref<VmHeartbeatStateChange>& change : changes) {
      // A peer's record speaks of a VM of its own host.
      if (!change->host.empty()) {
         continue;
      }
      const std::string& id = change->id;
      const Settings settings = GetSettings(id);
      Pelion::Ref<Inventory::Vm> vm;
      if (!inventory->GetLocalVm(id, vm)) {
         LogAt(Pelion::Service::kLogTrivia,
               "%1 Vm %2 is not on local host. Skip localVmMonitoring.", tag, id);
         continue;
      }
      // Starts from the inventory's flag, which the change overrides if it carries one and VM
      // monitoring is on. A change without the flag thus still finds a VM known to have crashed.
      bool crashed = vm->guestKernelCrashed == Csi::kFlagTrue;
      LogAt(kLogVerbose, "%1 VM %2: VM inventory cache : GuestKernelCrashed is %3", tag, id,
            BoolText(crashed));
      if (Csi::IsFlagSet(change->guestKernelCrashed) && settings.vmMonitoring) {
         crashed = change->guestKernelCrashed == Csi::kFlagTrue;
         LogAt(kLogVerbose, "%1 VM %2: New Change : GuestKernelCrashed is %3", tag, id,
               BoolText(crashed));
         // With the wait, both values are passed on, so a flag that goes back to false reaches the
         // manager too. Without it, just a crash causes a request.
         if (WaitsForDumpOnGosCrash()) {
            LogAt(kLogVerbose, "%1 guestKerneCrashed transitioned to %2 for VM %3", tag,
                  BoolText(crashed), id);
            vmOpManager->RequestHeartbeatMonitoring(id, VmOps::kGuestCrash, VmOps::kNotMonitored,
                                                    crashed);
         } else if (crashed) {
            LogAt(kLogVerbose, "%1 Immediately resetting VM %2 because of GOS crash", tag, id);
            vmOpManager->RequestImmediateReset(id);
         }
      }
      if (crashed) {
         LogAt(kLogVerbose,
               "%1 VM %2: Supressing tpxtools heartbeat changes because GOS crashed flag is %3",
               tag, id, BoolText(crashed));
      } else if (change->guestHB.IsSet() && settings.vmMonitoring) {
         const int32_t status = change->guestHB.GetValue();
         LogAt(kLogVerbose, "%1 VM %2: guest heartbeat transitioned to %3", tag, id,
               GuestHeartbeatName(status));
         // Red makes no request to the manager here; it subscribes to the VM's quick stats. Gray,
         // green and yellow all end that subscription and report healthy, so 2 is treated like 1.
         if (status == kVmMonChangeGuestRed) {
            SubscribeForQuickStats(id);
         } else {
            UnsubscribeFromQuickStats(id);
            vmOpManager->RequestHeartbeatMonitoring(id, VmOps::kGuestHeartbeat, VmOps::kHealthy,
                                                    false);
            LogAt(kLogVerbose, "%1 VM %2: guest OS heartbeat transitioned to %3", tag, id,
                  GuestHeartbeatName(status));
         }
      }
      if (change->appHB.IsSet() && settings.appMonitoring) {
         const int32_t status = change->appHB.GetValue();
         // Just 2 counts as red; gray (0) and green (1) are healthy. A crashed VM gets here too,
         // with the crash flag passed along.
         const VmOps::HeartbeatValue value =
             status == kVmMonChangeAppRed ? VmOps::kRed : VmOps::kHealthy;
         vmOpManager->RequestHeartbeatMonitoring(id, VmOps::kAppHeartbeat, value, crashed);
         LogAt(kLogVerbose, "%1 VM %2: application heartbeat transitioned to %3", tag, id,
               AppHeartbeatName(status));
      }
   }
}

void LocalVmMonitoringPolicy::ProcessQueuedChanges(const AppStateChanges& changes) {
   if (!isEnabled || !IsMonitoringOn()) {
      return;
   }
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Disconnected from kovd. Skip processing VM app state changes.",
            "[LocalVmMonitoringPolicy::ProcessElements(VmAppStateChange)]");
      return;
   }
   for (const Pelion::Ref<VmAppStateChange>& change : changes) {
      // The tests run left to right, so settings are looked up just for local records that carry a
      // state, and the value read below is known to be set.
      if (!change->host.empty() || !change->appState.IsSet() ||
          !GetSettings(change->id).appMonitoring) {
         continue;
      }
      // Any state other than 2 cancels the request, so with several records for one VM the last
      // has the final say.
      if (change->appState.GetValue() == kVmMonChangeNeedReset) {
         vmOpManager->RequestImmediateReset(change->id);
      } else {
         vmOpManager->CancelImmediateReset(change->id);
      }
   }
}

void LocalVmMonitoringPolicy::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<VmStateChange>>& changes) {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::ProcessElements(VmStateChange)]";
   if (!isEnabled || !IsMonitoringOn()) {
      return;
   }
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Disconnected from kovd. Skip processing changes.", tag);
      return;
   }
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   for (const Pelion::Ref<VmStateChange>& change : changes) {
      if (!change->host.empty()) {
         continue;
      }
      // An unknown power state counts as stopped. `pwrLocalHost` has three values: false stops the
      // monitoring, true goes on to the replay below, and unset, with no other sign of a stop,
      // leads to the skip after this block.
      const bool stopped =
          change->removed == Csi::kFlagTrue ||
          (change->pwrState.IsSet() && (change->pwrState.GetValue() == Inventory::kPoweredOff ||
                                        change->pwrState.GetValue() == Inventory::kPowerUnknown)) ||
          change->pwrLocalHost == Csi::kFlagFalse;
      if (stopped) {
         DisableVmAppMonitoring(change->id);
         DisableVmGuestMonitoring(change->id);
         continue;
      }
      if (change->pwrLocalHost != Csi::kFlagTrue) {
         continue;
      }
      Pelion::Ref<Inventory::Vm> vm;
      if (!inventory->GetVm(change->id, vm)) {
         LogAt(kLogVerbose, "%1 Vm %2 has been removed. Skipping", tag, change->id);
         continue;
      }
      // A heartbeat not yet known becomes gray, which is not red, so the replay treats it as
      // healthy.
      const Pelion::Optional<int32_t> guestHB =
          vm->guestHB.IsSet() ? vm->guestHB : Pelion::Optional<int32_t>(kVmMonChangeGuestGray);
      // Carries the id and the guest heartbeat with both flags unset, so the crash state is taken
      // from the inventory.
      Pelion::Ref<VmHeartbeatStateChange> now(new VmHeartbeatStateChange(
          change->id, guestHB, Csi::kFlagUnset, {}, {}, Csi::kFlagUnset));
      ProcessQueuedChanges(HeartbeatChanges{now});
   }
}

void LocalVmMonitoringPolicy::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<HostAgentCnxChange>>& changes) {
   if (!isEnabled || !IsMonitoringOn() || changes.empty()) {
      return;
   }
   // The first record decides for the whole batch.
   isConnected = changes.front()->state == HostAgentCnxChange::kConnected;
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Lost connection to the host agent",
            "[LocalVmMonitoringPolicy::Handle(HostAgentCnxNotification)]");
      // While disconnected, heartbeat changes are dropped, so a red state could not be taken back
      // by a later healthy one.
      MoveVmsToHeartbeatState(VmOps::kHealthy, false);
   }
}

void LocalVmMonitoringPolicy::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<DsStateChange>>& changes) {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::ProcessElements(DsStateChange)]";
   // Neither `isEnabled` nor the monitoring switch is tested here: the set of inaccessible
   // datastores is kept up to date without them, and just the reaction at the end needs both.
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Disconnected from kovd. Skip processing changes.", tag);
      return;
   }
   std::set<std::string> cleared;
   for (const Pelion::Ref<DsStateChange>& change : changes) {
      if (!change->host.empty() || change->changeType != Csi::Notifications::Updated ||
          !Csi::IsFlagSet(change->accessible) || !change->kovdMoId.IsSet()) {
         continue;
      }
      const bool accessible = change->accessible == Csi::kFlagTrue;
      const std::string& id = change->kovdMoId.GetValue();
      LogAt(kLogVerbose, "%1 Datastore access update: isAccessible=%2 datastore=%3", tag,
            BoolText(accessible), change->path);
      if (!accessible) {
         inaccessibleDatastores.insert(id);
      } else if (inaccessibleDatastores.erase(id) != 0) {
         cleared.insert(id);
      }
   }
   if (!cleared.empty() && isEnabled && IsMonitoringOn()) {
      ProcessDsAccessUpdate(cleared);
   }
}

// Replays what the inventory now holds for the healthy VMs on these datastores. A VM ends up in at
// most one of the two lists, and the lists are handed on after the loop, application states first.
void LocalVmMonitoringPolicy::ProcessDsAccessUpdate(const std::set<std::string>& datastoreIds) {
   Pelion::Ref<VmcpConfigProviderImpl> vmcp;
   clusterConfigCache->GetVmcpConfigProvider(vmcp);
   // Without a provider VMCP counts as off, and no VM is skipped on its account.
   const bool vmcpOn = vmcp && vmcp->IsVmcpEnabled();
   std::set<std::string> vmIds;
   Utilities::GetHealthyVmsOnDatastores(datastoreIds, vmIds);
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   AppStateChanges appChanges;
   HeartbeatChanges heartbeatChanges;
   for (const std::string& path : vmIds) {
      if (vmcpOn) {
         Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> settings;
         vmcp->GetVmcpSettings(path, settings);
         // Missing settings and an unset reaction are ruled out before the value is read; they,
         // and a reaction other than "reset", leave the VM in the replay.
         if (settings && settings->GetVmReactionOnAPDCleared().IsSet() &&
             settings->GetVmReactionOnAPDCleared().GetValue() == "reset") {
            LogAt(kLogVerbose,
                  "%1 VMCP reset is enabled on this VM. So skip processing datastore access "
                  "change for VM %2",
                  "[LocalVmMonitoringPolicy::ProcessDsAccessUpdate]", path);
            continue;
         }
      }
      Pelion::Ref<Inventory::Vm> vm;
      if (!inventory->GetVm(path, vm)) {
         continue;
      }
      // The application's wish for a reset wins: with state 2 and application monitoring on, the
      // guest heartbeat is not replayed. Otherwise the VM falls through to the heartbeat.
      if (GetSettings(path).appMonitoring && vm->appState.IsSet() &&
          vm->appState.GetValue() == kVmMonChangeNeedReset) {
         appChanges.push_back(new VmAppStateChange(path, vm->appState));
         continue;
      }
      const Pelion::Optional<int32_t> guestHB =
          vm->guestHB.IsSet() ? vm->guestHB : Pelion::Optional<int32_t>(kVmMonChangeGuestGray);
      heartbeatChanges.push_back(
          new VmHeartbeatStateChange(path, guestHB, Csi::kFlagUnset, {}, {}, Csi::kFlagUnset));
   }
   if (!appChanges.empty()) {
      ProcessQueuedChanges(appChanges);
   }
   // The heartbeat overload looks up each VM again and skips one that is no longer on this host.
   if (!heartbeatChanges.empty()) {
      ProcessQueuedChanges(heartbeatChanges);
   }
}

} // namespace Csi::Policies
