// What the cluster manager hands the inventory.
#include "qor/csi/kel/inventory/InventoryClusterView.h"

#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

// Forwards the cluster side's calls to the process's inventory manager, which is looked up anew at
// each call. Without a manager, notifications are dropped and the VM lookup answers false. Calls
// that the public interface lacks, such as those for compatibility data and the state backup, cast
// to the implementation class. Where the two sides' types differ, the values are converted here: a
// host's state, the protected-list records and a VM's reservations.
void InventoryClusterView::SetClusterState(uint32_t clusterState) {
   // Read once into a local, so the null test and the call use the same manager even if another is
   // published in between.
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->SetClusterState(clusterState);
   }
}

void InventoryClusterView::HostStateChanged(const std::string& hostId,
                                            const Pelion::Optional<uint32_t>& state) {
   InventoryManager* inventory = GetInventoryManager();
   if (inventory == nullptr) {
      return;
   }
   // An unset state has to stay unset, because the inventory takes it to mean that the host left
   // the cluster. Only a set value is converted: an unsigned 2 becomes a signed 2.
   Pelion::Optional<int32_t> slaveState;
   if (state.IsSet()) {
      slaveState = int32_t(state.GetValue());
   }
   inventory->ProcessHostState(hostId, slaveState);
}

void InventoryClusterView::UpdateHostSslThumbprints(const std::set<std::string>& add,
                                                    const std::set<std::string>& remove) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->UpdateHostSslThumbprints(add, remove);
   }
}

// The cluster manager hands over its own counted objects; the update queue keeps them.
void InventoryClusterView::UpdateVmCompatibility(
    const Csi::VmCompatMatrix* matrix, const VmMetadataUtils::QuickDictionary& dictionary) {
   if (auto* inventory = static_cast<InventoryManagerImpl*>(GetInventoryManager())) {
      // The two null lists and the final true mark a whole matrix that replaces what is held; the
      // partial call passes its deleted VMs and hosts, and false.
      inventory->PostCompatMatrixChange(matrix, nullptr, nullptr, &dictionary, true);
   }
}

void InventoryClusterView::UpdateVmCompatibilityPartial(
    const Csi::VmCompatMatrix* matrix, const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
    const Ostra::DataArray<Csi::DictionaryEntry>* deletedHosts,
    const VmMetadataUtils::QuickDictionary& dictionary) {
   if (auto* inventory = static_cast<InventoryManagerImpl*>(GetInventoryManager())) {
      inventory->PostCompatMatrixChange(matrix, deletedVms, deletedHosts, &dictionary, false);
   }
}

void InventoryClusterView::PartitionedHostPowerOnList(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->ProcessPowerOnList(change);
   }
}

void InventoryClusterView::UnreachableHostPowerOnList(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) {
   if (auto* inventory = static_cast<InventoryManagerImpl*>(GetInventoryManager())) {
      inventory->PostUnreachableHostChange(change);
   }
}

// Wakes a disabling that waits for this agent to let the datastore go.
void InventoryClusterView::DatastoreUnlockedLocally(const std::string& datastorePath) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->NotifyDatastoreUnlockedLocally(datastorePath);
   }
}

void InventoryClusterView::UpdateDatastoreLockStatus(
    const std::map<std::string, Csi::Cluster::ClusterManager::LockState>& states) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->UpdateDatastoreLockStatus(states);
   }
}

void InventoryClusterView::InitProtectedVmList(
    const std::string& datastorePath, const std::vector<Csi::Cluster::ProtectedVmRecord>& vms) {
   InventoryManager* inventory = GetInventoryManager();
   if (inventory == nullptr) {
      return;
   }
   std::vector<ProtectedListVm> records;
   for (const Csi::Cluster::ProtectedVmRecord& record : vms) {
      // ftPairCfg and isCptFt are not filled in, so the model keeps its own values for them.
      ProtectedListVm vm;
      vm.id = record.cfgPath;
      vm.memRes = record.memReservation;
      vm.cpuRes = record.cpuReservation;
      vm.overhead = record.staticMemOverhead;
      vm.GlintCacheReservation = record.GlintCacheReservation;
      // Being on the datastore's list is what makes the VM protected, so the flag is set here and
      // not read from the record.
      vm.actualProtected = true;
      records.push_back(vm);
   }
   // An empty input still gets here and is handed on as an empty list for that path.
   inventory->InitProtectedVmList(datastorePath, records);
}

void InventoryClusterView::SetVmsDesiredProtection(const std::set<std::string>& vmPaths,
                                                   bool value) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->SetVmsDesiredProtection(vmPaths, value);
   }
}

void InventoryClusterView::AddProtectedVms(const std::set<std::string>& vmPaths) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->AddProtectedVms(vmPaths);
   }
}

void InventoryClusterView::UnprotectVms(const std::set<std::string>& vmPaths) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->UnprotectVms(vmPaths);
   }
}

// The inventory hands out a private copy of the VM, so the four values are read without holding
// its lock and may already be out of date. `out` is written only on success.
bool InventoryClusterView::GetVm(const std::string& cfgPath,
                                 Csi::Cluster::InventoryVmSettings& out) {
   InventoryManager* inventory = GetInventoryManager();
   Pelion::Ref<Vm> vm;
   // The null test has to stay first, since it keeps the lookup from running without a manager.
   if (inventory == nullptr || !inventory->GetVm(cfgPath, vm)) {
      return false;
   }
   out.memReservation = vm->memRes;
   out.cpuReservation = vm->cpuRes;
   out.staticMemOverhead = vm->overhead;
   out.GlintCacheReservation = vm->GlintCacheReservation;
   return true;
}

void InventoryClusterView::RequestStateBackup() {
   // The cast gives null both when there is no manager and when another implementation is
   // installed, as a test may do; in either case no backup is scheduled.
   if (auto* inventory = dynamic_cast<InventoryManagerImpl*>(GetInventoryManager())) {
      inventory->ScheduleStateBackup();
   }
}

void RegisterInventoryClusterView() {
   // The static lives until the process exits, so the address given to the cluster's side stays
   // valid; calling this again registers the same object.
   static InventoryClusterView view;
   Csi::Cluster::SetClusterInventory(&view);
}

} // namespace Csi::Inventory
