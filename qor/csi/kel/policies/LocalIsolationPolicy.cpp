// The isolation notice, the handling pass with its monitoring loop, and the dump.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Thread.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/KelService.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Csi::Policies {

namespace {

using Csi::Notifications::IsolationChange;
using Csi::Notifications::Notification;

// Turns an isolation notice into one delayed pass that acts on the host's VMs datastore by
// datastore. Handle records the flag and schedules HandleNetworkIsolation, which gathers the VMs,
// starts the lock leases, waits out the lease time and enters RunMonitoringLoop. The loop repeats
// until nothing is outstanding or a later notice has cleared `isolated`, which it learns from
// CheckIsolationEnded at the top of each round. Calls to the cluster manager and the writing of
// the dump happen outside `lock`, on copies taken under it.
constexpr char kIsolationPassTag[] = "[LocalIsolationPolicy::HandleNetworkIsolation]";
// Both the default of the delay setting and its floor: a setting of 10 still gives 30 seconds, one
// of 45 gives 45.
constexpr int64_t kIsolationMinDelaySec = 30;
constexpr int64_t kIsolationLoopPauseMs = 5000;

const char* IsolationBoolText(bool value) {
   return value ? "true" : "false";
}

// On the clock in use, so that a test's clock ends the pause.
void SleepOnIsolationClock(int64_t milliseconds) {
   Pelion::System::MonotonicClock& clock = Pelion::System::GetMonotonicClock();
   // Saturates instead of overflowing and turns a negative pause into 0; 5000 ms becomes 5000000
   // us. The deadline is capped too, since a wrapped sum would lie in the past and end the pause
   // at once.
   const int64_t us = milliseconds > std::numeric_limits<int64_t>::max() / 1000
                          ? std::numeric_limits<int64_t>::max()
                          : std::max<int64_t>(milliseconds, 0) * 1000;
   const uint64_t start = clock.Now();
   const uint64_t deadline = start + std::min<uint64_t>(uint64_t(us), UINT64_MAX - start);
   // Reads the clock again after each sleep, because the real wait need not match the time that
   // passes on the clock in use; an early wake sleeps for the rest.
   for (uint64_t now = clock.Now(); now < deadline; now = clock.Now()) {
      Pelion::System::GetCurrentThread()->Sleep(clock.RealWaitUs(int64_t(deadline - now)));
   }
}

// Seconds to microseconds without wrapping: a huge setting waits for ever, not briefly.
uint64_t IsolationDelayUs(int64_t seconds) {
   // The largest number of seconds that still fits an int64_t after the multiplication; 30 gives
   // 30000000. A negative value would turn huge in the unsigned cast, so the caller raises the
   // delay to the minimum first.
   constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000;
   return uint64_t(std::min(seconds, kMaxSeconds)) * 1000000;
}

} // namespace

LocalIsolationPolicy::LocalIsolationPolicy(Csi::WorkQueue* workQueue,
                                           ClusterConfigCache* configCache)
    : workQueue(workQueue), clusterConfigCache(configCache),
      lock(new QorMutex("LocalIsolationPolicy", 2, false)) {}

bool LocalIsolationPolicy::OnEnable() {
   LogAt(kLogVerbose, "%1 Enabling local policy.", "[LocalIsolationPolicy::OnEnable]");
   Notification<IsolationChange>::AddListener(this);
   return true;
}

bool LocalIsolationPolicy::OnDisable() {
   LogAt(kLogVerbose, "%1 Disabling local policy.", "[LocalIsolationPolicy::OnDisable]");
   Notification<IsolationChange>::RemoveListener(this);
   return true;
}

