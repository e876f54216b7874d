// The lock checks of the pass's datastores: when one shows that another host can restart the
// VMs (or that no check can tell), the datastore's response starts.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/policies/IsolationResponseOperations.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace Csi::Policies {

namespace {

// Decides, one datastore at a time, whether the isolation response of its VMs may start.
// ProcessDatastore issues an asynchronous lock check and returns false; ProcessDatastoreLockState
// later stores the answer in datastoreMap under the lock, where a following ProcessDatastore call
// finds it. The caller therefore repeats the call while it gets false, and stops at true, since a
// further call could start the response again.
constexpr char kProcessDatastoreTag[] = "[LocalIsolationPolicy::ProcessDatastore]";
// The lease of an NFS or Plyx lock outlasts that of the other kinds.
constexpr int64_t kLongLeaseRecheckUs = 30 * 1000000LL;
constexpr int64_t kShortLeaseRecheckUs = 16 * 1000000LL;

} // namespace

bool LocalIsolationPolicy::ProcessDatastore(const std::string& path, DatastoreIsolationInfo& info) {
   const bool longLease =
       info.datastoreType == Csi::Inventory::Nfs || info.datastoreType == Csi::Inventory::Plyx;
   const int64_t interval = longLease ? kLongLeaseRecheckUs : kShortLeaseRecheckUs;
   // No entry in the map leaves pending false although state is kCheckIssued: nothing has been
   // asked yet, so a check may be issued but cannot time out.
   bool pending = false;
   int32_t state = kCheckIssued;
   {
      QorLocker hold(*lock);
      const auto found = datastoreMap.find(path);
      if (found != datastoreMap.end()) {
         state = found->second;
         pending = state == kCheckIssued;
      }
   }
   const uint64_t now = Pelion::System::GetMonotonicTime();
   // The min keeps the unsigned subtraction from wrapping: with now at 400 and a last check at 500
   // it yields 0, not a huge age.
   const int64_t elapsed = int64_t(now - std::min(now, info.lastLockCheckTime));
   const int64_t timeout = QorConfig::GetLong(60000000, "kel.lockCheckTimeoutUS");
   // An answer counts only for the interval, measured from when its check was issued. On NFS an
   // answer is used up to 30 s, then replaced by a new check, even if it was kLockedElsewhere.
   if (!pending && elapsed > interval) {
      {
         // Marked before the check is issued, so a quick answer is not overwritten by the mark.
         // The lock is released before the call because the callback takes it too.
         QorLocker hold(*lock);
         datastoreMap[path] = kCheckIssued;
      }
      LogAt(kLogVerbose, "%1 Issuing lock check for datastore %2", kProcessDatastoreTag, path);
      // An unknown datastore never answers: the check then times out into kCannotCheck.
      if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
         // The callback holds this reference, which keeps the policy alive until the answer has
         // been handled.
         Pelion::Ref<LocalIsolationPolicy> self(this);
         cluster->CheckIfDatastoresLocked(
             path, Csi::Cluster::ClusterManager::LockCheckCallback(
                       [self](const std::string& checked,
                              Csi::Cluster::ClusterManager::LockState status) {
                          self->ProcessDatastoreLockState(checked, int32_t(status));
                       }));
      }
      info.lastLockCheckTime = now;
      state = kCheckIssued;
   } else if (pending && elapsed > timeout) {
      LogAt(kLogWarning, "%1 Timeout checking lock for %2 - will apply isolation response",
            kProcessDatastoreTag, path);
      QorLocker hold(*lock);
      // The response then starts in this same call. With the default timeout that is after more
      // than 60 s without an answer.
      datastoreMap[path] = kCannotCheck;
      state = kCannotCheck;
   }
   if (state != kLockedElsewhere && state != kCannotCheck) {
      return false;
   }
   VmIsolationInfoList acting;
   for (const Pelion::Ref<VmIsolationInfo>& vm : info.vms) {
      if (vm->isolationResponse == "none") {
         LogAt(kLogInfo, "No isolation action will be taken for VM %1", vm->vm->id);
         continue;
      }
      acting.push_back(vm);
   }
   // Termination skips the power-off files, which need the datastore that could not be checked.
   // Where the host agent cannot terminate, the files are tried anyway and PowerOffFileCreated
   // deals with those that fail.
   if (state == kCannotCheck && IsolationTerminateSupported()) {
      TerminateVms(acting);
   } else {
      InitiateCreatePowerOffFiles(acting);
   }
   return true;
}

void LocalIsolationPolicy::ProcessDatastoreLockState(const std::string& path, int32_t status) {
   bool scheduledNow = false;
   {
      QorLocker hold(*lock);
      scheduledNow = scheduled.IsUnderWay();
      // A result after the pass ended belongs to no pass.
      if (scheduledNow) {
         datastoreMap[path] = status;
      }
   }
   LogAt(kLogVerbose, "%1 check of %2 returned %3 (scheduled=%4)",
         "[LocalIsolationPolicy::ProcessDatastoreLockState]", path, status,
         scheduledNow ? "true" : "false");
}

} // namespace Csi::Policies
