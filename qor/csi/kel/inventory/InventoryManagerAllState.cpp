// The local host's part of the model as change records, for a change of role.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/VmStateSnapshot.h"

namespace Csi::Inventory {

// Turns the model into change records that can be used after the lock is released. VMs and
// datastores come from the local host's entries alone, while a host record is made for each host
// in the model, so a caller that wants only the local one must shrink the model first, as
// ProcessClusterChange does off the master role. Records are appended to the three lists, which
// are not cleared here. The method takes no lock itself: its callers hold inventoryLock.
void InventoryManagerImpl::GetAllState(VmChanges& vmOut, DsChanges& dsOut, HostChanges& hostOut) {
   const auto localVms = hostVms.find(kLocalHostId);
   if (localVms != hostVms.end()) {
      for (const Pelion::Ref<Vm>& vm : localVms->second) {
         // Only a VM whose connection state is set and nonzero has to pass the check below. One
         // with state 2 is still reported if it is powered on and has numCpu, but skipped if
         // either is missing. An unset power state counts as not powered on.
         if (vm->connectionState.IsSet() && vm->connectionState.GetValue() != 0) {
            const bool poweredOn =
                vm->localPowerState.IsSet() && vm->localPowerState.GetValue() == kPoweredOn;
            if (!poweredOn || !vm->numCpu.IsSet()) {
               InvtLog(
                   Pelion::Service::kLogVerbose,
                   "[InventoryManagerImpl::GetAllState] skipping VM %1 since it is invalid and %2",
                   vm->id,
                   !poweredOn ? "is not powered on" : "the cached numCpu property is invalid");
               continue;
            }
         }
         vmOut.push_back(VmStateSnapshot(*vm));
      }
   }
   const auto localDatastores = hostDatastores.find(kLocalHostId);
   if (localDatastores != hostDatastores.end()) {
      for (const Pelion::Ref<Datastore>& datastore : localDatastores->second) {
         Pelion::Ref<Csi::Notifications::DsStateChange> change(
             new Csi::Notifications::DsStateChange(datastore->path, Csi::Notifications::Added,
                                                   datastore->type, datastore->headPartitionPath));
         change->kovdMoId = datastore->kovdMoId;
         // Being listed under the local host does not imply access: the flag is true only if the
         // host is also in accessibleHosts.
         change->accessible = Csi::ToFlag(datastore->accessibleHosts.count(kLocalHostId) != 0);
         dsOut.push_back(change);
      }
   }
   for (const auto& [id, host] : hosts) {
      Pelion::Ref<Csi::Notifications::HostStateChange> change(
          new Csi::Notifications::HostStateChange(id));
      change->state = host->state;
      change->reservedMem = host->reservedMem;
      change->reservedCpu = host->reservedCpu;
      change->unreservedMem = host->unreservedMem;
      change->unreservedCpu = host->unreservedCpu;
      change->inMaintenanceMode = Csi::ToFlag(host->inMaintenanceMode);
      change->physicalNicInfoMap = host->physicalNicInfoMap;
      change->dvsSwitchInfoMap = host->dvsSwitchInfoMap;
      change->ploxaNetworkInfoMap = host->ploxaNetworkInfoMap;
      change->version = host->version;
      // An unset limit is not copied, so the record's field keeps the value its constructor gave
      // it.
      if (host->maxVm.IsSet()) {
         change->maxVm = Csi::TriState<int32_t>::Of(host->maxVm.GetValue());
      }
      if (host->maxVCpu.IsSet()) {
         change->maxVCpu = Csi::TriState<int32_t>::Of(host->maxVCpu.GetValue());
      }
      change->GlintFreeCapacity = host->GlintFreeCapacity;
      hostOut.push_back(change);
   }
}

} // namespace Csi::Inventory
