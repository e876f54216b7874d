// The steps of a placement batch that belong to the storage-failure reservations.
#pragma once

#include "gen/csi/PlacementRequest.h"
#include "qor/csi/kel/placement/PlacementFaults.h"
#include "qor/csi/kel/placement/PlacementInventoryRecords.h"
#include "qor/lodar/algo/drmDomainConfig.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace Csi::Placement {

// Called from the engine's work item; the implementation guards its own state.
class EngineReservationSteps {
public:
   using Batch = std::list<Pelion::Ref<Csi::PlacementRequest>>;
   // VM key -> (reserved host, type).
   using ReservationMap = std::unordered_map<std::string, std::pair<std::string, int32_t>>;

   // Removes the invalid reservation entries from their requests and reports them.
   virtual void CheckReservationRequests(const Batch& batch, NotPlacedList& notPlaced) = 0;
   // Ends the reservations the batch's requests supersede; `keys` gets the VMs whose
   // reservation did not fit their new request.
   virtual void CancelReservationWithRequests(const Batch& batch, std::set<std::string>& keys) = 0;
   virtual void GetReservations(ReservationMap& out) = 0;
   // The secondary of an FT primary whose failover is reserved; false when it cannot be.
   virtual bool
   ProcessFtReserveFailover(const std::unordered_map<std::string, std::string>& vmTypes,
                            const PlacementVm& primary, NotPlacedList& notPlaced,
                            PlacementVm& secondary) = 0;
   // The running entity of the same name steps aside under "<name>-<n>".
   virtual void ResolveDuplicateVmNameForReservation(const std::string& typeName,
                                                     const Lodar::DrmVm& vm,
                                                     Lodar::DrmDomainConfig& domain) = 0;

protected:
   ~EngineReservationSteps() = default;
};

} // namespace Csi::Placement
