// Which hosts each VM is known on: the VM map, the VMs' host lists and the host-to-VM map kept
// in step, with the inventory lock held.
#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {
namespace {

const char kAddVm[] = "[InventoryManagerImpl::AddVmLocked]";
const char kRemoveVm[] = "[InventoryManagerImpl::RemoveVmLocked]";
const char kPartitionedVms[] = "[InventoryManagerImpl::ProcessPartitionedVms]";

} // namespace

void InventoryManagerImpl::AddVmLocked(const Pelion::Ref<Vm>& vm, const std::string& hostId,
                                       const std::string& moId) {
   const std::string id = vm->id;
   if (id.empty()) {
      return;
   }
   if (hostId.empty()) {
      if (vms.count(id) == 0) {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Adding vm %2 (no host association)", kAddVm, id);
         vms[id] = vm;
      }
      return;
   }
   const auto known = vm->hosts.find(hostId);
   if (known != vm->hosts.end()) {
      known->second = moId;
      return;
   }
   InvtLog(Pelion::Service::kLogInfo, "%1 Adding vm %2 to host %3 (moId on host=%4)", kAddVm, id,
           hostId, moId);
   vm->hosts[hostId] = moId;
   hostVms[hostId].insert(vm);
   vms[id] = vm;
   const std::map<std::string, std::string> others = vm->hosts;
   for (const auto& [other, otherMoId] : others) {
      if (other == hostId) {
         continue;
      }
      const Host* host = FindHostLocked(other);
      if (host == nullptr) {
         // A slave's VM records may come before its host record, or after its host left:
         // the association is dropped instead of trusting a peer's order.
         InvtLog(Pelion::Service::kLogError, "%1 Could not find host %2 ", kAddVm, other);
         vm->hosts.erase(other);
         const auto onHost = hostVms.find(other);
         if (onHost != hostVms.end()) {
            onHost->second.erase(vm);
            if (onHost->second.empty()) {
               hostVms.erase(onHost);
            }
         }
         continue;
      }
      if (host->state == kSlaveUnreachable || host->state == kSlaveDead) {
         RemoveVmLocked(id, other, false);
      }
   }
}

bool InventoryManagerImpl::RemoveVmLocked(const std::string& vmId, const std::string& hostId,
                                          bool drop) {
   const auto stored = vms.find(vmId);
   if (stored == vms.end()) {
      return true;
   }
   const Pelion::Ref<Vm> vm = stored->second;
   if (!hostId.empty()) {
      const auto onHost = hostVms.find(hostId);
      if (onHost == hostVms.end()) {
         InvtLog(Pelion::Service::kLogVerbose,
                 "%1 host %2 not in inventory, so no need to remove %3 from it", kRemoveVm, hostId,
                 vmId);
         return false;
      }
      onHost->second.erase(vm);
      if (vm->hosts.erase(hostId) != 1) {
         return false;
      }
      const char* protection = vm->actualProtected ? "protected" : "not protected";
      if (hostId == kLocalHostId) {
         InvtLog(Pelion::Service::kLogInfo, "%1 vm %2 (%3) removed from local host; on %4 hosts",
                 kRemoveVm, vmId, protection, uint64_t(vm->hosts.size()));
         vm->localKovdMoId.clear();
         vm->localPowerState.Reset();
         vm->connectionState.Reset();
         vm->toolsStatus = 0;
         vm->guestHB = 0;
         vm->appHB = 0;
         vm->appState = 0;
      } else {
         InvtLog(Pelion::Service::kLogInfo, "%1 vm %2 (%3) removed from host %4; on %5 hosts",
                 kRemoveVm, vmId, protection, hostId, uint64_t(vm->hosts.size()));
      }
   }
   if (vm->hosts.empty()) {
      if (!drop && vm->desireProtected) {
         InvtLog(Pelion::Service::kLogVerbose,
                 "%1 marking protected vm %2 as in unknown power state", kRemoveVm, vmId);
         vm->powerState = kPowerUnknown;
         return true;
      }
      if (!drop) {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Unprotected vm %2 gone from the cluster",
                 kRemoveVm, vmId);
      }
      vms.erase(vmId);
      return true;
   }
   if (vm->hosts.size() == 1 && vm->hosts.begin()->first == kLocalHostId) {
      const int32_t local =
          vm->localPowerState.IsSet() ? vm->localPowerState.GetValue() : int32_t(kPowerUnknown);
      InvtLog(Pelion::Service::kLogVerbose,
              "%1 vm %2 still on local host. Updating power state from %3 to %4", kRemoveVm, vmId,
              PowerStateText(vm->powerState), PowerStateText(local));
      vm->powerState = local;
   }
   return false;
}

void InventoryManagerImpl::ProcessPartitionedVms(const std::string& hostId,
                                                 const std::vector<std::string>& poweredOn,
                                                 VmChanges& out) {
   VmSet left;
   const auto onHost = hostVms.find(hostId);
   if (onHost != hostVms.end()) {
      left = onHost->second;
   }
   uint64_t matched = 0;
   uint64_t failed = 0;
   for (const std::string& id : poweredOn) {
      const auto stored = vms.find(id);
      if (stored != vms.end() && stored->second->hosts.count(hostId) != 0) {
         if (!left.empty()) {
            if (left.erase(stored->second) != 0) {
               ++matched;
            } else {
               InvtLog(Pelion::Service::kLogError,
                       "%1 VM %2 missing from host %3 set in the inventory", kPartitionedVms, id,
                       hostId);
            }
         }
         continue;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 Inventory update for VM %2 (registered host = %3)",
              kPartitionedVms, id, hostId);
      Pelion::Ref<Csi::Notifications::VmStateChange> change(
          new Csi::Notifications::VmStateChange(id));
      change->host = hostId;
      change->pwrState = int32_t(kPoweredOn);
      out.push_back(change);
   }
   for (const Pelion::Ref<Vm>& vm : left) {
      if (vm->powerState != kPoweredOn) {
         continue;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 VM %2 may have failed", kPartitionedVms, vm->id);
      Pelion::Ref<Csi::Notifications::VmStateChange> change(
          new Csi::Notifications::VmStateChange(vm->id));
      change->host = hostId;
      change->pwrState = int32_t(kPowerUnknown);
      out.push_back(change);
      ++failed;
   }
   if (matched > 0 || failed > 0) {
      InvtLog(Pelion::Service::kLogVerbose,
              "%1 host %2 has %3 powered on VMs and %4 may have failed", kPartitionedVms, hostId,
              matched, failed);
   }
}

} // namespace Csi::Inventory
