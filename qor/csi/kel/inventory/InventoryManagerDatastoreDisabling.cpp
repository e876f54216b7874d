// A datastore the management server disables: marked, announced, and the caller held until
// this agent has let it go and no longer heartbeats on it.
#include "qor/csi/kel/inventory/DatastoreRelease.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "gen/tovan/Datastore.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/fault/QuiesceDatastoreIOForHAFailed.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Thread.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"

#include <algorithm>

namespace Csi::Inventory {

namespace {

// Takes a datastore out of use on this host and makes the caller wait for the outcome.
// SetDatastoreDisabled marks the path, posts a Disabled record and blocks on the path's
// DatastoreRelease until NotifyDatastoreUnlockedLocally signals it, then polls the cluster manager
// for the end of heartbeating. UnsetDatastoreDisabled takes the mark back and posts an Enabled
// record; it runs after a failed wait, from the mark's own timer, or on request. disabledDsLock
// guards the two maps behind the mark, while the release's own mutex guards its flags.
constexpr const char* kSetDisabledTag = "[InventoryManagerImpl::SetDatastoreDisabled]";
constexpr const char* kUnsetDisabledTag = "[InventoryManagerImpl::UnsetDatastoreDisabled]";
constexpr const char* kUnlockedLocallyTag =
    "[InventoryManagerImpl::NotifyDatastoreUnlockedLocally]";
constexpr uint64_t kDisabledMarkLifetimeUs = 900000000;
constexpr int64_t kReleaseWaitMs = 300000;
// The same 300 seconds as kReleaseWaitMs, in microseconds: heartbeat polling gets what the wait
// for the release left over, not a fresh allowance.
constexpr int64_t kReleaseWindowUs = 300000000;
constexpr int kHeartbeatQueries = 5;
constexpr int64_t kAfterReleasePauseUs = 1000000;

std::string ReleaseMutexName(std::string path) {
   std::replace(path.begin(), path.end(), '/', '-');
   return "DisabledDsLock#" + path;
}

// On the clock in use, so that a test's manual clock ends the pause.
void SleepOnMonotonicClock(int64_t us) {
   Pelion::System::MonotonicClock& clock = Pelion::System::GetMonotonicClock();
   const uint64_t deadline = clock.Now() + uint64_t(std::max<int64_t>(us, 0));
   // The clock is read again after each sleep, so waking early does not cut the pause short. A
   // negative duration counts as zero and returns without sleeping.
   for (uint64_t now = clock.Now(); now < deadline; now = clock.Now()) {
      Pelion::System::GetCurrentThread()->Sleep(clock.RealWaitUs(int64_t(deadline - now)));
   }
}

template <typename ManagedType> Pelion::Ref<Ostra::MoRef> ManagedRef(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<ManagedType>()), id);
}

// Throws; never returns.
void ThrowQuiesceFailed(const std::string& path, const std::string& hostId,
                        const std::string& dsMoId) {
   Pelion::Ref<Tovan::Fault::QuiesceDatastoreIOForHAFailed> fault(
       new Tovan::Fault::QuiesceDatastoreIOForHAFailed());
   fault->SetTypeProperty(Ostra::GetType<Tovan::Datastore>()->GetName());
   fault->SetName(path);
   // The cluster's host id serves as both the reference's id and the host name; it is empty when
   // there is no cluster manager.
   fault->SetHost(ManagedRef<Tovan::HostSystem>(hostId).Get());
   fault->SetHostName(hostId);
   fault->SetDs(ManagedRef<Tovan::Datastore>(dsMoId).Get());
   fault->SetDsName(path);
   fault->Throw();
}

Pelion::Ref<Csi::Notifications::DsStateChange> DisablingRecord(const std::string& path,
                                                               int32_t type) {
   return new Csi::Notifications::DsStateChange(path, type, int32_t(Unsupported),
                                                Pelion::Optional<std::string>());
}

} // namespace

DatastoreRelease::DatastoreRelease(const std::string& path)
    : mutex(new QorMutex(ReleaseMutexName(path), 1, false)) {}

