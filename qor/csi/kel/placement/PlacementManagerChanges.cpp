// The placement manager's answers to failed attempts and to host, compatibility and
// configuration changes, and its dump.
#include "qor/csi/kel/placement/PlacementManagerImpl.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/placement/FailedPlacementAction.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Placement {
namespace {

// Turns failed attempts and cluster changes into status changes on the placement records. A failed
// VM is set back to kToBePlaced, parked in kAwaitingKessaVmChg, or given up and removed later;
// host, compatibility and configuration changes then release parked or idle records for another
// placement. Records are touched under state->requestLock and settings under state->configLock,
// and the one method that holds both takes the request lock first. The host, compatibility and
// dump handlers do nothing unless this agent is master.
constexpr uint64_t kChangesUsPerSecond = 1000000;

} // namespace

// Sorts each failed VM into one of three outcomes chosen by GetActionForFailedPlacementLocked:
// give up, wait for a storage change, or retry after a delay. Work that reaches outside the
// records is collected under the locks and sent once they are released, or handed to a work item.
void PlacementManagerImpl::HandleFailedPlacement(
    int32_t type, const std::string& hostId, const std::map<std::string, std::string>& failedVms,
    const std::string& opId) {
   const std::string tag =
       std::string("PlacementManagerImpl::HandleFailedPlacement(") + PlacementTypeName(type) + ")";
   LogAt(kLogVerbose, "[%1] Reset state for %2 vms (opID=[%3])", tag, failedVms.size(), opId);
   std::set<std::string> keys;
   for (const auto& [vm, fault] : failedVms) {
      keys.insert(vm);
   }
   // Both inventory queries run before any lock is taken, so neither lock is held during them. The
   // resulting sets are passed to the decision for every VM in the loop.
   std::set<std::string> kessaVms, ftVms;
   inventory.GetKessaVms(keys, kessaVms);
   inventory.GetFtVms(keys, ftVms);
   std::set<std::string> toRemove;
   std::vector<std::string> toUnprotect;
   int32_t removalDelay = 0;
   {
      // Request lock first, then config lock, since the decision reads the settings and the
      // records together. Code that needs both must keep this order, or two threads can each wait
      // for the lock the other holds.
      QorLocker hold(*state->requestLock);
      QorLocker config(*state->configLock);
      RecordRepository& repository = *state->repository;
      removalDelay = state->settings->delayRecordRemovalSeconds;
      for (const auto& [vm, fault] : failedVms) {
         const FailedPlacementAction action = GetActionForFailedPlacementLocked(
             *state->settings, repository, type, vm, kessaVms, ftVms, fault);
         if (action.giveUp) {
            LogAt(kLogVerbose, "[%1] Remove %2", tag, vm);
            toRemove.insert(vm);
            // An event goes out only when the attempt count ran out, and only for the two types
            // below; giving up for another reason or type is silent here. The callback may be
            // empty, and it runs with both locks held.
            if (action.maxCountReached && environment.postVmEvent) {
               if (type == kVmFailover) {
                  environment.postVmEvent("VmMaxRestartCountReached", vm, "", "");
               } else if (type == kFtRestartSecondary) {
                  environment.postVmEvent("VmMaxFTRestartCountReached", vm, "", "");
               }
            }
            if (action.abort) {
               LogAt(kLogInfo, "[%1] Scheduling unprotect request for vm %2", tag, vm);
               // Only noted here; the request to the inventory is made after the locks are
               // released.
               toUnprotect.push_back(vm);
            }
         } else if (action.waitForStorageAccess) {
            // Parks the VM instead of retrying it on a timer alone: ProcessHostStateChange resets
            // this status when a host reports changed Kessa accessibility. The log line is written
            // only if ResetVm returns true.
            if (repository.ResetVm(vm, hostId, kAwaitingKessaVmChg, fault, action.countAttempt,
                                   action.exponentialBackoff, action.delay, action.maxDelay)) {
               LogAt(kLogInfo,
                     "[%1] Vm %2 will be retried when a Kessa Accessibility change occurs", tag,
                     vm);
            }
         } else if (repository.ResetVm(vm, hostId, kToBePlaced, fault, action.countAttempt,
                                       action.exponentialBackoff, action.delay, action.maxDelay)) {
            LogAt(kLogInfo,
                  "[%1] Vm %2 will be retried %3 backoff, after a failure at host %4, delay = %5 "
                  "secs",
                  tag, vm, action.exponentialBackoff ? "with" : "without", hostId, action.delay);
         }
      }
      // The captured reference keeps the manager alive until the delayed work item has run.
      Pelion::Ref<PlacementManagerImpl> self(this);
      // Removal is deferred, so records given up on stay in the repository until the delay has
      // passed. The item runs after this scope's locks are gone and so takes the request lock
      // itself; it owns a copy of the key set. A delay of 30 becomes 30000000, and the product is
      // 64-bit because 3600 seconds already exceeds what an int32_t holds.
      Csi::ScheduleWorkItem(
          [self, toRemove] {
             QorLocker removing(*self->state->requestLock);
             self->state->repository->RemoveVms(toRemove);
          },
          static_cast<uint64_t>(removalDelay) * kChangesUsPerSecond);
      // Set on every call, even with no failed VMs, and under the request lock that guards the
      // field.
      failedExecutionSinceLastEvaluation = true;
   }
   if (!toUnprotect.empty()) {
      inventory.RequestUnprotect(toUnprotect);
   }
}

bool PlacementManagerImpl::SetExecutionHost(const std::string& vm, const std::string& host) {
   QorLocker hold(*state->requestLock);
   return state->repository->SetExecutionHost(vm, host);
}