bool LocalIsolationPolicy::Handle(const Pelion::Ref<Notification<IsolationChange>>& notification) {
   const auto& changes = notification->GetChanges();
   if (changes.empty()) {
      return true;
   }
   const char kTag[] = "[LocalIsolationPolicy::Handle(IsolationNotification)]";
   const bool flag = changes.front()->isolated;
   LogAt(kLogInfo, "%1 host isolated is %2", kTag, IsolationBoolText(flag));
   // Declared outside the locked block so that the hold outlives it. It stays empty when the
   // notice ends the isolation; a running pass then finds `isolated` false at its next check.
   Csi::UnderWay::Hold pass;
   {
      QorLocker hold(*lock);
      isolated = flag;
      if (flag) {
         pass = scheduled.Begin(Csi::UnderWay::kNoDeadline);
      }
   }
   if (!pass) {
      return true;
   }
   if (Pelion::Ref<::KelService> service = Csi::GetKelService()) {
      service->RequestDump(Csi::Service::DumpKelState::Isolation);
   }
   int64_t delay = QorConfig::GetLong(kIsolationMinDelaySec, "kel.isolationPolicyDelaySec");
   // Negative values too: the lock leases need the time before anything is powered off.
   if (delay < kIsolationMinDelaySec) {
      delay = kIsolationMinDelaySec;
   }
   LogAt(kLogInfo, "%1 Disabling execution of isolation policy by %2 seconds.", kTag, delay);
   // The work item owns a reference to the policy and a copy of the hold, so the policy outlives
   // the delay and the pass counts as under way until the item is gone or CheckIsolationEnded ends
   // it.
   Pelion::Ref<LocalIsolationPolicy> self(this);
   Csi::ScheduleWorkItem(Pelion::Functor<void>([self, pass] { self->HandleNetworkIsolation(); }),
                         IsolationDelayUs(delay), "HandleNetworkIsolation");
   return true;
}

void LocalIsolationPolicy::HandleNetworkIsolation() {
   if (!clusterConfigCache->IsHostMonitoringEnabled()) {
      LogAt(kLogInfo, "%1 Skipping isolation response since host monitoring has been disabled",
            kIsolationPassTag);
      // Frees `scheduled`, so a later isolation notice can start a pass once host monitoring is on
      // again; `isolated` keeps its value.
      CheckIsolationEnded(true);
      return;
   }
   if (CheckIsolationEnded(false)) {
      return;
   }
   Pelion::Ref<IsolationResponseInfo> pass(new IsolationResponseInfo());
   GetIsolationResponseInfo(*pass);
   const char kLogTag[] = "[LocalIsolationPolicy::LogIsolationResponseInfo]";
   LogAt(kLogVerbose, "%1 Logging IsolationResponseInfo", kLogTag);
   for (const auto& [path, datastore] : pass->datastores) {
      LogAt(kLogVerbose, "%1 Datastore %2", kLogTag, path);
      for (const Pelion::Ref<VmIsolationInfo>& vm : datastore->vms) {
         LogAt(kLogVerbose, "%1 VM %2 isolation response %3", kLogTag, vm->vm->id,
               vm->isolationResponse);
      }
   }
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   // All first checks go out before the single wait below, so the datastores share one lease time
   // instead of waiting one after the other.
   for (const auto& [path, datastore] : pass->datastores) {
      if (cluster && (datastore->datastoreType == Csi::Inventory::Nfs ||
                      datastore->datastoreType == Csi::Inventory::Plyx)) {
         LogAt(kLogVerbose, "%1 Issuing first lock check for datastore %2", kIsolationPassTag,
               path);
         // Only starts the lease; the answer is not recorded.
         cluster->CheckIfDatastoresLocked(
             path, Csi::Cluster::ClusterManager::LockCheckCallback(
                       [](const std::string& checked, Csi::Cluster::ClusterManager::LockState s) {
                          LogAt(kLogVerbose, "%1 first check of %2 returned %3",
                                "[LocalIsolationPolicy::ProcessDatastoreLockStateDummy]", checked,
                                int32_t(s));
                       }));
      }
   }
   // The setting is in microseconds, the sleep in milliseconds: the default 30000000 becomes 30000
   // ms. With the defaults the loop thus starts at least a minute after the notice. An isolation
   // that ends meanwhile is noticed at the loop's first check.
   SleepOnIsolationClock(QorConfig::GetLong(30000000, "kel.lockLeaseTimeoutUS") / 1000);
   RunMonitoringLoop(*pass);
}

