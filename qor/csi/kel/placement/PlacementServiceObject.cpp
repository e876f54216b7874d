// The placement service object and the placement manager's start step.
#include "qor/csi/kel/placement/PlacementServiceObject.h"

#include "qor/common/ManagedObjectMapper.h"
#include "qor/csi/kel/placement/PlacementLogger.h"

namespace Csi::Placement {
namespace {

// Owns the process's placement manager, its reservation manager and the service object that makes
// the placement manager reachable by remote callers. InitPlacementManager builds and connects all
// three, retires any earlier set and registers the new service; the service's methods then only
// forward to the manager and pass its results out through their last parameter.
constexpr const char* kPlacementServiceId = "kelPlacementManager";
// Its object lock guards nothing of its own.
constexpr int32_t kServiceLockRank = 0;

// Null until InitPlacementManager has run, so the getters below can return null before that.
Pelion::Ref<PlacementManagerImpl> placementManager;
Pelion::Ref<PlacementServiceObject> placementService;
Pelion::Ref<Csi::Vmcp::VmcpVmReservationManagerImpl> reservationManager;

} // namespace

// The service methods use manager without a null test, so it must be given a valid one. In the
// initialiser, the inner name is the parameter, which is moved into the member of the same name.
PlacementServiceObject::PlacementServiceObject(Pelion::Ref<PlacementManagerImpl> manager)
    : Ostra::PropertyProviderMixin(kPlacementServiceId),
      KelManagedObject(kPlacementServiceId, kServiceLockRank), manager(std::move(manager)) {}

void PlacementServiceObject::RegisterRemotePlacementEngine(Csi::PlacementEngineSpec* spec,
                                                           int& returned) {
   returned = manager->RegisterRemotePlacementEngine(spec);
}

void PlacementServiceObject::UpdatePlacementEngineStatus(const int& engineId,
                                                         Csi::PlacementEngineStatus* status) {
   manager->UpdatePlacementEngineStatus(engineId, status);
}

void PlacementServiceObject::GetPlacementRequest(const int& engineId,
                                                 Pelion::Ref<Csi::PlacementRequest>& returned) {
   manager->GetPlacementRequest(engineId, returned);
}

void PlacementServiceObject::UpdatePlacementRequestStatus(const int& requestId,
                                                          Csi::PlacementUpdate* update,
                                                          bool& returned) {
   returned = manager->UpdatePlacementRequestStatus(requestId, update);
}

// The two managers need each other: the reservation manager is constructed with the placement
// manager, then handed back through the two setters. Registration comes last, so remote calls
// reach only a fully connected manager.
bool InitPlacementManager(PlacementInventory& inventory, PlacementManagerEnvironment environment,
                          Csi::Vmcp::ReservationEnvironment reservationEnvironment) {
   GetPlacementLogger();
   GetVmcpLogger();
   Pelion::Ref<PlacementManagerImpl> made(
       new PlacementManagerImpl(inventory, nullptr, std::move(environment)));
   made->Init();
   Pelion::Ref<Csi::Vmcp::VmcpVmReservationManagerImpl> reservations(
       new Csi::Vmcp::VmcpVmReservationManagerImpl(*made, inventory,
                                                   std::move(reservationEnvironment)));
   made->SetReservationHandler(reservations.Get());
   made->SetEngineReservationSteps(reservations.Get());
   // The old service must leave the mapper before the new one is registered under the same id.
   if (placementService) {
      ManagedObjectMapper::Unregister(placementService.Get());
   }
   // Done while the old manager is still referenced here; the assignment below drops that
   // reference.
   if (placementManager) {
      placementManager->ReleaseEngines();
   }
   placementManager = made;
   reservationManager = reservations;
   placementService = new PlacementServiceObject(made);
   ManagedObjectMapper::Register(placementService.Get());
   return true;
}

// The caller gets a plain pointer without a reference of its own; a later InitPlacementManager
// drops the one held here.
PlacementManagerImpl* GetPlacementManager() {
   return placementManager.Get();
}

Csi::Vmcp::VmcpVmReservationManagerImpl* GetVmcpVmReservationManager() {
   return reservationManager.Get();
}

} // namespace Csi::Placement
