// The connect to the local host agent and the steps that follow its connection state.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/TiviqSupport.h"
#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Inventory {

StatsProvider* InventoryManagerImpl::GetStatsProvider() {
   return statsProvider.Get();
}

namespace {

// What the monitors know of the host agent's objects: a new connection reports them afresh.
void ClearMonitors() {
   if (HalDsMonitor* monitor = HalDsMonitor::GetInstance()) {
      monitor->Clear();
   }
   if (HalVmMonitor* monitor = HalVmMonitor::GetInstance()) {
      monitor->Clear();
   }
}

} // namespace

bool InventoryManagerImpl::ConnectToHostAgent() {
   // Read before the queue starts: the changes queued before it read them on its worker.
   backupStateDelay = QorConfig::GetLong(30, "kel.backupStateDelay");
   if (backupStateDelay <= 0) {
      backupStateDelay = 30;
   }
   logVmStateChange = QorConfig::GetBool(false, "kel.LogVmStateChange");
   parentRPMemoryLimit = QorConfig::GetLong(100, "kel.parentRPMemoryLimit");
   updateQueue->Start(true);
   hooks.createHalObjects();
   Pelion::Ref<InventoryManagerImpl> self(this);
   backupCallback = new QorScheduledSingleCallback([self] { self->BackupStateCB(); });
   hooks.start([self](KelInvtHost::ConnectState state) {
      // Here, on the connecting thread before the listener starts: cleared on the update
      // queue, the monitors could forget the new connection's first batch.
      if (state == KelInvtHost::ConnectState::Connected) {
         ClearMonitors();
      }
      self->Post([self, state] { self->ProcessHostAgentCnxChange(int32_t(state)); });
   });
   return true;
}

// The host agent's fresh report replaces the local host's part. On the master the remote
// hosts' records stay: their slaves send nothing again, and dropping them would lose the
// protection seeded for their VMs.
Host& InventoryManagerImpl::LocalHostLocked() {
   Pelion::Ref<Host>& local = hosts[kLocalHostId];
   if (!local) {
      local = new Host(kLocalHostId);
   }
   return *local;
}

void InventoryManagerImpl::ResetLocalPartLocked() {
   if (!IsMaster()) {
      Pelion::Ref<Host> local(&LocalHostLocked());
      hosts.clear();
      hosts[kLocalHostId] = local;
      vms.clear();
      datastores.clear();
      datastoresByMoId.clear();
      hostVms.clear();
      hostDatastores.clear();
   } else {
      const auto localVms = hostVms.find(kLocalHostId);
      if (localVms != hostVms.end()) {
         const VmSet held = localVms->second;
         for (const Pelion::Ref<Vm>& vm : held) {
            RemoveVmLocked(vm->id, kLocalHostId, false);
         }
      }
      const auto localDatastores = hostDatastores.find(kLocalHostId);
      if (localDatastores != hostDatastores.end()) {
         std::set<std::string> paths;
         for (const Pelion::Ref<Datastore>& datastore : localDatastores->second) {
            paths.insert(datastore->path);
         }
         for (const std::string& path : paths) {
            RemoveDatastoreLocked(path, kLocalHostId);
         }
      }
   }
}

void InventoryManagerImpl::ProcessHostAgentCnxChange(int32_t state) {
   using Csi::Notifications::HostAgentCnxChange;
   using Csi::Notifications::HostStateChange;
   using Csi::Notifications::Notification;
   if (state == int32_t(KelInvtHost::ConnectState::FullStateLoaded)) {
      ProcessHostAgentFullState();
      return;
   }
   Pelion::Ref<HostAgentCnxChange> cnxChange;
   Pelion::Ref<HostStateChange> hostChange;
   // The local records are dropped below: their VM-process connections go first, under the
   // watcher's lock alone, which ranks above the inventory's.
   if (state == 1) {
      TiviqSupport::CloseOnHostReconnect();
   }
   {
      QorLocker hold(*inventoryLock);
      if (state == hostAgentCnxState) {
         return;
      }
      if (state == 1) {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Connected to kovd",
                 "[InventoryManagerImpl::ProcessHostAgentCnxChange]");
         ResetLocalPartLocked();
         localModelWhole = false;
         // Peers reach this host agent over plain HTTP (a secondary's start): its proxy's port.
         const int32_t port = hooks.httpProxyPort();
         Host& local = LocalHostLocked();
         local.state = 0;
         local.kovdPort = port;
         // The listeners hear of the connection once its first full state is in.
         hostChange = new HostStateChange(kLocalHostId);
         hostChange->kovdPort = port;
      } else {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Disconnected from kovd",
                 "[InventoryManagerImpl::ProcessHostAgentCnxChange]");
         cnxChange = new HostAgentCnxChange(HostAgentCnxChange::kDisconnected);
      }
      hostAgentCnxState = state;
   }
   // Outside the inventory lock: a poll takes it to find its VMs.
   if (state == 1) {
      statsProvider->Connect();
      if (backupOnConnect) {
         ScheduleStateBackup();
      }
      ConfigureResources();
   } else {
      statsProvider->Disconnect();
   }
   if (cnxChange) {
      Notification<HostAgentCnxChange>::Notify(Pelion::Ref<Notification<HostAgentCnxChange>>(
          new Notification<HostAgentCnxChange>(cnxChange)));
   }
   if (hostChange) {
      Notification<HostStateChange>::Notify(Pelion::Ref<Notification<HostStateChange>>(
          new Notification<HostStateChange>(hostChange)));
   }
}

