// What the cluster manager asks of the agent's inventory, and the process-wide holder through
// which the inventory manager registers itself.
#pragma once

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/VmCompatMatrix.h"
#include "ostra/Array.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"
#include "qor/csi/kel/cluster/VmMetadataUtils.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Csi::Cluster {

// Thread safe.
class ClusterInventory {
public:
   // A csi.ClusterInfo.ClusterState value for this host.
   virtual void SetClusterState(uint32_t clusterState) = 0;
   // A slave state of `hostId`; unset when the host left the cluster.
   virtual void HostStateChanged(const std::string& hostId,
                                 const Pelion::Optional<uint32_t>& state) = 0;
   // Hands the thumbprints to the local host agent; Pelion::Exception when it cannot.
   virtual void UpdateHostSslThumbprints(const std::set<std::string>& add,
                                         const std::set<std::string>& remove) = 0;
   // The VM metadata's compatibility matrix, its indexes resolved through `dictionary`.
   virtual void UpdateVmCompatibility(const Csi::VmCompatMatrix* matrix,
                                      const VmMetadataUtils::QuickDictionary& dictionary) = 0;
   // A partial VM metadata update: its own compatibility entries and the VMs and hosts it
   // deletes, indexes resolved through `dictionary` (of the merged metadata).
   virtual void
   UpdateVmCompatibilityPartial(const Csi::VmCompatMatrix* matrix,
                                const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
                                const Ostra::DataArray<Csi::DictionaryEntry>* deletedHosts,
                                const VmMetadataUtils::QuickDictionary& dictionary) = 0;
   // The power-on list of a host that the master regards as partitioned.
   virtual void PartitionedHostPowerOnList(
       const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) = 0;
   // The power-on list of a host that the master regards as unreachable (up, agent silent).
   virtual void UnreachableHostPowerOnList(
       const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) = 0;
   // This host no longer holds the datastore's lock.
   virtual void DatastoreUnlockedLocally(const std::string& datastorePath) = 0;
   // The new lock states of datastores, by path.
   virtual void
   UpdateDatastoreLockStatus(const std::map<std::string, ClusterManager::LockState>& states) = 0;
   // The VMs recorded as protected on a datastore this master has just locked.
   virtual void InitProtectedVmList(const std::string& datastorePath,
                                    const std::vector<ProtectedVmRecord>& vms) = 0;
   // The VMs (configuration paths) whose protection the management server asked for (true)
   // or withdrew (false).
   virtual void SetVmsDesiredProtection(const std::set<std::string>& vmPaths, bool value) = 0;
   // The VMs whose protection is now recorded on their datastore.
   virtual void AddProtectedVms(const std::set<std::string>& vmPaths) = 0;
   // The VMs whose protection record is gone from their datastore.
   virtual void UnprotectVms(const std::set<std::string>& vmPaths) = 0;
   // The model's resource settings of the VM by configuration path; false when it does not
   // know the VM.
   virtual bool GetVm(const std::string& cfgPath, InventoryVmSettings& out) = 0;
   // The host list was written: the host agent is to persist its configuration, at the
   // inventory's own pace.
   virtual void RequestStateBackup() = 0;

protected:
   ~ClusterInventory() = default;
};

// Null until the inventory manager registered; it must outlive its registration.
ClusterInventory* GetClusterInventory();
ClusterInventory* SetClusterInventory(ClusterInventory* inventory);

} // namespace Csi::Cluster
