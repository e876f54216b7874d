// What the cluster manager hands the inventory (its role, the slaves' states, the power-on
// lists of partitioned hosts, datastore locks and protection, each posted as a step on the
// inventory's update queue) and what it asks of it: a VM's reservations, the state backup.
#pragma once

#include "qor/csi/kel/cluster/ClusterInventory.h"

namespace Csi::Inventory {

class InventoryClusterView final : public Csi::Cluster::ClusterInventory {
public:
   void SetClusterState(uint32_t clusterState) override;
   void HostStateChanged(const std::string& hostId,
                         const Pelion::Optional<uint32_t>& state) override;
   // The host agent's thumbprints are not pushed yet: Pelion::NotSupportedException, which the
   // cluster manager logs and retries on the next connection.
   void UpdateHostSslThumbprints(const std::set<std::string>& add,
                                 const std::set<std::string>& remove) override;
   // Queued for the inventory's update queue; the first replaces what it holds.
   void UpdateVmCompatibility(const Csi::VmCompatMatrix* matrix,
                              const VmMetadataUtils::QuickDictionary& dictionary) override;
   void UpdateVmCompatibilityPartial(const Csi::VmCompatMatrix* matrix,
                                     const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
                                     const Ostra::DataArray<Csi::DictionaryEntry>* deletedHosts,
                                     const VmMetadataUtils::QuickDictionary& dictionary) override;
   void PartitionedHostPowerOnList(
       const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) override;
   void UnreachableHostPowerOnList(
       const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) override;
   void DatastoreUnlockedLocally(const std::string& datastorePath) override;
   void UpdateDatastoreLockStatus(
       const std::map<std::string, Csi::Cluster::ClusterManager::LockState>& states) override;
   // Each record becomes a protected VM of the model.
   void InitProtectedVmList(const std::string& datastorePath,
                            const std::vector<Csi::Cluster::ProtectedVmRecord>& vms) override;
   void SetVmsDesiredProtection(const std::set<std::string>& vmPaths, bool value) override;
   void AddProtectedVms(const std::set<std::string>& vmPaths) override;
   void UnprotectVms(const std::set<std::string>& vmPaths) override;
   bool GetVm(const std::string& cfgPath, Csi::Cluster::InventoryVmSettings& out) override;
   void RequestStateBackup() override;
};

// Registers the one view with the cluster's side; the start step calls it.
void RegisterInventoryClusterView();

} // namespace Csi::Inventory
