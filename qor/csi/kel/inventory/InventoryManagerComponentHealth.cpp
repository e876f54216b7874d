// Whether a host reaches the storage a VM lives on, from the inventory alone.
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

// Decides from cached datastore records whether a host can reach what a VM needs, without asking
// the host agent. An unknown host fails, and a host that is not live passes without further
// checks. For a live host, the VM's home datastore and the datastores it has in use are checked
// against accessibleHosts, and the first one missing or out of reach gives false. The caller holds
// inventoryLock, or uses the variant without the suffix, which takes it.
bool InventoryManagerImpl::IsHostComponentHealthyForVmLocked(const std::string& hostId,
                                                             const std::string& vmId) {
   const char kTag[] = "[InventoryManagerImpl::IsHostComponentHealthyForVmLocked]";
   const Host* host = FindHostLocked(hostId);
   if (host == nullptr) {
      InvtLog(Pelion::Service::kLogWarning, "%1 Host (%2) doesn't exist. Return false.", kTag,
              hostId);
      return false;
   }
   // A host that is not live is not judged here.
   if (host->state != kSlaveLive) {
      return true;
   }
   // Looked up only for a live host, so an unknown VM still gives true on a host in another state.
   const Vm* vm = FindVmLocked(vmId);
   if (vm == nullptr) {
      InvtLog(Pelion::Service::kLogWarning, "%1 VM (%2) doesn't exist. Return false.", kTag, vmId);
      return false;
   }
   const std::shared_ptr<const DatastoresInUseMap> inUse = vm->datastoresInUse;
   const bool noneInUse = !inUse || inUse->empty();
   const bool swapOnlyCheck = QorConfig::GetBool(true, "kel.enableSwapOnlyCheck");
   // With the swap-only check on, the home datastore must be reachable in each case, because the
   // loop below may skip entries. With it off, home is tested only when no datastores are recorded
   // as in use.
   if (swapOnlyCheck || noneInUse) {
      const std::string home = Csi::GetDatastorePath(vmId);
      const Datastore* datastore = FindDatastoreLocked(home);
      if (datastore == nullptr || datastore->accessibleHosts.count(hostId) == 0) {
         InvtLog(Pelion::Service::kLogVerbose,
                 "%1 Host %2 cannot access VM's home datastore: %3 %4 ", kTag, hostId, home,
                 datastore == nullptr ? "as the datastore isn't in inventory." : "");
         return false;
      }
      // This return also guards the loop below, which dereferences inUse and would fail on a null
      // pointer.
      if (noneInUse) {
         return true;
      }
   }
   for (const auto& [key, swapOnly] : *inUse) {
      // A datastore used only for swap does not count against the host. If a VM has A in normal
      // use and B for swap only, losing B still gives true and losing A gives false.
      if (swapOnlyCheck && swapOnly) {
         continue;
      }
      const std::string moId = key ? key->GetText() : std::string();
      // The in-use map names datastores by moId and not by path, hence the second index. An id the
      // inventory does not know counts as unreachable.
      const auto found = datastoresByMoId.find(moId);
      if (found == datastoresByMoId.end() || !found->second) {
         InvtLog(Pelion::Service::kLogVerbose,
                 "%1 Can't find datastore with moId %2 on host %3 for VM %4.", kTag, moId, hostId,
                 vmId);
         return false;
      }
      if (found->second->accessibleHosts.count(hostId) == 0) {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Datastore %2 inaccessible for host %3.", kTag,
                 found->second->path, hostId);
         return false;
      }
   }
   return true;
}

// For callers that do not hold inventoryLock yet.
bool InventoryManagerImpl::IsHostComponentHealthyForVm(const std::string& hostId,
                                                       const std::string& vmId) {
   QorLocker hold(*inventoryLock);
   return IsHostComponentHealthyForVmLocked(hostId, vmId);
}

} // namespace Csi::Inventory
