// The master's side of storage-failure reservations: requests from agents become placements of
// a reservation type, granted hosts are kept for 180 s, and every requester gets an answer.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/placement/EngineReservationSteps.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/kel/placement/VmcpVmReservationRepository.h"
#include "qor/csi/kel/policies/ReservationResults.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace Csi::Vmcp {

// How answers leave the master.
struct ReservationEnvironment {
   // This host's id in the cluster.
   std::function<std::string()> clusterHostId;
   // Hands a result for this host to the local storage-failure policy.
   std::function<void(const Pelion::Ref<Csi::VmReservationResult>&)> deliverLocally;
   // Sends message bytes to a connected slave; false when the host is no longer a slave. A
   // failed send throws Pelion::Exception.
   std::function<bool(const std::string&, const std::string&)> sendToSlave;
};

class VmcpVmReservationManagerImpl : public Pelion::ObjectImpl,
                                     public Csi::Placement::ReservationHandler,
                                     public Csi::Placement::EngineReservationSteps {
public:
   // VM key -> (reserved host, type).
   VmcpVmReservationManagerImpl(Csi::Placement::PlacementManagerImpl& placement,
                                Csi::Placement::PlacementInventory& inventory,
                                ReservationEnvironment environment);

   void GetReservations(ReservationMap& out) override;
   bool CancelVmReservation(const std::string& vm);

   // The change records' handlers; all but the cluster state act only on the master.
   void HandleReservationRequest(const std::map<std::string, int32_t>& vms,
                                 const std::string& requestingHost, uint64_t issueTime);
   // removed / unprotected / poweredOn: what the VM change reports.
   void HandleVmChange(const std::string& vm, bool removed, bool unprotected, bool poweredOn);
   void HandleHostChange(const std::string& host, bool live, bool removed);
   void HandleClusterState(int32_t state);
   void Dump(Pelion::Writer& writer);

   void ProcessRecommendation(const std::string& vm, const std::string& host,
                              const std::string& typeName,
                              Csi::ReservationResults& results) override;
   void HandleNotPlacedVms(const std::string& vm, int32_t type, const Ostra::MethodFault* fault,
                           bool partitioned, std::set<std::string>& keysToRemove,
                           Csi::ReservationResults& results) override;
   void SendReservationResult(const Csi::ReservationResults& results) override;

   void CheckReservationRequests(const Batch& batch,
                                 Csi::Placement::NotPlacedList& notPlaced) override;
   void CancelReservationWithRequests(const Batch& batch, std::set<std::string>& keys) override;
   bool ProcessFtReserveFailover(const std::unordered_map<std::string, std::string>& vmTypes,
                                 const Csi::Placement::PlacementVm& primary,
                                 Csi::Placement::NotPlacedList& notPlaced,
                                 Csi::Placement::PlacementVm& secondary) override;
   void ResolveDuplicateVmNameForReservation(const std::string& typeName, const Lodar::DrmVm& vm,
                                             Lodar::DrmDomainConfig& domain) override;

private:
   ~VmcpVmReservationManagerImpl() override;
   void ReservationRequestCallback();
   void CheckExpiredReservations();
   // Arms the next check after `delayUs`; under lock. Its deadline, the delay and one recheck
   // interval more, covers a check that never ran: it runs then.
   void ScheduleExpiryCheck(uint64_t delayUs);
   bool CheckOneReservationRequest(const std::string& vm, const std::string& typeName,
                                   Pelion::Ref<Ostra::MethodFault>& fault);
   static void AddResult(Csi::ReservationResults& results, const std::string& host,
                         const std::string& vm, int32_t result, uint64_t issueTime);

   Csi::Placement::PlacementManagerImpl& placement;
   Csi::Placement::PlacementInventory& inventory;
   const ReservationEnvironment environment;
   // Under lock.
   std::map<std::string, int32_t> pendingRequests;
   Pelion::Ref<QorScheduledSingleCallback> requestCallback;
   bool isMaster = false;
   const Pelion::Ref<QorMutex> lock;
   const Pelion::Ref<VmcpVmReservationRepository> repository;
   // The expiry check chain, armed by the first reservation and kept while any is left.
   Csi::UnderWay expiryCheckScheduled{"expiry check of VM reservations"};
};

} // namespace Csi::Vmcp
