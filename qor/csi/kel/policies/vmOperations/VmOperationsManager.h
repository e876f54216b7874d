// The front of the per-VM operation state machine: policies move a VM's state towards
// monitoring, placement, reset or termination, and a pending-work pass after each batch of
// policy work carries out what the states ask for.
#pragma once

#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/policies/ReservationResults.h"
#include "qor/csi/kel/policies/vmOperations/HeartbeatOperationRequests.h"
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"
#include "qor/csi/kel/policies/vmOperations/VmcpOperationRequests.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Csi::Policies::VmOperations {

class VmPendingWorkVisitor;

class VmOperationsManager : public Pelion::ObjectImpl,
                            public VmcpOperationRequests,
                            public HeartbeatOperationRequests {
public:
   // VM → reset kind (ResetState::Kind).
   using Resets = std::map<std::string, int32_t>;
   using Terminations = std::map<std::string, Pelion::Ref<TerminateState>>;

   explicit VmOperationsManager(Csi::WorkQueue* workQueue);

   // False only when the state refused the request.
   bool RequestMonitoring(const std::string& vmId, int64_t seconds);
   bool RequestHeartbeatMonitoring(const std::string& vmId, HeartbeatType type,
                                   HeartbeatValue value, bool guestKernelCrashed) override;
   bool RequestImmediateReset(const std::string& vmId) override;
   bool CancelImmediateReset(const std::string& vmId) override;
   bool RequestVmcpMonitoring(const std::string& vmId, ComponentType type,
                              ComponentState state) override;
   bool RequestPlacement(const std::string& vmId, Csi::PlacementType type);
   bool RequestCancelPlacement(const std::string& vmId, Csi::PlacementType type);
   void RequestHeartbeatMonitoringForAny(HeartbeatType type, HeartbeatValue value,
                                         bool guestKernelCrashed) override;
   void RequestVmcpMonitoringForAny(ComponentType type, ComponentState state) override;
   void
   SetVmMonitoringConfigProvider(const Pelion::Ref<VmMonitoringConfigProvider>& provider) override;
   void SetVmcpConfigProvider(const Pelion::Ref<VmcpConfigProvider>& provider) override;

   // Evaluates every state, collects their work and carries it out; a failing step leaves
   // the later ones running.
   void PerformPendingOperations();

   // The host-agent work of a pass; each starts one operation per VM and returns at once.
   void PerformCheckIoStats(const Resets& vms);
   void PerformResets(const Resets& vms);
   void PerformImmediateResets(const std::vector<std::string>& vms);
   void PerformTerminations(const Terminations& vms);

   // Storage-failure reservations: asked of the master before a terminate.
   void PerformVmReservationRequest(const Terminations& vms);
   // Message type 29; taken only from the current master.
   void ProcessVmReservationResultMsg(MsgConnection* connection, MsgLib::Msg* msg);
   void ProcessVmReservationResult(const Pelion::Ref<Csi::VmReservationResult>& result) override;
   void ReportRequestVmReservation(const std::string& vmId,
                                   const Pelion::Ref<TerminateState>& state, int32_t code);
   // Resends the pending requests to a new master; drops them when the agent stops.
   void ProcessClusterStateChangeForVmcp(uint32_t state);

   virtual void Dump(Pelion::Writer& writer, int32_t indent);

protected:
   // Lets go of the rescan's function, which points back here.
   ~VmOperationsManager() override;

private:
   class VmResetOperation;
   class VmImmediateResetOperation;
   class VmTerminateOperation;
   class RequestVmReservationOperation;
   using ReservationRequests = std::map<std::string, Pelion::Ref<RequestVmReservationOperation>>;

   using Cancellations = std::multimap<std::string, Csi::PlacementType>;
   using Placements = std::map<std::string, int32_t>;

   void BuildPlacements(const VmPendingWorkVisitor& work, Placements& placements,
                        Cancellations& cancellations);
   void PerformCancellations(const Cancellations& cancellations);
   void PerformPlacements(const Placements& placements);
   void RequestRescan(int64_t seconds);

   // The I/O check before a guest's reset.
   void StartCheckVmMetrics(const std::string& vmId, int32_t reason, int32_t interval);
   void CompleteCheckVmMetrics(const std::string& vmId,
                               Tovan::PerformanceManager::EntityMetric* metric,
                               const Pelion::Exception* error);
   void ReportVmMetricsResult(const std::string& vmId, bool ioSeen);

   // The operations' completions: the outcome to the VM's state, then a rescan.
   void ReportReset(const std::string& vmId, bool done, const Pelion::Exception* error);
   void ReportImmediateReset(const std::string& vmId, bool done);
   void ReportTerminate(const std::string& vmId, const Pelion::Ref<TerminateState>& state,
                        bool done, const Pelion::Exception* error);
   // Posts the request and awaits its answer until the reservation retry interval has passed;
   // then it is failed, and the monitor tries the terminate again. With the lock held.
   void StartVmReservationRequestLocked(RequestVmReservationOperation& operation,
                                        const std::string& hostId);
   // Lets the VM's state, if any, take the visitor; with the lock held.
   void DeliverLocked(const std::string& vmId, VisitorBase& visitor);

   const Pelion::Ref<QorScheduledSingleCallback> rescanCallback;
   const int64_t rescanInterval = 3;
   const Pelion::Ref<VmOpTable> vmOpTable;
   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<QorMutex> lock;
   Pelion::Ref<VmMonitoringConfigProvider> vmMonitoringConfigProvider;
   Pelion::Ref<VmcpConfigProvider> vmcpConfigProvider;
   ReservationRequests vmcpReservationRequests;
};

} // namespace Csi::Policies::VmOperations