// Blocks the calling thread, for up to about 300 seconds plus the closing pause. A second call for
// a path already marked returns at once and does not wait for the first one's outcome. Both
// failure paths take the mark back before they throw.
void InventoryManagerImpl::SetDatastoreDisabled(const std::string& path) {
   using Pelion::Service::kLogInfo;
   Pelion::Ref<DatastoreRelease> release;
   {
      // The test and the insertion share one hold of the lock, so of two concurrent callers just
      // one goes on to post the record and wait.
      QorLocker hold(*disabledDsLock);
      if (disabledDatastores.count(path) != 0) {
         InvtLog(kLogInfo, "%1 Datastore (%2) is already disabled. Do nothing", kSetDisabledTag,
                 path);
         return;
      }
      release = new DatastoreRelease(path);
      disabledDatastores[path] = release;
      // The work item holds a counted reference, so the manager cannot be destroyed while the
      // timer may still call it.
      Pelion::Ref<InventoryManagerImpl> self(this);
      disableTimers[path] = Csi::ScheduleWorkItem(
          [self, path] { self->UnsetDatastoreDisabled(path); }, kDisabledMarkLifetimeUs);
      InvtLog(kLogInfo, "%1 Mark datastore (%2) disabled.", kSetDisabledTag, path);
   }
   // The fault names the datastore the inventory knows; the fixed id only for one it does not.
   std::string dsMoId = "datastore-1";
   {
      QorLocker hold(*inventoryLock);
      // This points at the stored record, not a copy, so it is valid only under the lock; the id
      // needed later is copied out.
      const Datastore* datastore = FindDatastoreLocked(path);
      if (datastore == nullptr || datastore->mountHosts.count(GetHostId()) == 0) {
         InvtLog(kLogInfo, "%1 Datastore (%2) does not exist or is not mounted to the local host.",
                 kSetDisabledTag, path);
         // The mark and its timer stay in place on this return; no record is posted and nothing is
         // waited for.
         return;
      }
      if (!datastore->kovdMoId.empty()) {
         dsMoId = datastore->kovdMoId;
      }
   }
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   std::string clusterHostId;
   if (cluster) {
      cluster->GetHostId(clusterHostId);
   }

   bool released = false;
   uint64_t waitStart = 0;
   {
      // Held from before the record is queued, so that the release it brings about cannot be
      // signalled before the wait.
      QorLocker hold(*release->mutex);
      // NotifyDatastoreUnlockedLocally sets the flag only while waiting is true, so a signal that
      // came between the mark and this point does not count as the answer to the record posted
      // next.
      release->released = false;
      release->waiting = true;
      PostDsChanges({DisablingRecord(path, Csi::Notifications::Disabled)});
      waitStart = Pelion::System::GetMonotonicTime();
      released =
          release->mutex->WaitUntil([&release] { return release->released; }, kReleaseWaitMs);
      release->waiting = false;
   }
   if (!released) {
      InvtLog(kLogInfo, "%1 Timeout waiting for datastore (%2) to be released.", kSetDisabledTag,
              path);
      // Must come before the throw, which leaves the function: it drops the mark and announces
      // Enabled, so a later call for this path starts afresh.
      UnsetDatastoreDisabled(path);
      ThrowQuiesceFailed(path, clusterHostId, dsMoId);
   }

   if (cluster && cluster->IsHeartbeatDatastore(path)) {
      InvtLog(kLogInfo, "%1 Need to wait for datastore (%2) freed from heartbeating.",
              kSetDisabledTag, path);
      // Signed arithmetic, because a release at the very end of the wait can make the rest
      // negative. The step is then zero or less, the loop is skipped and the call fails.
      const int64_t rest =
          int64_t(waitStart) + kReleaseWindowUs - int64_t(Pelion::System::GetMonotonicTime());
      // The pauses are 1, 2, 4, 8 and 16 steps, 31 in all. If the release took 145 seconds, 155
      // remain, the step is 5 seconds and the pauses are 5, 10, 20, 40 and 80.
      int64_t step = rest / 31;
      bool freed = false;
      // The five pauses, each twice the one before, fill the rest of the window.
      for (int query = 0; step > 0 && query < kHeartbeatQueries; ++query) {
         if (!cluster->IsHeartbeatDatastore(path)) {
            freed = true;
            break;
         }
         SleepOnMonotonicClock(step);
         step *= 2;
      }
      if (!freed) {
         InvtLog(kLogInfo, "%1 Datastore (%2) still used for HB.", kSetDisabledTag, path);
         UnsetDatastoreDisabled(path);
         ThrowQuiesceFailed(path, clusterHostId, dsMoId);
      }
   }
   SleepOnMonotonicClock(kAfterReleasePauseUs);
}

// Harmless to repeat: a path without a mark is logged and left alone, so Enabled is announced once
// per mark even if the timer and a caller both get here.
void InventoryManagerImpl::UnsetDatastoreDisabled(const std::string& path) {
   using Pelion::Service::kLogInfo;
   {
      QorLocker hold(*disabledDsLock);
      if (disabledDatastores.count(path) == 0) {
         InvtLog(kLogInfo, "%1 Datastore (%2) not disabled. Do nothing", kUnsetDisabledTag, path);
         return;
      }
      const auto timer = disableTimers.find(path);
      if (timer != disableTimers.end()) {
         if (timer->second) {
            // A timer left running could end a later disabling of the same path early: unmarked at
            // minute 5 and marked again at minute 6, the path would lose its new mark at minute
            // 15.
            timer->second->Cancel();
         }
         disableTimers.erase(timer);
      }
      disabledDatastores.erase(path);
   }
   InvtLog(kLogInfo, "%1 Unmark datastore (%2) as disabled.", kUnsetDisabledTag, path);
   PostDsChanges({DisablingRecord(path, Csi::Notifications::Enabled)});
   InvtLog(kLogInfo, "%1 Generate DsStateChange for datastore (%2) as ENABLED.", kUnsetDisabledTag,
           path);
}

void InventoryManagerImpl::NotifyDatastoreUnlockedLocally(const std::string& path) {
   InvtLog(Pelion::Service::kLogInfo, "%1 Invoked for datastore (%2).", kUnlockedLocallyTag, path);
   Pelion::Ref<DatastoreRelease> release;
   {
      QorLocker hold(*disabledDsLock);
      const auto found = disabledDatastores.find(path);
      if (found == disabledDatastores.end()) {
         return;
      }
      // The counted reference keeps the release alive after disabledDsLock is dropped, even if the
      // path is unmarked meanwhile. The two locks are taken in turn, never nested.
      release = found->second;
   }
   QorLocker hold(*release->mutex);
   if (release->waiting) {
      release->released = true;
   }
   release->mutex->Broadcast();
   InvtLog(Pelion::Service::kLogInfo, "%1 Notify lock on the disabled datastore (%2).",
           kUnlockedLocallyTag, path);
}

Pelion::Ref<DatastoreRelease>
InventoryManagerImpl::GetDatastoreReleaseForTests(const std::string& path) {
   QorLocker hold(*disabledDsLock);
   const auto found = disabledDatastores.find(path);
   return found == disabledDatastores.end() ? nullptr : found->second;
}

} // namespace Csi::Inventory
