// Storage-failure reservations: one request per VM to the master, kept until its answer
// (message type 29) arrives or the reservation retry interval passes, resent to a new master
// and dropped when the agent stops.
#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/RequestVmReservationOperation.h"
#include "qor/csi/kel/policies/vmOperations/ReservationResultReader.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationCompletionVisitors.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <utility>
#include <vector>

namespace Csi::Policies::VmOperations {

namespace {

// csi.ClusterInfo.ClusterState.
enum ReservationClusterState : uint32_t {
   kReservationUninitialized = 0,
   kReservationSlave = 2,
   kReservationMaster = 3,
};

// ruvo.vmcp.reservationRequestRetryIntervalSec when unset.
constexpr int64_t kDefaultReservationRetrySeconds = 180;

std::string ReservationHostId() {
   std::string hostId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(hostId);
   }
   return hostId;
}

} // namespace

void VmOperationsManager::RequestVmReservationOperation::Start(const std::string& hostId) {
   Pelion::Ref<Csi::Notifications::VmReservationRequest> request(
       new Csi::Notifications::VmReservationRequest());
   request->vms[vmId] = static_cast<int32_t>(Csi::PlacementType::VmReservation);
   request->hostId = hostId;
   request->issueTime = static_cast<int64_t>(Pelion::System::GetMonotonicTime());
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   if (inventory == nullptr) {
      // Still pending: the next master's election sends it again.
      LogAt(kLogError, "[%1] No inventory to send the request for VM %2 through",
            "VmOperationsManager::RequestVmReservationOperation::Start", vmId);
      return;
   }
   inventory->PostVmReservationRequest(request);
}

void VmOperationsManager::PerformVmReservationRequest(const Terminations& vms) {
   if (vms.empty()) {
      return;
   }
   constexpr char tag[] = "VmOperationsManager::PerformVmReservationRequest";
   LogAt(kLogInfo, "%1 Requesting reservation on a list of %2 VMs.",
         "[VmOperationsManager::PerformVmReservationRequest]", vms.size());
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   const bool isolated = cluster && cluster->IsIsolated();
   const std::string hostId = ReservationHostId();
   if (isolated) {
      // Answered here, without the lock: the answer takes it.
      for (const auto& [vmId, state] : vms) {
         LogAt(kLogVerbose, "[%1] Local host is isolated. Return UNKNOWN_RESOURCE for VM %2", tag,
               vmId);
         ReportRequestVmReservation(vmId, state, Csi::VmReservationResult::kUnknownResources);
      }
      return;
   }
   QorLocker hold(*lock);
   for (const auto& [vmId, state] : vms) {
      Pelion::Ref<RequestVmReservationOperation> operation(new RequestVmReservationOperation(
          vmId, state,
          [this](const std::string& id, const Pelion::Ref<TerminateState>& requesting,
                 int32_t code) { ReportRequestVmReservation(id, requesting, code); }));
      if (vmcpReservationRequests.count(vmId) != 0) {
         LogAt(kLogError,
               "[%1] vmId %2 already in _vmcpReservationRequests. Overwrite with the new request.",
               tag, vmId);
      }
      vmcpReservationRequests[vmId] = operation;
      StartVmReservationRequestLocked(*operation, hostId);
   }
}

void VmOperationsManager::StartVmReservationRequestLocked(RequestVmReservationOperation& operation,
                                                          const std::string& hostId) {
   operation.Start(hostId);
   // An answer the master never sends (a result it failed to send, a request it dropped
   // before it knew it was master, no link to send on) would hold the terminate for ever:
   // after the interval the master would be asked again in, the request counts as failed.
   int64_t seconds = vmcpConfigProvider
                         ? vmcpConfigProvider->GetReservationRequestRetryIntervalSec()
                         : kDefaultReservationRetrySeconds;
   if (seconds <= 0) {
      seconds = kDefaultReservationRetrySeconds;
   }
   Pelion::Ref<VmOperationsManager> self(this);
   const std::string vmId = operation.GetVmId();
   const Pelion::Ref<TerminateState> requesting = operation.GetTerminateState();
   operation.Await(static_cast<uint64_t>(seconds) * 1000000, [self, vmId, requesting] {
      LogAt(kLogWarning, "[%1] No reservation result for VM %2 - the request failed",
            "VmOperationsManager::StartVmReservationRequestLocked", vmId);
      self->ReportRequestVmReservation(vmId, requesting, Csi::VmReservationResult::kFailed);
   });
}

