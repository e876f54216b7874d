// The start step of the placement manager, and the policies' way to it.
#include "qor/csi/kel/placement/PlacementManagerStart.h"

#include "gen/csi/HostInfo.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/placement/InventoryPlacementSource.h"
#include "qor/csi/kel/placement/PlacementEnvironment.h"
#include "qor/csi/kel/placement/PlacementEvents.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementManagerListeners.h"
#include "qor/csi/kel/placement/PlacementServiceObject.h"
#include "qor/csi/kel/placement/VmcpVmReservationListeners.h"
#include "qor/csi/kel/policies/MetroHAManager.h"
#include "qor/csi/kel/policies/PlacementAccess.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Csi::Placement {
namespace {

// Builds the placement manager and connects it to the rest of the agent. CreatePlacementManager
// requires the inventory manager, fills the callback environments, initialises the manager, swaps
// in fresh listeners and finally gives the policies this adapter, which forwards their add and
// cancel calls. It may run more than once: the earlier listeners are then taken off their lists,
// while the inventory sources are kept. startLock guards the shared source list and the two
// listener references, and is held just long enough to change them.
class PoliciesPlacementAccess : public Csi::Policies::PlacementAccess {
public:
   explicit PoliciesPlacementAccess(Pelion::Ref<PlacementManagerImpl> manager)
       : manager(std::move(manager)) {}
   void AddVmToPlace(const VmTypeMap& vms) override { manager->AddVmToPlace(vms); }
   void CancelVmPlacement(const VmTypeMap& vms) override { manager->CancelVmPlacement(vms); }

private:
   const Pelion::Ref<PlacementManagerImpl> manager;
};

// Each manager reads through its own source (under startLock); they stay for the process, as a
// replaced manager's work may still run (only tests make a second one).
std::vector<std::unique_ptr<InventoryPlacementSource>>& StartSources() {
   // Holding the sources by pointer keeps each one at a fixed address when the vector grows, so
   // the raw pointer taken in CreatePlacementManager stays valid after startLock is released. The
   // function takes no lock itself; callers must hold it.
   static std::vector<std::unique_ptr<InventoryPlacementSource>> sources;
   return sources;
}
std::mutex startLock;
// The listeners of the current managers; a replaced manager's leave their lists.
Pelion::Ref<PlacementManagerListeners> startListeners;
Pelion::Ref<Csi::Vmcp::VmcpVmReservationListeners> startReservationListeners;

// Looks the cluster manager up on each call instead of capturing it, so the callback can be
// installed before that manager exists. Until then the id is empty.
std::string StartClusterHostId() {
   std::string id;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(id);
   }
   return id;
}

// Only the success of the lookup matters; `info` is there because the call needs somewhere to
// write. Without a cluster manager no host is known.
bool StartIsClusterHost(const std::string& host) {
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   Pelion::Ref<Csi::HostInfo> info;
   return cluster && cluster->GetHostInfo(host, info);
}

} // namespace

bool CreatePlacementManager() {
   const Pelion::Ref<Csi::Inventory::InventoryManager> inventory(
       Csi::Inventory::GetInventoryManager());
   if (!inventory) {
      LogAt(kLogError, "[%1] The inventory manager is not made yet", "CreatePlacementManager");
      return false;
   }
   InventoryPlacementSource* source = nullptr;
   {
      std::lock_guard<std::mutex> hold(startLock);
      StartSources().push_back(std::make_unique<InventoryPlacementSource>(inventory));
      source = StartSources().back().get();
   }
   PlacementManagerEnvironment environment;
   environment.clusterHostId = StartClusterHostId;
   environment.isClusterHost = StartIsClusterHost;
   // The lambda holds its own reference to the inventory manager, which therefore lives at least
   // as long as this callback.
   environment.isOnKessaDatastore = [inventory](const std::string& vm) {
      return inventory->IsKessaDatastore(Csi::GetDatastorePath(vm));
   };
   SetPlacementEventCallbacks(environment);
   SetPlacementAgentCallbacks(environment);
   Csi::Vmcp::ReservationEnvironment reservations;
   reservations.clusterHostId = StartClusterHostId;
   SetReservationAgentCallbacks(reservations);
   // Both environments are moved away here, so every callback must be set before this point. On
   // failure the function returns before touching the listeners or the policies' access, and those
   // of an earlier call stay in place.
   if (!InitPlacementManager(*source, std::move(environment), std::move(reservations))) {
      return false;
   }
   Pelion::Ref<PlacementManagerImpl> manager(GetPlacementManager());
   Pelion::Ref<PlacementManagerListeners> fresh(new PlacementManagerListeners(manager));
   Pelion::Ref<Csi::Vmcp::VmcpVmReservationListeners> freshReservations(
       new Csi::Vmcp::VmcpVmReservationListeners(GetVmcpVmReservationManager()));
   Pelion::Ref<PlacementManagerListeners> replaced;
   Pelion::Ref<Csi::Vmcp::VmcpVmReservationListeners> replacedReservations;
   {
      // Only the references are swapped under the lock. Leave and Join run afterwards, so
      // startLock is never held while the notification lists are being changed.
      std::lock_guard<std::mutex> hold(startLock);
      replaced = startListeners;
      startListeners = fresh;
      replacedReservations = startReservationListeners;
      startReservationListeners = freshReservations;
   }
   // The old listeners leave before the new ones join, so this call does not put both on the lists
   // at once and have a change handled by two managers. On the first call there is nothing to
   // replace.
   if (replaced) {
      replaced->Leave();
   }
   if (replacedReservations) {
      replacedReservations->Leave();
   }
   fresh->Join();
   freshReservations->Join();
   // The data source is declared as a PlacementDataSource; MetroHA is initialised only if the
   // object also implements PlacementSetSource, and is otherwise skipped.
   if (auto* setSource =
           dynamic_cast<Csi::MetroHA::PlacementSetSource*>(manager->GetDataSource().Get())) {
      Csi::MetroHA::Init(*setSource);
   }
   // Comes last, so the policies reach the new manager only once its listeners have joined. The
   // adapter's reference keeps the manager alive for as long as the adapter is held.
   Csi::Policies::SetPlacementAccess(std::make_shared<PoliciesPlacementAccess>(manager));
   return true;
}

} // namespace Csi::Placement
