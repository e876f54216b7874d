// The update queue's steps for a change of role and for a partitioned host's power-on list.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/HaElectionEvents.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"
#include "qor/csi/kel/inventory/SendToMaster.h"

namespace Csi::Inventory {
namespace {

// Applies role changes and partitioned hosts' power-on lists to the model. Both steps follow one
// pattern: change the model and collect records under inventoryLock, then release it before
// sending to the master or notifying listeners. A role change may first cut the model down to the
// local host, then takes a snapshot through GetAllState. A power-on list passes only if its
// version is newer than the last one taken for that host.
std::string ClusterStateName(uint32_t state) {
   static const char* const kNames[] = {"Uninitialized", "Startup", "Slave", "Master",
                                        "IsolatedMaster"};
   // State 2 gives "Slave", while a value outside the table, such as 7, is printed as the number.
   return state < 5 ? kNames[state] : std::to_string(state);
}

} // namespace

// Off the master role the model holds the local host alone.
void InventoryManagerImpl::ShrinkToLocalHostLocked() {
   // The ids are gathered first, so that hosts is not changed while it is being walked.
   std::set<std::string> remote;
   for (const auto& entry : hosts) {
      if (entry.first != kLocalHostId) {
         remote.insert(entry.first);
      }
   }
   RemoveHostsLocked(remote);
   for (auto& entry : datastores) {
      entry.second->locked = false;
   }
   // Gathered for the same reason: the removal below erases from vms, which this loop is walking.
   std::vector<std::string> elsewhere;
   for (auto& [id, vm] : vms) {
      vm->actualProtected = false;
      vm->desireProtected = false;
      if (vm->hosts.count(kLocalHostId) == 0) {
         elsewhere.push_back(id);
      }
   }
   // Their remote hosts are gone with their associations, so nothing names them: removing
   // them from the local host would find no association to remove and keep them.
   for (const std::string& id : elsewhere) {
      // The record is looked up again because RemoveVmLocked may already have dropped it. The
      // direct erase applies only to a record that survived and still has no link to the local
      // host.
      if (!RemoveVmLocked(id, kLocalHostId, true) && FindVmLocked(id) != nullptr &&
          FindVmLocked(id)->hosts.count(kLocalHostId) == 0) {
         vms.erase(id);
      }
   }
}

void InventoryManagerImpl::ProcessClusterChange(uint32_t newState) {
   const char kTag[] = "[InventoryManagerImpl::ProcessClusterChange]";
   bool fullState = false;
   bool sendToMaster = true;
   VmChanges vmRecords;
   DsChanges dsRecords;
   HostChanges hostRecords;
   {
      QorLocker hold(*inventoryLock);
      const uint32_t oldState = clusterState.load();
      // A repeated state ends here, with no snapshot, no message to the master and no
      // notification.
      if (newState == oldState) {
         return;
      }
      InvtLog(Pelion::Service::kLogInfo, "%1 Cluster state changed to %2", kTag,
              ClusterStateName(newState));
      clusterState = newState;
      // The shrink comes before GetAllState, so the records a new slave sends to its master
      // describe the local host alone.
      if (newState != kClusterMaster) {
         ShrinkToLocalHostLocked();
      }
      // Leaving the uninitialized state for any other takes a snapshot, as does becoming slave or
      // master. Going from slave to startup, for instance, takes none, and then only the role
      // change is announced.
      if (oldState == kClusterUninitialized || newState == kClusterSlave ||
          newState == kClusterMaster) {
         GetAllState(vmRecords, dsRecords, hostRecords);
         fullState = true;
      }
      // Only the send is held back: local listeners still get the records collected so far.
      // ProcessHostAgentFullState sends a new snapshot to the master once the host agent's state
      // has loaded.
      if (newState == kClusterSlave && !localModelWhole) {
         InvtLog(Pelion::Service::kLogInfo,
                 "%1 The host agent's state is not loaded yet: the master gets it once it is",
                 kTag);
         sendToMaster = false;
      }
   }
   // From here on the lock is free, and the work uses only the records copied above.
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
   if (newState == kClusterSlave) {
      if (cluster) {
         cluster->GetMaster(master);
      }
      if (!master) {
         InvtLog(Pelion::Service::kLogError, "%1 There is no master", kTag);
      } else if (sendToMaster) {
         SendAllStateToMaster(master, dsRecords, vmRecords, hostRecords);
      }
   }
   using Csi::Notifications::ClusterStateChange;
   // Listeners hear of the new role before the state records that go with it.
   NotifyChanges(std::vector<Pelion::Ref<ClusterStateChange>>{new ClusterStateChange(newState)});
   // A master is set only when the cluster manager was found, so cluster needs no second null
   // check here.
   if (master) {
      Pelion::Ref<Csi::HostInfo> info;
      if (cluster->GetHostInfo(master->GetHostId(), info)) {
         Csi::Cluster::HaElectionEvents events;
         events.PostElectionEvent({"com.zembla.brl.HA.ConnectedToMaster", "info", "masterHostName",
                                   info->GetHostName()});
      } else {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Master host %2 not in hostlist", kTag,
                 master->GetHostId());
      }
   }
   // The host records are not passed on here: they were collected for the master.
   if (fullState) {
      NotifyChanges(dsRecords, true);
      NotifyChanges(vmRecords, true);
   }
}

