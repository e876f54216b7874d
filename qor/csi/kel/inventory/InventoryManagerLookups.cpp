// The inventory's lookups: each answers under the lock with copies of the model's records.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "gen/tovan/fault/InvalidKey.h"
#include "qor/common/QorLocker.h"

namespace Csi::Inventory {

namespace {

[[noreturn]] void ThrowInvalidKey(const std::string& key) {
   Pelion::Ref<Tovan::Fault::InvalidKey> fault(new Tovan::Fault::InvalidKey());
   fault->SetKey(key);
   throw Tovan::Fault::InvalidKey::Exception(fault.Get());
}

} // namespace

void InventoryManagerImpl::GetHosts(HostList& out) {
   QorLocker hold(*inventoryLock);
   out.clear();
   for (const auto& entry : hosts) {
      out.push_back(Pelion::Ref<Host>(new Host(*entry.second)));
   }
}

void InventoryManagerImpl::GetHost(const std::string& hostId, Pelion::Ref<Host>& out) {
   QorLocker hold(*inventoryLock);
   if (Host* host = FindHostLocked(hostId)) {
      out = new Host(*host);
   }
}

const std::string& InventoryManagerImpl::GetHostId() {
   static const std::string localHostId(kLocalHostId);
   return localHostId;
}

bool InventoryManagerImpl::IsMarkedFt(const std::string& vmCfgPath) {
   if (inventoryLock->IsLockedByCurrentThread()) {
      return ftMarks.count(vmCfgPath) != 0;
   }
   QorLocker hold(*inventoryLock);
   return ftMarks.count(vmCfgPath) != 0;
}

void InventoryManagerImpl::CopyVmsLocked(const VmSet& from, VmList& out) {
   for (const Pelion::Ref<Vm>& vm : from) {
      out.push_back(Pelion::Ref<Vm>(new Vm(*vm)));
   }
}

void InventoryManagerImpl::GetVmsOnHost(const std::string& hostId, VmList& out) {
   QorLocker hold(*inventoryLock);
   const auto found = hostVms.find(hostId);
   if (found != hostVms.end()) {
      CopyVmsLocked(found->second, out);
   }
}

bool InventoryManagerImpl::GetVmLocked(const std::string& vmId, Pelion::Ref<Vm>& out) {
   const auto found = vms.find(vmId);
   if (found == vms.end()) {
      return false;
   }
   out = new Vm(*found->second);
   return true;
}

bool InventoryManagerImpl::GetVm(const std::string& vmId, Pelion::Ref<Vm>& out) {
   QorLocker hold(*inventoryLock);
   return GetVmLocked(vmId, out);
}

bool InventoryManagerImpl::GetLocalVm(const std::string& vmId, Pelion::Ref<Vm>& out) {
   QorLocker hold(*inventoryLock);
   const auto found = vms.find(vmId);
   if (found == vms.end() || found->second->localKovdMoId.empty()) {
      return false;
   }
   out = new Vm(*found->second);
   return true;
}

void InventoryManagerImpl::GetVms(const std::vector<std::string>& vmIds,
                                  std::map<std::string, Pelion::Ref<Vm>>& out) {
   QorLocker hold(*inventoryLock);
   for (const std::string& id : vmIds) {
      Pelion::Ref<Vm> copy;
      if (GetVmLocked(id, copy)) {
         out[id] = copy;
      }
   }
}

bool InventoryManagerImpl::IsKessaDatastore(const std::string& path) {
   Pelion::Ref<Datastore> datastore;
   return GetDatastore(path, datastore) && datastore->type == Kessa;
}

bool InventoryManagerImpl::IsPlyxDatastore(const std::string& path) {
   Pelion::Ref<Datastore> datastore;
   return GetDatastore(path, datastore) && datastore->type == Plyx;
}

void InventoryManagerImpl::FilterKessaDatastores(const std::set<std::string>& paths,
                                                 std::set<std::string>& out) {
   QorLocker hold(*inventoryLock);
   for (const std::string& path : paths) {
      const Datastore* datastore = FindDatastoreLocked(path);
      if (datastore != nullptr && datastore->type == Kessa) {
         out.insert(path);
      }
   }
}

void InventoryManagerImpl::FilterFtVms(const std::set<std::string>& vmIds,
                                       std::set<std::string>& out) {
   QorLocker hold(*inventoryLock);
   for (const std::string& id : vmIds) {
      const auto found = vms.find(id);
      if (found != vms.end() &&
          (found->second->vmType == kFtPrimary || found->second->vmType == kFtSecondary)) {
         out.insert(id);
      }
   }
}

bool InventoryManagerImpl::GetVmLocalPowerState(const std::string& vmId,
                                                Pelion::Optional<int32_t>& out) {
   QorLocker hold(*inventoryLock);
   const auto found = vms.find(vmId);
   if (found == vms.end() || found->second->localKovdMoId.empty()) {
      out = int32_t(kPowerUnknown);
      return false;
   }
   out = found->second->localPowerState;
   return true;
}

bool InventoryManagerImpl::GetAgentVmHost(const std::string& vmCfgPath, std::string& out) {
   QorLocker hold(*inventoryLock);
   const auto found = agentVms.find(vmCfgPath);
   if (found == agentVms.end()) {
      out.clear();
      return false;
   }
   out = found->second;
   return true;
}

uint32_t InventoryManagerImpl::GetNumRequiredAgentVms() {
   QorLocker hold(*inventoryLock);
   return requiredAgentVms;
}

bool InventoryManagerImpl::GetFtVm(const std::string& vmId, Pelion::Ref<Vm>& out) {
   QorLocker hold(*inventoryLock);
   const auto found = vms.find(vmId);
   if (found == vms.end() ||
       (found->second->vmType != kFtPrimary && found->second->vmType != kFtSecondary)) {
      return false;
   }
   out = new Vm(*found->second);
   return true;
}

void InventoryManagerImpl::CopyDatastoresLocked(const std::string& hostId, DatastoreList& out) {
   const auto found = hostDatastores.find(hostId);
   if (found == hostDatastores.end()) {
      return;
   }
   for (const Pelion::Ref<Datastore>& datastore : found->second) {
      out.push_back(Pelion::Ref<Datastore>(new Datastore(*datastore)));
   }
}

void InventoryManagerImpl::GetLocalDatastores(DatastoreList& out) {
   GetDatastoresOnHost(kLocalHostId, out);
}

uint32_t InventoryManagerImpl::GetNumLocalDatastores() {
   QorLocker hold(*inventoryLock);
   const auto found = hostDatastores.find(kLocalHostId);
   return found == hostDatastores.end() ? 0 : uint32_t(found->second.size());
}

void InventoryManagerImpl::GetDatastoresOnHost(const std::string& hostId, DatastoreList& out) {
   QorLocker hold(*inventoryLock);
   CopyDatastoresLocked(hostId, out);
}

bool InventoryManagerImpl::GetDatastore(const std::string& path, Pelion::Ref<Datastore>& out) {
   QorLocker hold(*inventoryLock);
   const Datastore* datastore = FindDatastoreLocked(path);
   if (datastore == nullptr) {
      return false;
   }
   out = new Datastore(*datastore);
   return true;
}

// Copies, since the update queue replaces and erases the records once the lock is released.
std::string InventoryManagerImpl::GetHostString(const std::string& hostId) {
   QorLocker hold(*inventoryLock);
   const Host* host = FindHostLocked(hostId);
   if (host == nullptr) {
      ThrowInvalidKey(hostId);
   }
   return host->hostString;
}

std::string InventoryManagerImpl::GetDatastorePath(const std::string& key) {
   QorLocker hold(*inventoryLock);
   const Datastore* datastore = FindDatastoreLocked(key);
   if (datastore == nullptr) {
      ThrowInvalidKey(key);
   }
   return datastore->path;
}

uint32_t InventoryManagerImpl::GetClusterState() {
   return clusterState.load();
}

bool InventoryManagerImpl::IsAnyHostPartitioned() {
   QorLocker hold(*inventoryLock);
   for (const auto& entry : hosts) {
      if (entry.second->state == 3) {
         return true;
      }
   }
   return false;
}

Datastore* InventoryManagerImpl::FindDatastoreLocked(const std::string& path) {
   const auto found = datastores.find(path);
   return found == datastores.end() ? nullptr : found->second.Get();
}

Host* InventoryManagerImpl::FindHostLocked(const std::string& hostId) {
   const auto found = hosts.find(hostId);
   return found == hosts.end() ? nullptr : found->second.Get();
}

Vm* InventoryManagerImpl::FindVmLocked(const std::string& vmId) {
   const auto found = vms.find(vmId);
   return found == vms.end() ? nullptr : found->second.Get();
}

void InventoryManagerImpl::AddHostLocked(const Pelion::Ref<Host>& host) {
   hosts[host->id] = host;
}

bool InventoryManagerImpl::IsDatastoreDisabled(const std::string& path) {
   QorLocker hold(*disabledDsLock);
   return disabledDatastores.count(path) != 0;
}

void InventoryManagerImpl::SetDatastoreDisabledForTests(const std::string& path, bool disabled) {
   QorLocker hold(*disabledDsLock);
   if (disabled) {
      disabledDatastores[path] = new DatastoreRelease(path);
   } else {
      disabledDatastores.erase(path);
   }
}

} // namespace Csi::Inventory
