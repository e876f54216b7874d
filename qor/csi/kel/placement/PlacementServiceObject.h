// The agent API's placement service on the master, "kelPlacementManager": outside engines may
// register, but placement always runs on the local engine.
#pragma once

#include "gen/csi/PlacementService.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"
#include "qor/csi/kel/service/KelManagedObject.h"

namespace Csi::Placement {

class PlacementServiceObject : public virtual Csi::PlacementService, public KelManagedObject {
public:
   explicit PlacementServiceObject(Pelion::Ref<PlacementManagerImpl> manager);

   // The stub's id: the number of engines registered before.
   void RegisterRemotePlacementEngine(Csi::PlacementEngineSpec* spec, int& returned) override;
   void UpdatePlacementEngineStatus(const int& engineId,
                                    Csi::PlacementEngineStatus* status) override;
   // Never a request: no outside engine is given work.
   void GetPlacementRequest(const int& engineId,
                            Pelion::Ref<Csi::PlacementRequest>& returned) override;
   // Always false; the update is not processed.
   void UpdatePlacementRequestStatus(const int& requestId, Csi::PlacementUpdate* update,
                                     bool& returned) override;

private:
   const Pelion::Ref<PlacementManagerImpl> manager;
};

// The start step: makes the placement manager and its reservation manager, initialises them,
// replaces the process-wide ones (releasing earlier ones) and registers the service object.
// Always true.
bool InitPlacementManager(PlacementInventory& inventory, PlacementManagerEnvironment environment,
                          Csi::Vmcp::ReservationEnvironment reservationEnvironment);
// Null before InitPlacementManager.
PlacementManagerImpl* GetPlacementManager();
Csi::Vmcp::VmcpVmReservationManagerImpl* GetVmcpVmReservationManager();

} // namespace Csi::Placement
