// The front of the per-VM operation state machine: policies move a VM's state towards
// monitoring, placement, reset or termination, and a pending-work pass after each batch of
// policy work carries out what the states ask for.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Ref.h"
#include "pelion/main/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"
#include "qor/csi/kel/service/WorkQueue.h"

#include <cstdint>
#include <map>
#include <string>

namespace Csi::Policies::VmOperations {

class VmPendingWorkVisitor;

class VmOperationsManager : public Pelion::ObjectImpl {
public:
   explicit VmOperationsManager(Csi::WorkQueue* workQueue);

   // False only when the state refused the request.
   bool RequestMonitoring(const std::string& vmId, int64_t seconds);
   bool RequestHeartbeatMonitoring(const std::string& vmId, HeartbeatType type,
                                   HeartbeatValue value, bool guestKernelCrashed);
   bool RequestVmcpMonitoring(const std::string& vmId, ComponentType type, ComponentState state);
   bool RequestPlacement(const std::string& vmId, Csi::PlacementType type);
   bool RequestCancelPlacement(const std::string& vmId, Csi::PlacementType type);
   void RequestHeartbeatMonitoringForAny(HeartbeatType type, HeartbeatValue value,
                                         bool guestKernelCrashed);
   void RequestVmcpMonitoringForAny(ComponentType type, ComponentState state);
   void SetVmMonitoringConfigProvider(const Pelion::Ref<VmMonitoringConfigProvider>& provider);
   void SetVmcpConfigProvider(const Pelion::Ref<VmcpConfigProvider>& provider);

   // Evaluates every state, collects their work and carries it out; a failing step leaves
   // the later ones running.
   void PerformPendingOperations();

   virtual void Dump(Pelion::Writer& writer, int32_t indent);

protected:
   // Lets go of the rescan's function, which points back here.
   ~VmOperationsManager() override;

private:
   using Cancellations = std::multimap<std::string, Csi::PlacementType>;
   using Placements = std::map<std::string, int32_t>;

   void BuildPlacements(const VmPendingWorkVisitor& work, Placements& placements,
                        Cancellations& cancellations);
   void PerformCancellations(const Cancellations& cancellations);
   void PerformPlacements(const Placements& placements);
   void RequestRescan(int64_t seconds);

   const Pelion::Ref<QorScheduledSingleCallback> rescanCallback;
   const int64_t rescanInterval = 3;
   const Pelion::Ref<VmOpTable> vmOpTable;
   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<QorMutex> lock;
   Pelion::Ref<VmMonitoringConfigProvider> vmMonitoringConfigProvider;
   Pelion::Ref<VmcpConfigProvider> vmcpConfigProvider;
};

} // namespace Csi::Policies::VmOperations
