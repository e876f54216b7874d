// VM heartbeat and application-state records applied to the inventory, with the inventory
// lock held, and the application-monitoring events they raise.
#include "gen/tovan/event/EventEx.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/service/EventManager.h"

#include <sstream>

namespace Csi::Inventory {
namespace {

using Pelion::Service::kLogVerbose;

// Merges heartbeat and application-state records into the stored VM and posts events when
// application health moves from one known value to another. Both apply functions get the VM
// through TargetOf, write only values that are set and differ from the stored ones, and return
// whether a change that counts was made. The heartbeat function also writes the resulting guest
// heartbeat back into the record it was given.
std::string NameOf(const char* const* names, int32_t count, int32_t value) {
   // A value outside the table becomes its decimal text: with four names, 3 gives the last one and
   // 7 gives "7".
   return value >= 0 && value < count ? names[value] : std::to_string(value);
}

std::string GuestHeartbeatName(int32_t value) {
   // The position is the value, so the order matters; entry 0 is also what an unset guest
   // heartbeat is taken as when a record is applied.
   static const char* const kNames[] = {"gray", "green", "yellow", "red"};
   return NameOf(kNames, 4, value);
}

std::string AppHeartbeatName(int32_t value) {
   static const char* const kNames[] = {"appStatusGray", "appStatusGreen", "appStatusRed"};
   return NameOf(kNames, 3, value);
}

std::string ToolsStatusName(int32_t value) {
   static const char* const kNames[] = {"toolsNotInstalled", "toolsNotRunning", "toolsOld",
                                        "toolsOk"};
   return NameOf(kNames, 4, value);
}

std::string AppStateName(int32_t value) {
   static const char* const kNames[] = {"none", "appStateOk", "appStateNeedReset"};
   return NameOf(kNames, 3, value);
}

constexpr int32_t kAppStatusRed = 2;

// An event of the VM, with one key/value argument when `key` is not empty.
void PostVmEvent(const std::string& vmId, const char* typeId, const char* severity,
                 const std::string& key, const std::string& value) {
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   if (!key.empty()) {
      Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
      argument->SetKey(key);
      argument->SetValue(Ostra::Primitive<std::string>::Create(value).Get());
      arguments->Append(argument.Get());
   }
   Pelion::Ref<Tovan::Event::EventEx> event =
       Csi::PostEventEx(vmId, typeId, severity, arguments.Get(), nullptr);
   // Without an event manager the event is dropped and the caller is not told.
   if (Pelion::Ref<Csi::EventManager> events = Csi::GetEventManager()) {
      events->PostEvent(event.Get());
   }
}

// The stored VM a record may change: a peer may speak only of a VM it holds, or it could reset
// the heartbeat state of any VM of the cluster.
Vm* TargetOf(const std::string& vmId, const std::string& host, InventoryManagerImpl& manager,
             const char* tag) {
   Vm* vm = manager.FindVmLocked(vmId);
   if (vm == nullptr) {
      return nullptr;
   }
   // An empty host skips this test; a named one must be a key of the VM's hosts map.
   if (!host.empty() && vm->hosts.count(host) == 0) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 Ignoring vm %2 from host %3, which does not hold it", tag, vmId, host);
      return nullptr;
   }
   return vm;
}

} // namespace