void InventoryManagerImpl::ProcessPartitionedHostChange(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) {
   const char kTag[] = "[InventoryManagerImpl::ProcessPartitionedHostChange]";
   std::string clusterHostId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(clusterHostId);
   }
   // A list about this very host is refused, since its own state does not come from a partitioned
   // host's report.
   if (list->hostId == clusterHostId) {
      InvtLog(Pelion::Service::kLogError, "%1 called for master's host %2. Skipping update", kTag,
              list->hostId);
      return;
   }
   HostChanges keptHosts;
   VmChanges keptVms;
   {
      QorLocker hold(*inventoryLock);
      Host* host = FindHostLocked(list->hostId);
      if (host == nullptr) {
         InvtLog(Pelion::Service::kLogError,
                 "%1 host %2 should be in the inventory. Skipping update", kTag, list->hostId);
         return;
      }
      // With version 7 stored, a list with version 7 or 5 is dropped and one with 8 is taken. The
      // new version is stored under the same lock, so a repeat of this list stops here.
      if (list->listVersion <= host->powerOnListVersion) {
         return;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 processing version %2 for host %3", kTag,
              list->listVersion, list->hostId);
      host->powerOnListVersion = list->listVersion;
      // A host record is made only when the isolated flag disagrees with the stored state. An
      // isolated list for a partitioned host gives kSlaveIsolated, and a list without the flag for
      // an isolated host gives kSlavePartitioned. A list without the flag leaves a host in any
      // other state as it is.
      if (list->isolated != (host->state == kSlaveIsolated)) {
         Pelion::Ref<Csi::Notifications::HostStateChange> change(
             new Csi::Notifications::HostStateChange(list->hostId));
         change->state = list->isolated ? kSlaveIsolated : kSlavePartitioned;
         // Only records that SaveToInventory accepts are kept for the listeners. This applies to
         // the VM records below as well.
         if (change->SaveToInventory()) {
            keptHosts.push_back(change);
         }
      }
      VmChanges records;
      ProcessPartitionedVms(
          list->hostId,
          std::vector<std::string>(list->poweredOnVms.begin(), list->poweredOnVms.end()), records);
      for (const auto& record : records) {
         if (record->SaveToInventory()) {
            keptVms.push_back(record);
         }
      }
   }
   // Sent after the lock is released, hosts before VMs, and an empty batch is not sent.
   if (!keptHosts.empty()) {
      NotifyChanges(keptHosts);
   }
   if (!keptVms.empty()) {
      NotifyChanges(keptVms);
   }
}

} // namespace Csi::Inventory
