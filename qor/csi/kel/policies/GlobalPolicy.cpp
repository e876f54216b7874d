// The global policy's rules on power states and FT states.
#include "qor/csi/kel/policies/GlobalPolicy.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Policies {

namespace {

using Csi::PlacementType;
using Csi::Notifications::VmStateChange;
namespace Inventory = Csi::Inventory;
namespace Utilities = Csi::Policies::Utilities;

// Turns VM state changes into requests to the VM operations manager: to watch a VM for a while, to
// place it, or to cancel a placement. Each change in a batch is handled in turn, first for lost
// protection, then for its power state, then for its FT state. Calls to the manager are made under
// the policy's lock, while inventory questions are settled before it is taken. OnEnable and
// OnDisable start and stop the flow of changes.
constexpr char kFtTag[] = "[GlobalPolicy::EvalFtStateChange]";

} // namespace

GlobalPolicy::GlobalPolicy(Csi::WorkQueue* workQueue,
                           VmOperations::VmOperationsManager* vmOpManager,
                           ClusterConfigCache* configCache)
    : QueueingListener(workQueue), workQueue(workQueue), vmOpManager(vmOpManager),
      configCache(configCache), lock(new QorMutex("GlobalPolicy", 2, false)) {}

bool GlobalPolicy::OnEnable() {
   LogAt(kLogVerbose, "%1 Enabling global failure processing policy.", "[GlobalPolicy::OnEnable]");
   Csi::Notifications::Notification<VmStateChange>::AddListener(this);
   return true;
}

bool GlobalPolicy::OnDisable() {
   LogAt(kLogVerbose, "%1 Disabling global failure processing policy.",
         "[GlobalPolicy::OnDisable]");
   // Stops further changes only; requests already made to the manager are not withdrawn here.
   Csi::Notifications::Notification<VmStateChange>::RemoveListener(this);
   return true;
}

void GlobalPolicy::ProcessQueuedChanges(const std::vector<Pelion::Ref<VmStateChange>>& changes) {
   for (const Pelion::Ref<VmStateChange>& change : changes) {
      // Only an explicit false ends the handling; an unset flag goes on to the rules below.
      if (change->desireProtected == Csi::kFlagFalse) {
         CancelPlacements(change->id);
         continue;
      }
      // Power has to come before FT. For a change that says both powered on and needSecondary, the
      // power rule cancels outstanding placements and the FT rule then requests the secondary
      // restart; the other way round, the new request would be cancelled at once.
      EvalPowerStateChange(*change);
      EvalFtStateChange(*change);
   }
}

// Takes the lock itself, so callers that already hold it, as in EvalFtStateChange, call the
// manager directly.
void GlobalPolicy::CancelPlacements(const std::string& vmId) {
   QorLocker hold(*lock);
   vmOpManager->RequestCancelPlacement(vmId, PlacementType::VmFailover);
   vmOpManager->RequestCancelPlacement(vmId, PlacementType::FtRestartSecondary);
}

void GlobalPolicy::Watch(const std::string& vmId, int64_t seconds) {
   Pelion::Ref<Inventory::Vm> vm, pair;
   // The pair is looked up before the lock is taken. With a partner found, both VMs are watched
   // for the same time; otherwise just the one named.
   const bool paired = Utilities::GetFtVmPair(vmId, vm, pair) == Utilities::kFtPairFound;
   QorLocker hold(*lock);
   vmOpManager->RequestMonitoring(vmId, seconds);
   if (paired) {
      vmOpManager->RequestMonitoring(pair->id, seconds);
   }
}

void GlobalPolicy::EvalPowerStateChange(const VmStateChange& change) {
   // A change that carries no power state says nothing about power and asks for nothing here.
   if (!change.pwrState.IsSet()) {
      return;
   }
   const bool isProtected = change.protected_ == Csi::kFlagTrue;
   switch (change.pwrState.GetValue()) {
   case Inventory::kPoweredOn:
      CancelPlacements(change.id);
      return;
   case Inventory::kPoweredOff: {
      const Pelion::Optional<bool>& clean = change.cleanPwrOff.ToOptional();
      // An unset flag counts as unclean. A clean power-off is watched only if the VM is protected,
      // for the same period as an unclean one.
      if (clean.IsSet() && clean.GetValue()) {
         if (isProtected) {
            Watch(change.id, configCache->GetUncleanPowerOffMonitorPeriod());
         }
         return;
      }
      Pelion::Ref<Inventory::Vm> vm;
      Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
      // A VM the inventory doesn't know can't be recognised as a secondary and is watched like any
      // other.
      if (inventory->GetVm(change.id, vm) && vm->vmType == Inventory::kFtSecondary) {
         LogAt(kLogInfo, "%1 Ignoring uncleanly powered off FT secondary VM %2",
               "[GlobalPolicy::EvalPowerStateChange]", change.id);
         if (!isProtected) {
            return;
         }
      }
      Watch(change.id, configCache->GetUncleanPowerOffMonitorPeriod());
      return;
   }
   case Inventory::kPowerUnknown: {
      // The datastore kind picks the period: with the cache's initial values, 60 seconds on a
      // Kessa datastore and 10 elsewhere.
      const bool kessa =
          Inventory::GetInventoryManager()->IsKessaDatastore(Csi::GetDatastorePath(change.id));
      Watch(change.id, kessa ? configCache->GetUnknownStateMonitorPeriodForKessaVm()
                             : configCache->GetUnknownStateMonitorPeriod());
      return;
   }
   default:
      LogAt(kLogError, "%1 Received unknown VM power state value: %2",
            "[GlobalPolicy::EvalPowerStateChange]", change.pwrState.GetValue());
   }
}

