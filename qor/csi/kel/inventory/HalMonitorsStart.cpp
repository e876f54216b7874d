// The host-agent monitors' making and their registration with the adapter's proxies.
#include "qor/csi/kel/inventory/HalMonitorsStart.h"

#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/inventory/HalMonitorReaders.h"
#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/kel/inventory/HalVmReader.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/service/KelProcessFlags.h"

namespace Csi::Inventory {
namespace {

// The manager is made before the monitors and never destroyed.
InventoryManagerImpl* CurrentInventoryImpl() {
   return static_cast<InventoryManagerImpl*>(GetInventoryManager());
}

} // namespace

HalMonitorPosters InventoryPosters() {
   HalMonitorPosters posters;
   posters.datastores = [](const Csi::HalDsMonitor::Changes& changes) {
      if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
         manager->PostDsChanges(changes);
      }
   };
   posters.host = [](const Pelion::Ref<Csi::Notifications::HostStateChange>& change) {
      if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
         manager->PostHostChanges({change});
      }
   };
   posters.vms.postStateChanges = [](const Csi::HalVmMonitor::StateChanges& changes) {
      if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
         manager->PostVmChanges(changes);
      }
   };
   posters.vms.postHeartbeatChanges = [](const Csi::HalVmMonitor::HeartbeatChanges& changes) {
      if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
         manager->PostVmHeartbeatChanges(changes);
      }
   };
   posters.vms.postAppChanges = [](const Csi::HalVmMonitor::AppChanges& changes) {
      if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
         manager->PostVmAppStateChanges(changes);
      }
   };
   posters.vms.postInterrupt =
       [](const Pelion::Ref<Csi::Notifications::ExecutionInterrupt>& interrupt) {
          if (InventoryManagerImpl* manager = CurrentInventoryImpl()) {
             manager->PostExecutionInterrupt(interrupt);
          }
       };
   posters.vms.getVm = [](const std::string& path, Pelion::Ref<Vm>& out) {
      InventoryManagerImpl* manager = CurrentInventoryImpl();
      return manager != nullptr && manager->GetVm(path, out);
   };
   return posters;
}

void StartHalMonitors(HalMonitorPosters posters) {
   static HalDatastoreReader* const datastoreReader = new HalDatastoreReader();
   static HalHostValues* const hostValues = new HalHostValues();
   static HalVmReader* const vmReader = new HalVmReader();
   Pelion::Ref<Csi::HalDsMonitor> datastores(new Csi::HalDsMonitor(
       datastoreReader, std::move(posters.datastores), Csi::IsQueltSimulator()));
   Pelion::Ref<Csi::HalHostMonitor> host(
       new Csi::HalHostMonitor(hostValues, std::move(posters.host), kLocalHostId));
   Pelion::Ref<Csi::HalVmMonitor> vms(
       new Csi::HalVmMonitor(vmReader, datastores.Get(), std::move(posters.vms)));
   Csi::HalDsMonitor::SetInstance(datastores.Get());
   Csi::HalVmMonitor::SetInstance(vms.Get());
   Csi::HalHostMonitor::SetInstance(host.Get());
   HalDatastore::SetMonitor(datastores);
   HalHost::SetMonitor(host);
   HalResourcePool::SetMonitor(host);
   HalVm::SetMonitor(vms);
}

} // namespace Csi::Inventory