void VmOperationsManager::ProcessVmReservationResultMsg(MsgConnection* connection,
                                                        MsgLib::Msg* msg) {
   constexpr char tag[] = "VmOperationsManager::ProcessVmReservationResultMsg";
   // Only the master answers reservations; its own host's answers come by call. A forged
   // answer would have a VM terminated for a capacity no one reserved. The master answers on
   // the connection this host opened to it, whose peer id is the host id of the master record
   // made with it, so a genuine answer is never dropped here.
   Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetMaster(master);
   }
   const std::string sender = connection != nullptr ? connection->GetPeerId() : "";
   if (!master || master->GetHostId() != sender) {
      LogAt(kLogError, "[%1] Dropping KELVmReservationResultMsg from %2, which is not the master",
            tag, sender);
      return;
   }
   Pelion::Ref<Csi::VmReservationResult> result;
   if (msg == nullptr || !ReadVmReservationResultMsg(*msg, result)) {
      return;
   }
   ProcessVmReservationResult(result);
}

void VmOperationsManager::ProcessVmReservationResult(
    const Pelion::Ref<Csi::VmReservationResult>& result) {
   if (!result) {
      return;
   }
   // Completed after the lock is let go: the completion takes it again.
   std::vector<std::pair<Pelion::Ref<RequestVmReservationOperation>, int32_t>> answered;
   {
      QorLocker hold(*lock);
      for (const Csi::VmReservationResult::Entry& entry : result->entries) {
         const auto found = vmcpReservationRequests.find(entry.vm);
         if (found == vmcpReservationRequests.end()) {
            LogAt(kLogWarning, "[%1] Can't find cached vmId %2. Ignore.",
                  "VmOperationsManager::ProcessVmReservationResult", entry.vm);
            continue;
         }
         answered.emplace_back(found->second, entry.result);
      }
   }
   for (const auto& [operation, code] : answered) {
      operation->Complete(code);
   }
}

void VmOperationsManager::ReportRequestVmReservation(const std::string& vmId,
                                                     const Pelion::Ref<TerminateState>& state,
                                                     int32_t code) {
   LogAt(kLogVerbose, "%1 Result of VM reservation for VM %2: %3",
         "[VmOperationsManager::ReportRequestVmReservation]", vmId, code);
   {
      QorLocker hold(*lock);
      RequestVmReservationCompletionVisitor visitor(vmId, state.Get(), code);
      DeliverLocked(vmId, visitor);
      // A newer request for the VM that came meanwhile stays pending.
      const auto pending = vmcpReservationRequests.find(vmId);
      if (pending != vmcpReservationRequests.end() && pending->second->GetState() == state.Get()) {
         vmcpReservationRequests.erase(pending);
      }
   }
   RequestRescan(rescanInterval);
}

void VmOperationsManager::ProcessClusterStateChangeForVmcp(uint32_t state) {
   constexpr char tag[] = "VmOperationsManager::ProcessClusterStateChangeForVmcp";
   const std::string hostId = ReservationHostId();
   QorLocker hold(*lock);
   if (vmcpReservationRequests.empty()) {
      return;
   }
   if (state == kReservationSlave || state == kReservationMaster) {
      LogAt(kLogInfo,
            "[%1] There is a new master elected. Resend all the pending %2 reservation requests "
            "to the new master.",
            tag, vmcpReservationRequests.size());
      for (const auto& [vmId, operation] : vmcpReservationRequests) {
         StartVmReservationRequestLocked(*operation, hostId);
      }
   } else if (state == kReservationUninitialized) {
      LogAt(kLogInfo, "[%1] Host is in Uninitailized state. Remove all the pending %2 requests.",
            tag, vmcpReservationRequests.size());
      vmcpReservationRequests.clear();
   }
}

} // namespace Csi::Policies::VmOperations
