// The VM monitor's batches: additions, removals and the table that sends each changed
// property to its step; and the id-to-path map behind them.
#include "qor/csi/kel/inventory/HalVmMonitor.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/ScopeExitGuard.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::VmAppStateChange;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using VmUpdateKind = Ostra::Core::PropertyCollector::ObjectUpdate::Kind;

// Which record a row of the property table fills, and by which step.
enum class VmPathStep {
   kAllocation,
   kOnlineStandby,
   kRuntime,
   kFtInfo,
   kConfig,
   kGuestHeartbeat,
   kKernelCrashed,
   kToolsStatus,
   kAppHeartbeat,
   kAppState,
   kGuest,
   kDatastores,
   kNone
};

struct VmPathRow {
   const char* path;
   bool prefix;
   VmPathStep step;
};

// Order matters: the first row that matches takes the change.
constexpr VmPathRow kVmPathTable[] = {
    {"config.cpuAllocation", true, VmPathStep::kAllocation},
    {"config.memoryAllocation", true, VmPathStep::kAllocation},
    {"runtime.onlineStandby", true, VmPathStep::kOnlineStandby},
    {"runtime", true, VmPathStep::kRuntime},
    {"config.ftInfo", true, VmPathStep::kFtInfo},
    {"config", true, VmPathStep::kConfig},
    {"guestHeartbeatStatus", true, VmPathStep::kGuestHeartbeat},
    {"guest.guestKernelCrashed", true, VmPathStep::kKernelCrashed},
    {"guest.toolsStatus", true, VmPathStep::kToolsStatus},
    {"guest.appHeartbeatStatus", true, VmPathStep::kAppHeartbeat},
    {"guest.appState", true, VmPathStep::kAppState},
    {"guest", false, VmPathStep::kGuest},
    {"storage.perDatastoreUsage", false, VmPathStep::kDatastores},
};

VmPathStep VmStepOf(const std::string& path) {
   for (const VmPathRow& row : kVmPathTable) {
      if (row.prefix ? Ostra::PropertyPath::IsPrefixOf(path, row.path) : path == row.path) {
         return row.step;
      }
   }
   return VmPathStep::kNone;
}

bool IsVmObject(const Ostra::MoRef& object) {
   return object.GetManagedType() == Ostra::GetType<Tovan::VirtualMachine>();
}

// The text of a guest text property; not set for a null value.
Pelion::Optional<std::string> GuestText(Ostra::Any* value) {
   const auto* text = Ostra::CheckedCast<Ostra::Primitive<std::string>>(value);
   return text != nullptr ? Pelion::Optional<std::string>(text->GetValue())
                          : Pelion::Optional<std::string>();
}

} // namespace

HalVmMonitor::HalVmMonitor(VmReader* reader, HalDsMonitor* datastores, InventorySide inventory)
    : reader(reader), datastores(datastores), inventory(std::move(inventory)),
      lock(new QorMutex("HalVmMonitor", 5, false)) {}

void HalVmMonitor::Notify(ObjectUpdates updates) {
   StateChanges states;
   HeartbeatChanges heartbeats;
   AppChanges applications;
   // Ids this batch added or removed: a batch that fails loses its records, so an added VM
   // must be read again and a removed one stay known until its removal is reported.
   std::vector<std::string> added;
   std::vector<std::pair<std::string, std::string>> removed;
   Pelion::ScopeExitGuard undoUnposted([this, &added, &removed] {
      QorLocker hold(*lock);
      for (const std::string& moId : added) {
         moIdToPath.erase(moId);
      }
      for (const auto& [moId, path] : removed) {
         moIdToPath.emplace(moId, path);
      }
   });
   for (const Pelion::Ref<Ostra::Any>& element : updates->GetElements()) {
      const auto* update =
          Ostra::CheckedCast<const Ostra::Core::PropertyCollector::ObjectUpdate>(element.Get());
      if (update == nullptr || update->GetObj() == nullptr || !IsVmObject(*update->GetObj())) {
         continue;
      }
      const std::string moId = update->GetObj()->GetId();
      if (update->GetKind() == VmUpdateKind::leave) {
         Pelion::Ref<VmStateChange> removal;
         if (HandleVmRemoval(moId, removal)) {
            states.push_back(removal);
            removed.emplace_back(moId, removal->id);
         }
         continue;
      }
      std::string path;
      bool known = false;
      {
         QorLocker hold(*lock);
         const auto found = moIdToPath.find(moId);
         if (found != moIdToPath.end()) {
            path = found->second;
            known = true;
         }
      }
      if (!known) {
         Pelion::Ref<VmStateChange> state(new VmStateChange());
         Pelion::Ref<VmHeartbeatStateChange> heartbeat(new VmHeartbeatStateChange());
         Pelion::Ref<VmAppStateChange> application(new VmAppStateChange());
         if (HandleVmAdd(moId, *state, *heartbeat, *application)) {
            states.push_back(state);
            heartbeats.push_back(heartbeat);
            applications.push_back(application);
            InvtLog(kLogVerbose, "%1 Adding new vm: vmPath=%2, moId=%3", "[HalVmMonitor::Notify]",
                    state->id, moId);
            QorLocker hold(*lock);
            if (moIdToPath.emplace(moId, state->id).second) {
               added.push_back(moId);
            }
         }
         continue;
      }
      VmRecords records;
      records.state = new VmStateChange(path);
      records.state->moId = moId;
      records.heartbeat = new VmHeartbeatStateChange();
      records.heartbeat->id = path;
      records.application = new VmAppStateChange(path, {});
      for (const Pelion::Ref<Ostra::Any>& item : update->GetChangeSet()->GetElements()) {
         const auto* change =
             Ostra::CheckedCast<const Ostra::Core::PropertyCollector::Change>(item.Get());
         if (change != nullptr) {
            HandleChange(path, moId, change->GetName().GetText(), change->GetVal(), records);
         }
      }
      if (records.stateChanged) {
         states.push_back(records.state);
      }
      if (records.heartbeatChanged) {
         heartbeats.push_back(records.heartbeat);
      }
      if (records.applicationChanged) {
         applications.push_back(records.application);
      }
   }
   if (!states.empty()) {
      inventory.postStateChanges(states);
   }
   undoUnposted.Dismiss();
   if (!heartbeats.empty()) {
      inventory.postHeartbeatChanges(heartbeats);
   }
   if (!applications.empty()) {
      inventory.postAppChanges(applications);
   }
}