// Folds the whole batch into two flags and three host sets without a lock, then applies them in
// one pass under the request lock. The order of the changes within a batch therefore has no effect
// on the result.
void PlacementManagerImpl::ProcessHostStateChange(const std::vector<PlacementHostChange>& changes) {
   constexpr const char* kTag = "PlacementManagerImpl::ProcessHostStateChange";
   if (clusterState != kMaster) {
      return;
   }
   bool capacity = false, kessaChange = false;
   std::set<std::string> failedHosts, leftLive, backLive;
   for (const PlacementHostChange& change : changes) {
      capacity = capacity || change.capacityIncreased || change.hasPloxaNetworkInfo;
      kessaChange = kessaChange || change.kessaAccessibilityChanged;
      // This set only serves the log messages below. A dead host also satisfies the next
      // condition, so each member is in leftLive too, and that is the set which drives the reset.
      if (change.state == kHostDead) {
         failedHosts.insert(change.hostId);
      }
      // Unreachable, partitioned, isolated or gone: a command sent there may never have been
      // taken, and nothing would answer it before the execution timeout.
      if (change.removed || (change.state != kHostLive && change.state >= 0)) {
         leftLive.insert(change.hostId);
      } else if (change.state == kHostLive) {
         backLive.insert(change.hostId);
      }
   }
   if (!capacity && !kessaChange && leftLive.empty() && backLive.empty()) {
      return;
   }
   QorLocker hold(*state->requestLock);
   // Erasing before inserting makes the cautious answer win: a host that appears in one batch both
   // as Live and as unreachable ends up in hostsOffLive.
   for (const std::string& host : backLive) {
      hostsOffLive.erase(host);
   }
   hostsOffLive.insert(leftLive.begin(), leftLive.end());
   RecordRepository& repository = *state->repository;
   if (capacity && repository.ResetAwaitingChangeVms(kAwaitingRrc) > 0) {
      LogAt(kLogInfo, "[%1] Reevaluated placement because of possible cluster capacity increase ",
            kTag);
   }
   if (!leftLive.empty()) {
      const int32_t reset = repository.ResetVmsOnHosts(leftLive);
      // With three hosts in leftLive and one of them dead, both messages are logged; with one host
      // that is dead, only the first is, as the set sizes are equal.
      if (reset > 0 && !failedHosts.empty()) {
         LogAt(kLogInfo, "[%1] Reevaluated placement because of %2 new failed hosts", kTag,
               failedHosts.size());
      }
      if (reset > 0 && leftLive.size() > failedHosts.size()) {
         LogAt(kLogInfo, "[%1] Reevaluated placement of %2 Vms sent to %3 hosts no longer live",
               kTag, reset, leftLive.size());
      }
   }
   // Releases the VMs that HandleFailedPlacement parked to wait for storage.
   if (kessaChange && repository.ResetAwaitingChangeVms(kAwaitingKessaVmChg) > 0) {
      LogAt(kLogInfo, "[%1] Reevaluated placement because of Kessa VM accessibility change", kTag);
   }
}

// Makes idle VMs eligible again, since new compatibility data may change where they fit. The keys
// are gathered into a map first, so the repository is not modified while it is being walked.
void PlacementManagerImpl::HandleCompatListChange() {
   if (clusterState != kMaster) {
      return;
   }
   QorLocker hold(*state->requestLock);
   RecordRepository::HostAndKindMap idle;
   state->repository->GetVmsWithoutPendingExecution(idle);
   for (const auto& [vm, hostAndKind] : idle) {
      if (state->repository->SetStatus(vm, kToBePlaced)) {
         LogAt(kLogVerbose, "[%1] Reset Vm %2 to ToBePlaced",
               "PlacementManagerImpl::Handle<CompatListNotification>", vm);
      }
   }
}

// The configuration is stored in any role, so it is already there if this agent becomes master
// later; only the reset of waiting VMs is limited to the master.
void PlacementManagerImpl::HandleClusterConfig(const PlacementClusterConfig& config,
                                               const QorRuvo::ClusterAdvancedSettings& advanced) {
   {
      QorLocker hold(*state->configLock);
      clusterConfig = config;
      hasClusterConfig = true;
      // Filled in by ApplyClusterConfig and passed to the data source under the same lock, so
      // settings and data source change together.
      bool wait = false;
      state->settings->ApplyClusterConfig(config, advanced, wait);
      dataSource->SetWaitForReadyCondition(wait);
   }
   if (clusterState == kMaster) {
      // The config lock has been released by the inner scope. Taking the request lock inside it
      // would reverse the order used in HandleFailedPlacement and could deadlock.
      QorLocker hold(*state->requestLock);
      state->repository->ResetAwaitingChangeVms(kAwaitingRrc);
   }
}

// Leaves `out` untouched when it returns false, so the caller must check the result before reading
// it.
bool PlacementManagerImpl::GetClusterConfig(PlacementClusterConfig& out) {
   QorLocker hold(*state->configLock);
   if (hasClusterConfig) {
      out = clusterConfig;
   }
   return hasClusterConfig;
}

QorRuvo::ClusterAdvancedSettings PlacementManagerImpl::GetClusterAdvancedSettings() {
   QorLocker hold(*state->configLock);
   return state->settings->advancedSettings;
}

// Takes the two locks one after the other, not nested, so settings and records may come from
// slightly different moments.
void PlacementManagerImpl::Dump(Pelion::Writer& writer) {
   if (clusterState != kMaster) {
      return;
   }
   Pelion::Format(writer, "%1", "\nMODULE = PlacementManagerImpl\n");
   {
      QorLocker hold(*state->configLock);
      state->settings->Dump(writer);
   }
   QorLocker hold(*state->requestLock);
   state->repository->Dump(writer);
}

} // namespace Csi::Placement
