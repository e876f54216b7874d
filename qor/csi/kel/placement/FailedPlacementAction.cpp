// The retry decision for a failed restart attempt.
#include "qor/csi/kel/placement/FailedPlacementAction.h"

#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/kel/placement/RecordRepository.h"

namespace Csi::Placement {
namespace {

// Turns a failed attempt into a set of flags and delays, in a fixed order: limits by request type,
// the elapsed-time check, the fault's class, then the attempt count. The count comes last because
// the fault's class decides whether the attempt counts at all. Nothing is stored here, so the
// caller has to act on the result.
constexpr const char* kFailedTag = "[PlacementManagerImpl::GetActionForFailedPlacementLocked]";

} // namespace

FailedPlacementAction GetActionForFailedPlacementLocked(const PlacementPolicySettings& settings,
                                                        const RecordRepository& repository,
                                                        int32_t type, const std::string& vm,
                                                        const std::set<std::string>& kessaVms,
                                                        const std::set<std::string>& ftVms,
                                                        const std::string& faultTypeName) {
   // A limit of 0 switches its check off: an FT secondary has no period limit, and types other
   // than the two below have neither limit.
   int32_t countLimit = 0;
   int32_t periodLimit = 0;
   if (type == kVmFailover) {
      countLimit = settings.advancedSettings.maxVmRestartCount;
      periodLimit = settings.advancedSettings.maxVmRestartPeriod;
   } else if (type == kFtRestartSecondary) {
      countLimit = settings.advancedSettings.maxFtVmRestartCount;
   }
   FailedPlacementAction action;
   const int32_t elapsed = repository.GetSecondsSinceFirstAttemptFinished(vm);
   // With a period of 300, 300 seconds still retries and 301 gives up. This early return leaves
   // both delays at 0.
   if (periodLimit > 0 && elapsed > periodLimit) {
      LogAt(kLogInfo, "%1 Vm %2 reaches max retry period %3 secs", kFailedTag, vm, periodLimit);
      action.giveUp = true;
      return action;
   }
   action.delay = settings.retryDelaySeconds;
   action.maxDelay = settings.retryDelayMaxSeconds;

   if (faultTypeName == "tovan.fault.FileLocked" || faultTypeName == "tovan.fault.Timedout") {
      action.exponentialBackoff = true;
   } else if (faultTypeName == "tovan.fault.InvalidOperationOnSecondaryVm") {
      action.giveUp = true;
   } else if (faultTypeName == "nalva.fault.ManagedObjectNotFound" ||
              faultTypeName == "tovan.fault.InvalidKey" ||
              faultTypeName == "tovan.fault.HostConnectFault") {
      action.countAttempt = false;
   } else if (faultTypeName == "csi.fault.FailoverAbort") {
      LogAt(kLogInfo, "%1 Aborting failover for %2", kFailedTag, vm);
      action.giveUp = true;
      action.abort = true;
   } else if (kessaVms.count(vm) > 0) {
      // Reached only for faults not named above, so a FileLocked on a Kessa VM backs off instead
      // of waiting for storage. Neither branch counts the attempt, so the count limit cannot end
      // these retries; a period limit still can.
      if (ftVms.count(vm) > 0) {
         action.countAttempt = false;
         action.exponentialBackoff = true;
      } else {
         action.waitForStorageAccess = true;
         action.countAttempt = false;
      }
   }
   if (action.exponentialBackoff) {
      // Only the first delay changes; maxDelay keeps the ordinary retry maximum.
      action.delay = settings.initialExpBackOffSeconds;
   }
   const int32_t attempts = repository.GetAttemptCount(vm);
   // The failed attempt is already on the record, so with a limit of 5 the fifth failure gives 5
   // >= 5 and ends the retries. An uncounted attempt skips this check even when the record is past
   // the limit.
   if (countLimit > 0 && action.countAttempt && attempts >= countLimit) {
      LogAt(kLogInfo, "%1 Vm %2 reaches max retry count %3", kFailedTag, vm, countLimit);
      action.giveUp = true;
      action.maxCountReached = true;
   }
   return action;
}

} // namespace Csi::Placement
