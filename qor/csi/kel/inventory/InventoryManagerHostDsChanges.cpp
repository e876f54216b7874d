// The update queue's steps for host and datastore change records.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"
#include "qor/csi/kel/inventory/SendToMaster.h"

namespace Csi::Inventory {
namespace {

using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::VmStateChange;

} // namespace

// Records for each VM the host-to-VM map lists for `hostId`, applied; those that changed
// something are kept.
void InventoryManagerImpl::ApplyToHostVmsLocked(const std::string& hostId,
                                                const std::function<void(VmStateChange&)>& mark,
                                                VmChanges& kept) {
   const auto onHost = hostVms.find(hostId);
   if (onHost == hostVms.end()) {
      return;
   }
   // The ids are copied out first because applying a record can change the very set being walked,
   // as when a VM is removed from the host, and that would invalidate the iterator.
   std::vector<std::string> ids;
   for (const Pelion::Ref<Vm>& vm : onHost->second) {
      ids.push_back(vm->id);
   }
   for (const std::string& id : ids) {
      Pelion::Ref<VmStateChange> change(new VmStateChange(id));
      change->host = hostId;
      mark(*change);
      if (change->SaveToInventory()) {
         kept.push_back(change);
      }
   }
}

// Applies the batch in order under the inventory lock and collects the records that changed
// something. Listeners are told after the lock is released, first of the hosts and then of the VMs
// affected.
void InventoryManagerImpl::ProcessHostChanges(const HostChanges& changes) {
   const char kTag[] = "[InventoryManagerImpl::ProcessHostChanges]";
   std::string clusterHostId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(clusterHostId);
   }
   HostChanges keptHosts;
   VmChanges keptVms;
   {
      QorLocker hold(*inventoryLock);
      for (const Pelion::Ref<HostStateChange>& change : changes) {
         // The model files this host under kLocalHostId, so the cluster's id for it is translated
         // before the maps are searched. Without a cluster id no translation takes place. The
         // record keeps its own id.
         const std::string hostId = !clusterHostId.empty() && change->hostId == clusterHostId
                                        ? std::string(kLocalHostId)
                                        : change->hostId;
         if (change->removed) {
            const auto onHost = hostVms.find(hostId);
            const uint64_t count = onHost == hostVms.end() ? 0 : onHost->second.size();
            InvtLog(Pelion::Service::kLogVerbose, "%1 Get %2 vms on removed host %3", kTag, count,
                    hostId);
            // Done before the host's own record is applied below, while the map still lists the
            // host's VMs.
            ApplyToHostVmsLocked(
                hostId, [](VmStateChange& vm) { vm.removed = Csi::kFlagTrue; }, keptVms);
         } else if (change->state.IsSet()) {
            const int32_t state = change->state.GetValue();
            // Live and dead both reset the power state of the host's VMs to unknown. Unreachable
            // drops its datastores instead, and partitioned or isolated touches neither.
            if (state == kSlaveLive || state == kSlaveDead) {
               ApplyToHostVmsLocked(
                   hostId, [](VmStateChange& vm) { vm.pwrState = int32_t(kPowerUnknown); },
                   keptVms);
            } else if (state == kSlaveUnreachable) {
               const auto mounted = hostDatastores.find(hostId);
               if (mounted != hostDatastores.end()) {
                  // Copied for the same reason as the VM ids: the removal works on the
                  // associations being walked.
                  std::set<std::string> paths;
                  for (const Pelion::Ref<Datastore>& datastore : mounted->second) {
                     paths.insert(datastore->path);
                  }
                  RemoveDatastoresLocked(paths, hostId);
               }
            }
         }
         if (change->SaveToInventory()) {
            keptHosts.push_back(change);
            // A slave forwards the host record alone; the VM records derived from it go just to
            // local listeners.
            if (IsSlave()) {
               SendToMaster(*change);
            }
         }
      }
   }
   if (!keptHosts.empty()) {
      NotifyChanges(keptHosts);
   }
   if (!keptVms.empty()) {
      NotifyChanges(keptVms);
   }
}

// Records that change nothing are logged and dropped, reaching neither the master nor the
// listeners. An empty batch notifies nobody.
void InventoryManagerImpl::ProcessDsChanges(const DsChanges& changes) {
   DsChanges kept;
   {
      QorLocker hold(*inventoryLock);
      for (const Pelion::Ref<DsStateChange>& change : changes) {
         if (change->SaveToInventory()) {
            kept.push_back(change);
            // Sent while the lock is held, so the master is sent the records in the order they
            // were applied here.
            if (IsSlave()) {
               SendToMaster(*change);
            }
         } else {
            InvtLog(Pelion::Service::kLogInfo, "%1 DsStateChange (%2) with type (%3) is supressed.",
                    "[InventoryManagerImpl::ProcessDsChanges]", change->path, change->changeType);
         }
      }
   }
   if (!kept.empty()) {
      NotifyChanges(kept);
   }
}

} // namespace Csi::Inventory