void LocalIsolationPolicy::RunMonitoringLoop(IsolationResponseInfo& pass) {
   bool finished = false;
   for (;;) {
      // The loop's one exit for both outcomes: the isolation is over, or the previous round set
      // `finished` and this call ends the pass.
      if (CheckIsolationEnded(finished)) {
         // Power-off files still queued when the isolation ended are not written, and a guest
         // shutdown still under way gets no power-off: nothing of this isolation may act in
         // the next one.
         CheckForPendingWork();
         CheckVmGuestShutdown(true);
         return;
      }
      for (auto it = pass.datastores.begin(); it != pass.datastores.end();) {
         // ProcessDatastore returns true once a datastore needs no more rounds; erase then hands
         // back the next valid iterator.
         it = ProcessDatastore(it->first, *it->second) ? pass.datastores.erase(it) : std::next(it);
      }
      CheckVmGuestShutdown(false);
      // Files and guest shutdowns can outlast their datastore's entry, so an empty datastore map
      // alone does not finish the pass.
      if (CheckForPendingWork() || !pass.datastores.empty()) {
         SleepOnIsolationClock(kIsolationLoopPauseMs);
         continue;
      }
      LogAt(kLogInfo, "%1 Done with isolation handling", kIsolationPassTag);
      finished = true;
   }
}

// Tests and ends under one lock, so Handle cannot change the flag in between. Isolated with
// `finish` false changes nothing and gives false; the other three combinations clear the pass
// state and give true, which tells the caller to stop.
bool LocalIsolationPolicy::CheckIsolationEnded(bool finish) {
   QorLocker hold(*lock);
   if (!isolated || finish) {
      scheduled.End();
      datastoreMap.clear();
   }
   return isolated ? finish : true;
}

bool LocalIsolationPolicy::CheckForPendingWork() {
   // Stays empty while the isolation lasts; then nothing is cancelled and the method just reports
   // what is outstanding.
   std::set<std::string> queued;
   {
      QorLocker hold(*lock);
      if (!isolated) {
         queued = pendingPowerOffFiles;
      }
   }
   std::vector<std::string> cancelled;
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   for (const std::string& path : queued) {
      // False: the queued creation was cancelled.
      if (cluster && !cluster->CancelPowerOffFileCreation(path)) {
         LogAt(kLogInfo, "%1 Cancelled isolation response for %2",
               "[LocalIsolationPolicy::CheckForPendingWork]", path);
         cancelled.push_back(path);
      }
   }
   // Taken anew, since the cancel calls ran without it. Paths that could not be cancelled stay in
   // the set: with two queued and one cancelled, one remains and the result is true.
   QorLocker hold(*lock);
   for (const std::string& path : cancelled) {
      pendingPowerOffFiles.erase(path);
   }
   return !pendingPowerOffFiles.empty() || !vmShutdowns.empty();
}

void LocalIsolationPolicy::Dump(const Csi::Notifications::DumpStateChange& request,
                                int32_t indent) {
   bool isolatedNow = false;
   bool scheduledNow = false;
   std::map<std::string, int32_t> states;
   {
      // One locked copy makes the lines below show the same moment.
      QorLocker hold(*lock);
      isolatedNow = isolated;
      scheduledNow = scheduled.IsUnderWay();
      states = datastoreMap;
   }
   Pelion::Writer& writer = *request.writer;
   WriteDumpLine(writer, indent, "LocalIsolationPolicy", "object");
   WriteDumpLine(writer, indent + 4, "_isolated", IsolationBoolText(isolatedNow));
   WriteDumpLine(writer, indent + 4, "_scheduled", IsolationBoolText(scheduledNow));
   WriteDumpLine(writer, indent + 4, "_datastoreMap",
                 "container with " + std::to_string(states.size()) + " element(s).");
   for (const auto& [path, state] : states) {
      WriteDumpLine(writer, indent + 8, path, std::to_string(state));
   }
   if (request.reason != Csi::Notifications::DumpStateChange::kReasonUser) {
      return;
   }
   WriteDumpLine(writer, indent + 4, "_clusterConfigCache", DumpAddress(clusterConfigCache.Get()));
   if (clusterConfigCache) {
      clusterConfigCache->Dump(writer, indent + 8);
   }
   WriteDumpLine(writer, indent + 4, "_workQueue", DumpAddress(workQueue.Get()));
   if (workQueue) {
      workQueue->Dump(writer, indent + 8);
   }
   WriteDumpLine(writer, indent + 4, "base class", "Policy");
   Policy::Dump(request, indent + 8);
}

} // namespace Csi::Policies