void GlobalPolicy::EvalFtStateChange(const VmStateChange& change) {
   Pelion::Ref<Inventory::Vm> vm, pair;
   const bool paired = Utilities::GetFtVmPair(change.id, vm, pair) == Utilities::kFtPairFound;
   // The secondary's own change is finished in this block, whatever FT state it carries, because
   // restarts are requested under the primary's id.
   if (change.vmType.IsSet() && change.vmType.GetValue() == Inventory::kFtSecondary) {
      LogAt(kLogVerbose,
            "%1 VM %2 has changed to a FT secondary. Cancelling any outstanding placement "
            "requests for this vm.",
            kFtTag, change.id);
      CancelPlacements(change.id);
      // The cancellation above used the secondary's id, so this request, made under the primary's,
      // isn't affected by it. It is made only if the primary is powered on and still needs a
      // secondary.
      if (paired && pair->ftState == Utilities::kFtNeedSecondary &&
          pair->powerState == Inventory::kPoweredOn &&
          !Inventory::GetInventoryManager()->IsMarkedFt(pair->id)) {
         LogAt(kLogVerbose,
               "%1 VM %2 has changed to a FT secondary but is not powered on. Request a "
               "secondary restart on the primary again",
               kFtTag, change.id);
         QorLocker hold(*lock);
         vmOpManager->RequestPlacement(pair->id, PlacementType::FtRestartSecondary);
      }
      return;
   }
   if (!change.ftState.IsSet()) {
      return;
   }
   // Held for the whole switch; the inventory was already asked above.
   QorLocker hold(*lock);
   switch (change.ftState.GetValue()) {
   case Utilities::kFtNotConfigured:
   case Utilities::kFtDisabled:
      // Only the secondary's restart is dropped; a failover placement of the VM itself stays.
      vmOpManager->RequestCancelPlacement(change.id, PlacementType::FtRestartSecondary);
      return;
   case Utilities::kFtEnabled:
      LogAt(kLogVerbose,
            "%1 VM %2 has changed its FT state to enabled. This implies that one of the VMs in "
            "the FT pair is powered off. Policy does not react to this state.",
            kFtTag, change.id);
      return;
   case Utilities::kFtNeedSecondary:
      // An unset power state doesn't block the restart; only a state reported as something other
      // than powered on cancels it.
      if (change.pwrState.IsSet() && change.pwrState.GetValue() != Inventory::kPoweredOn) {
         const int32_t power = change.pwrState.GetValue();
         LogAt(kLogVerbose,
               "%1 primary VM %2 power state is %3. Cancelling any outstanding restarts of its "
               "secondary vm.",
               kFtTag, change.id,
               power == Inventory::kPoweredOff     ? "powered off"
               : power == Inventory::kPowerUnknown ? "unknown"
                                                   : "");
         vmOpManager->RequestCancelPlacement(change.id, PlacementType::FtRestartSecondary);
         return;
      }
      LogAt(kLogVerbose,
            "%1 VM %2 has changed its FT state to needSecondary. Requesting a secondary restart.",
            kFtTag, change.id);
      vmOpManager->RequestPlacement(change.id, PlacementType::FtRestartSecondary);
      return;
   case Utilities::kFtStarting:
      LogAt(kLogVerbose,
            "%1 VM %2 is synchronizing its state with the other VM in the FT pair. Policy does "
            "not react to this state.",
            kFtTag, change.id);
      return;
   case Utilities::kFtRunning:
      LogAt(kLogVerbose,
            "%1 VM %2 has changed its FT state to running. Cancelling any outstanding placement "
            "requests for this vm.",
            kFtTag, change.id);
      // With the pair running, neither a failover nor a new secondary is needed, so both kinds are
      // cancelled.
      vmOpManager->RequestCancelPlacement(change.id, PlacementType::VmFailover);
      vmOpManager->RequestCancelPlacement(change.id, PlacementType::FtRestartSecondary);
      return;
   default:
      NOT_REACHED();
   }
}

void GlobalPolicy::Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) {
   QorLocker hold(*lock);
   Pelion::Writer& writer = *request.writer;
   WriteDumpLine(writer, indent, "GlobalPolicy", "(object)");
   WriteDumpLine(writer, indent + 4, "_vmOpManager", DumpAddress(vmOpManager.Get()));
   // Dumps not asked for by a user end here, after the two short lines; the work queue and base
   // class sections are for user requests.
   if (request.reason != Csi::Notifications::DumpStateChange::kReasonUser) {
      return;
   }
   WriteDumpLine(writer, indent + 4, "_workQueue", DumpAddress(workQueue.Get()));
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<VmStateChange>");
   QueueingListener::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "Policy");
   Policy::Dump(request, indent + 8);
}

} // namespace Csi::Policies
