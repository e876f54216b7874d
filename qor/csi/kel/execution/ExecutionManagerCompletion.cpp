// Running commands on this host and reporting their actions' outcome: local retries, the
// master's own failures, and the slave's batched updates.
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"

#include <vector>

namespace Csi::Execution {
namespace {

constexpr uint64_t kUsPerSecondForRetries = 1000000;

} // namespace

void ExecutionManagerImpl::ExecuteCommand(Pelion::Ref<ExecutionCommand> command) {
   scheduler->ExecuteCommand(command);
}

void ExecutionManagerImpl::OnActionCompletion(Pelion::Ref<CommandAction> action) {
   if (!action->kovdVmId.empty()) {
      SetMonitorVmRegistration(action->kovdVmId, false);
   }
   OnFailoverActionCompletion(action);
}

void ExecutionManagerImpl::OnFailoverActionCompletion(const Pelion::Ref<CommandAction>& action) {
   constexpr const char* kTag = "ExecutionManagerImpl::OnFailoverActionCompletion";
   // A duplicate of an action already scheduled: that one goes on untouched.
   if (action->abortReason == kAbortSameTypeScheduled) {
      return;
   }
   scheduler->RemoveAction(action);
   int32_t delaySecs = 0;
   if (action->ResetForLocalRetry(retrySettings, delaySecs)) {
      Pelion::Ref<VmPlacementActionScheduler> retryScheduler = scheduler;
      Pelion::Ref<CommandAction> retried = action;
      Csi::ScheduleWorkItem([retryScheduler, retried] { retryScheduler->ExecuteAction(retried); },
                            uint64_t(delaySecs) * kUsPerSecondForRetries);
      return;
   }
   const int32_t type = action->placementType.IsSet() ? action->placementType.GetValue() : 0;
   const int32_t state = clusterState;
   if (state == kMaster) {
      if (action->Succeeded()) {
         LogAt(kLogInfo, "[%1] Placement completed for %2", kTag, action->cfgPath);
         return;
      }
      placement->HandleFailedPlacement(type, inventory->GetLocalHostId(),
                                       {{action->cfgPath, GetFaultTypeName(*action)}},
                                       action->opId);
      return;
   }
   if (state != kSlave) {
      return;
   }
   QorLocker hold(*lock);
   Pelion::Ref<ExecutionCommandUpdate>& update = pendingUpdates[type];
   if (!update) {
      update = new ExecutionCommandUpdate(type, ClusterHostId(), action->opId);
   }
   if (action->Succeeded()) {
      update->completedVms.insert(action->cfgPath);
   } else {
      update->failedVms[action->cfgPath] = GetFaultTypeName(*action);
   }
   if (!updateScheduled.IsUnderWay()) {
      ScheduleUpdateSend();
   }
}

void ExecutionManagerImpl::ScheduleUpdateSend() {
   const uint64_t interval =
       uint64_t(retrySettings.updateBatchIntervalSeconds) * kUsPerSecondForRetries;
   Pelion::Ref<ExecutionManagerImpl> self(this);
   // Past twice the interval the send never ran (the pool did not get to it): made then.
   const Csi::UnderWay::Hold send =
       updateScheduled.Begin(2 * interval, [self] { self->SendUpdateToMaster(); });
   Csi::ScheduleWorkItem([self, send] { self->SendUpdateToMaster(); }, interval);
}

void ExecutionManagerImpl::SendUpdateToMaster() {
   constexpr const char* kTag = "ExecutionManagerImpl::SendUpdateToMaster";
   if (clusterState != kSlave) {
      LogAt(kLogWarning, "[%1] Not a slave, give up", kTag);
      // The updates wait for this host to be a slave again, which arms the send.
      updateScheduled.End();
      return;
   }
   Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
   if (cluster) {
      cluster->GetMaster(master);
   }
   if (!master) {
      LogAt(kLogWarning, "[%1] Error retrieving master", kTag);
      // No link to the master now: the failed VMs would wait for its execution time-out.
      QorLocker hold(*lock);
      updateScheduled.End();
      if (!pendingUpdates.empty()) {
         ScheduleUpdateSend();
      }
      return;
   }
   std::vector<std::string> texts;
   {
      QorLocker hold(*lock);
      updateScheduled.End();
      for (const auto& [type, update] : pendingUpdates) {
         texts.emplace_back();
         update->Write(texts.back());
      }
      pendingUpdates.clear();
   }
   for (const std::string& text : texts) {
      try {
         master->Send(MakeExecutionMsg(kExecutionUpdateMsgType, text));
         LogAt(kLogVerbose, "[%1] Sent command update to master", kTag);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[%1] Failed to send command update to master: %2", kTag, e.what());
      }
   }
}

} // namespace Csi::Execution