bool ApplyVmHeartbeatStateChange(Csi::Notifications::VmHeartbeatStateChange& change,
                                 InventoryManagerImpl& manager) {
   const char kTag[] = "[VmHeartbeatStateChange::SaveToInventory]";
   Vm* vm = TargetOf(change.id, change.host, manager, kTag);
   if (vm == nullptr) {
      return false;
   }
   std::ostringstream text;
   // Unset reads as 0 both here and after the update, so a first report of 0 is stored without
   // counting as a change, while a first report of 1 counts.
   const int32_t oldGuest = vm->guestHB.IsSet() ? vm->guestHB.GetValue() : 0;
   // A new tools status is stored and logged but leaves the return value alone.
   if (change.toolsStatus.IsSet() && vm->toolsStatus != change.toolsStatus) {
      vm->toolsStatus = change.toolsStatus;
      text << "toolsStatus=" << ToolsStatusName(change.toolsStatus.GetValue());
   }
   if (change.guestHB.IsSet() && vm->guestHB != change.guestHB) {
      text << " guestHB=" << GuestHeartbeatName(change.guestHB.GetValue());
      vm->guestHB = change.guestHB;
   }
   const int32_t newGuest = vm->guestHB.IsSet() ? vm->guestHB.GetValue() : 0;
   bool changed = newGuest != oldGuest;
   // The record leaves with the stored value even if it came without one: a stored 1 and an unset
   // report give 1, and 0 results when neither is set.
   change.guestHB = newGuest;
   if (change.appHB.IsSet() && vm->appHB != change.appHB) {
      // Has to be read before the store below, which sets the field. A first value raises no
      // event: unset to 2 is only stored and logged, while 1 to 2 posts the state change and then
      // the failure warning.
      const bool hadOne = vm->appHB.IsSet();
      vm->appHB = change.appHB;
      const std::string name = AppHeartbeatName(change.appHB.GetValue());
      text << " appHB=" << name;
      if (hadOne) {
         PostVmEvent(change.id, "com.zembla.brl.vmam.VmAppHealthMonitoringStateChangedEvent",
                     "info", "status", name);
         if (change.appHB.GetValue() == kAppStatusRed) {
            PostVmEvent(change.id, "com.zembla.brl.vmam.VmRuvoAppHeartbeatFailedEvent", "warning",
                        "", "");
         }
      }
      changed = true;
   }
   // An unset flag means the record says nothing about it, so the stored value stays.
   if (Csi::IsFlagSet(change.guestKernelCrashed) &&
       change.guestKernelCrashed != vm->guestKernelCrashed) {
      InvtLog(kLogVerbose, "%1 vm %2 Updating inventory with newGuestKernelCrashed value %3", kTag,
              change.id, change.guestKernelCrashed == Csi::kFlagTrue);
      text << " guestKernelCrashed=" << (change.guestKernelCrashed == Csi::kFlagTrue);
      vm->guestKernelCrashed = change.guestKernelCrashed;
      changed = true;
   }
   // Stored and logged like the tools status, again without making the function return true.
   if (Csi::IsFlagSet(change.onlineStandby) && change.onlineStandby != vm->onlineStandby) {
      text << " onlineStandby=" << (change.onlineStandby == Csi::kFlagTrue);
      vm->onlineStandby = change.onlineStandby;
   }
   // The text gathers each field written above, so updates that do not count as a change are
   // logged too.
   if (!text.str().empty()) {
      InvtLog(kLogVerbose, "%1 vm %2 changed %3", kTag, change.id, text.str());
   }
   return changed;
}

bool ApplyVmAppStateChange(Csi::Notifications::VmAppStateChange& change,
                           InventoryManagerImpl& manager) {
   const char kTag[] = "[VmAppStateChange::SaveToInventory]";
   Vm* vm = TargetOf(change.id, change.host, manager, kTag);
   // A repeated state stops here, so it raises no second event and returns false.
   if (vm == nullptr || !change.appState.IsSet() || vm->appState == change.appState) {
      return false;
   }
   const bool hadOne = vm->appState.IsSet();
   vm->appState = change.appState;
   const std::string name = AppStateName(change.appState.GetValue());
   // As with the application heartbeat, the first known state is stored without an event; only a
   // move from an earlier state posts one.
   if (hadOne) {
      PostVmEvent(change.id, "com.zembla.brl.vmam.VmAppHealthStateChangedEvent", "info", "state",
                  name);
   }
   InvtLog(kLogVerbose, "%1 vm %2 changed %3", kTag, change.id, " appState =" + name);
   return true;
}

} // namespace Csi::Inventory