void InventoryManagerImpl::ProcessHostAgentFullState() {
   using Csi::Notifications::HostAgentCnxChange;
   using Csi::Notifications::Notification;
   VmChanges vmRecords;
   DsChanges dsRecords;
   HostChanges hostRecords;
   bool slave = false;
   {
      QorLocker hold(*inventoryLock);
      // One late from a connection already lost, or a second one: nothing new.
      if (hostAgentCnxState != 1 || localModelWhole) {
         return;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 Loaded the host agent's full state",
              "[InventoryManagerImpl::ProcessHostAgentFullState]");
      localModelWhole = true;
      slave = clusterState == kClusterSlave;
      if (slave) {
         GetAllState(vmRecords, dsRecords, hostRecords);
      }
   }
   // A slave that joined while the model was empty sent nothing yet: it does now.
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
   if (slave && cluster) {
      cluster->GetMaster(master);
   }
   if (master) {
      SendAllStateToMaster(master, dsRecords, vmRecords, hostRecords);
   }
   Notification<HostAgentCnxChange>::Notify(
       Pelion::Ref<Notification<HostAgentCnxChange>>(new Notification<HostAgentCnxChange>(
           new HostAgentCnxChange(HostAgentCnxChange::kConnected))));
}

void InventoryManagerImpl::SetClusterState(uint32_t state) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, state] { self->ProcessClusterChange(state); });
}

void InventoryManagerImpl::ProcessHostState(const std::string& hostId,
                                            const Pelion::Optional<int32_t>& state) {
   Pelion::Ref<Csi::Notifications::HostStateChange> change(
       new Csi::Notifications::HostStateChange(hostId));
   if (state.IsSet()) {
      change->state = state;
   } else {
      change->removed = true;
   }
   PostHostChanges({change});
}

void InventoryManagerImpl::ProcessPowerOnList(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, list] { self->ProcessPartitionedHostChange(list); });
}

void InventoryManagerImpl::PostUnreachableHostChange(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, list] { self->ProcessUnreachableHostChange(list); });
}

namespace {

using ProtectionMark = std::function<void(Csi::Notifications::VmStateChange&)>;

InventoryManagerImpl::VmChanges MarkAll(const std::set<std::string>& vmIds,
                                        const ProtectionMark& mark) {
   InventoryManagerImpl::VmChanges changes;
   for (const std::string& id : vmIds) {
      Pelion::Ref<Csi::Notifications::VmStateChange> change(
          new Csi::Notifications::VmStateChange(id));
      mark(*change);
      changes.push_back(change);
   }
   return changes;
}

} // namespace

void InventoryManagerImpl::SetVmsDesiredProtection(const std::set<std::string>& vmIds, bool value) {
   const VmChanges changes = MarkAll(vmIds, [value](Csi::Notifications::VmStateChange& change) {
      change.desireProtected = Csi::ToFlag(value);
   });
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes] { self->ProcessVmChange(changes); });
}

void InventoryManagerImpl::AddProtectedVms(const std::set<std::string>& vmIds) {
   const VmChanges changes = MarkAll(vmIds, [](Csi::Notifications::VmStateChange& change) {
      change.protected_ = Csi::kFlagTrue;
      change.desireProtected = Csi::kFlagTrue;
      change.pwrState = int32_t(kPowerUnknown);
   });
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes] { self->ProcessVmChange(changes); });
}

void InventoryManagerImpl::UnprotectVms(const std::set<std::string>& vmIds) {
   const VmChanges changes = MarkAll(vmIds, [](Csi::Notifications::VmStateChange& change) {
      change.protected_ = Csi::kFlagFalse;
   });
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes] { self->ProcessVmChange(changes); });
}

void InventoryManagerImpl::RequestUnprotectVms(const std::vector<std::string>& vmIds) {
   const VmChanges changes = MarkAll(
       std::set<std::string>(vmIds.begin(), vmIds.end()),
       [](Csi::Notifications::VmStateChange& change) { change.unProtectReq = Csi::kFlagTrue; });
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes] { self->ProcessVmChange(changes); });
}

} // namespace Csi::Inventory
