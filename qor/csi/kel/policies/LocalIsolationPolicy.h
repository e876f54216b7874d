// The local host's response to its network isolation: after a delay, for each datastore of its
// protected running VMs, wait until another host holds the datastore's lock (or it cannot be
// checked), then write the VMs' power-off files and power them off, shut their guests down or
// terminate them. The pass stops as soon as the isolation ends.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/IsolationRecords.h"
#include "qor/csi/kel/policies/Policy.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Csi::Policies {

// Thread safe. The pass runs on the thread of its scheduled work item and blocks it while it
// waits, on the monotonic clock in use. `lock` guards the flags and the three containers and
// is never held across a call into another component.
class LocalIsolationPolicy
    : public Policy,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::IsolationChange>,
      public virtual Pelion::ObjectImpl {
public:
   // The lock-check states of a datastore: the cluster manager's lock states, and 0 while a
   // check is out.
   enum LockCheckState : int32_t {
      kCheckIssued = 0,
      kLockedHere = 1,
      kLockedElsewhere = 2,
      kNotLocked = 3,
      kCannotCheck = 4,
   };

   LocalIsolationPolicy(Csi::WorkQueue* workQueue, ClusterConfigCache* configCache);

   void Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) override;
   // Uses the first change; true.
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::IsolationChange>>&
              notification) override;

protected:
   ~LocalIsolationPolicy() override = default;
   bool OnEnable() override;
   bool OnDisable() override;

private:
   // The pass (LocalIsolationPolicy.cpp).
   void HandleNetworkIsolation();
   void RunMonitoringLoop(IsolationResponseInfo& pass);
   // Ends the pass when the isolation is over, or with `finish`.
   bool CheckIsolationEnded(bool finish);
   // Cancels queued power-off files once the isolation is over; true while files or guest
   // shutdowns are outstanding.
   bool CheckForPendingWork();

   // The VMs and their responses (IsolationPolicyVms.cpp).
   void GetIsolationResponseInfo(IsolationResponseInfo& out);
   // `disabledByPriority`: the restart priority turned a response into "none".
   std::string GetVmIsolationResponse(const std::string& vmPath, bool& disabledByPriority);

   // The datastore lock checks (IsolationPolicyLockChecks.cpp).
   bool ProcessDatastore(const std::string& path, DatastoreIsolationInfo& info);
   void ProcessDatastoreLockState(const std::string& path, int32_t status);

   // The actions and their completions (IsolationResponseActions.cpp).
   void InitiateCreatePowerOffFiles(const VmIsolationInfoList& vms);
   void PowerOffFileCreated(const Pelion::Ref<VmIsolationInfo>& info, const std::string& path,
                            int status);
   static void TerminateVms(const VmIsolationInfoList& vms);
   static void DoVmTerminate(const std::string& path);
   static void TerminateCompleteCallback(const std::string& path);
   static void TerminateErrorCallback(const std::string& path, Pelion::Exception* error);
   static void DoVmPowerOff(const std::string& path, bool retryPowerOffFile, bool shutdownFallback);
   static void PowerOffCompleteCallback(const std::string& path, bool retryPowerOffFile,
                                        bool shutdownFallback);
   static void PowerOffErrorCallback(const std::string& path, Pelion::Exception* error);
   static void PowerOffFileCreateRetryComplete(const std::string& path, int status);
   // Asks for the VM's power-off file again; false when the cluster manager refused.
   static bool RetryPowerOffFile(const std::string& path);

   // The guest shutdowns (IsolationResponseShutdowns.cpp).
   static bool InitiateVmGuestShutdown(const Pelion::Ref<Csi::Inventory::Vm>& vm,
                                       bool retryPowerOffFile, Pelion::Ref<VmShutdownInfo>& out);
   static void ProcessShutdownGuestResult(const Pelion::Ref<VmShutdownInfo>& shutdown);
   static void ProcessShutdownGuestError(const Pelion::Ref<VmShutdownInfo>& shutdown,
                                         Pelion::Exception* error);
   // Follows each guest shutdown once. `isolationEnded`: the last time for every entry, since
   // none may be carried into another isolation; those not yet done are dropped, with no
   // power-off.
   void CheckVmGuestShutdown(bool isolationEnded);

   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<ClusterConfigCache> clusterConfigCache;
   bool isolated = false;
   // The pass, from the notice that schedules it until it ends. The hold goes with its work
   // item, so a refused schedule, an item dropped unrun or a pass that throws lets the next
   // notice schedule one anew. No deadline: the pass lasts as long as the isolation, which
   // no timer bounds, and a second pass beside a live one would act twice.
   Csi::UnderWay scheduled{"isolation response pass"};
   // Datastore path to its LockCheckState, for one pass.
   std::map<std::string, int32_t> datastoreMap;
   // VMs whose power-off file was asked for and whose completion is not yet handled.
   std::set<std::string> pendingPowerOffFiles;
   // Guest shutdowns in progress, by VM path; only of the isolation under way.
   std::map<std::string, Pelion::Ref<VmShutdownInfo>> vmShutdowns;
   const Pelion::Ref<QorMutex> lock;
};

} // namespace Csi::Policies