void HalVmMonitor::HandleChange(const std::string& path, const std::string& moId,
                                const std::string& propPath, Ostra::Any* value,
                                VmRecords& records) {
   switch (VmStepOf(propPath)) {
   case VmPathStep::kAllocation:
      records.stateChanged |= HandleVmAllocationChange(path, moId, propPath, value, *records.state);
      break;
   case VmPathStep::kOnlineStandby:
      // A null value says nothing of the flag.
      if (const auto* standby = Ostra::CheckedCast<Ostra::Primitive<bool>>(value)) {
         records.heartbeat->onlineStandby = Csi::ToFlag(standby->GetValue());
         records.heartbeatChanged = true;
      }
      break;
   case VmPathStep::kRuntime:
      records.stateChanged |= HandleVmRuntimeChange(path, moId, propPath, value, *records.state);
      break;
   case VmPathStep::kFtInfo:
      records.stateChanged |= HandleVmFtInfoChange(path, moId, propPath, value, *records.state);
      break;
   case VmPathStep::kConfig:
      records.stateChanged |= HandleVmConfigChange(path, moId, propPath, value, *records.state);
      break;
   case VmPathStep::kGuestHeartbeat:
      HandleVmGuestHeartbeatChange(value, *records.heartbeat);
      records.heartbeatChanged = true;
      break;
   case VmPathStep::kKernelCrashed:
      if (HandleVmGuestKernelCrashedChange(moId, value, *records.heartbeat)) {
         records.heartbeatChanged = true;
         InvtLog(kLogVerbose, "%1 VM %2: Updated GuestKernelCrashed!", "[HalVmMonitor::Notify]",
                 moId);
      }
      break;
   case VmPathStep::kToolsStatus:
      records.heartbeatChanged |=
          HandleTpxtoolsStatusChange(path, moId, propPath, value, *records.heartbeat);
      break;
   case VmPathStep::kAppHeartbeat:
      records.heartbeatChanged |= HandleVmAppHeartbeatChange(GuestText(value), *records.heartbeat);
      break;
   case VmPathStep::kAppState:
      records.applicationChanged |= HandleVmAppStateChange(GuestText(value), *records.application);
      break;
   case VmPathStep::kGuest: {
      const auto* guest = Ostra::CheckedCast<Tovan::Vm::GuestInfo>(value);
      records.heartbeatChanged |= HandleVmAppHeartbeatChange(
          guest != nullptr ? guest->GetAppHeartbeatStatus() : Pelion::Optional<std::string>(),
          *records.heartbeat);
      break;
   }
   case VmPathStep::kDatastores:
      records.stateChanged |= HandleVmDatastoresChange(moId, value, nullptr, *records.state);
      break;
   case VmPathStep::kNone:
      break;
   }
}

bool HalVmMonitor::HandleVmRemoval(const std::string& moId, Pelion::Ref<VmStateChange>& state) {
   static const char* const kPrefix = "[HalVmMonitor::HandleVmRemoval]";
   InvtLog(kLogVerbose, "%1 Removing vm %2", kPrefix, moId);
   std::string path;
   {
      QorLocker hold(*lock);
      const auto found = moIdToPath.find(moId);
      if (found != moIdToPath.end()) {
         path = found->second;
         moIdToPath.erase(found);
      }
   }
   if (path.empty()) {
      InvtLog(kLogWarning, "%1 vm %2 is not in inventory", kPrefix, moId);
      Pelion::Ref<Csi::Notifications::ExecutionInterrupt> interrupt(
          new Csi::Notifications::ExecutionInterrupt(""));
      interrupt->moId = moId;
      interrupt->removed = kFlagTrue;
      inventory.postInterrupt(interrupt);
      return false;
   }
   state = new VmStateChange(path);
   state->removed = kFlagTrue;
   return true;
}

void HalVmMonitor::Clear() {
   QorLocker hold(*lock);
   moIdToPath.clear();
}

void HalVmMonitor::Dump(Pelion::Writer& writer, int32_t reason) {
   if (reason != 0) {
      return;
   }
   QorLocker hold(*lock);
   Pelion::Format(writer, "%1", "\nHalVmMonitor state\n");
   Pelion::Format(writer, "moIdToPath (%1)\n", uint64_t(moIdToPath.size()));
   for (const auto& entry : moIdToPath) {
      Pelion::Format(writer, "\t%1 -> %2\n", entry.first, entry.second);
   }
}

} // namespace Csi
