// What a datastore record asks of the cluster manager that owns it.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Optional.h"
#include "qor/csi/kel/cluster/ClusterDatastoreSettings.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <cstdint>
#include <set>
#include <string>

class MsgConnection;

namespace Csi::Cluster {

class ClusterDatastore;
class ClusterSlave;
class PartitionedHostStateChange;

// What the inventory knows of a VM's resources.
struct InventoryVmSettings {
   int64_t memReservation = 0;
   int64_t cpuReservation = 0;
   int64_t staticMemOverhead = 0;
   int64_t GlintCacheReservation = 0;
};

// A VM recorded as protected on a datastore, as the inventory's model takes it. A value its
// slot leaves unset stays unset: the inventory keeps its own.
struct ProtectedVmRecord {
   std::string cfgPath;
   Pelion::Optional<int64_t> memReservation;
   Pelion::Optional<int64_t> cpuReservation;
   Pelion::Optional<int64_t> staticMemOverhead;
   Pelion::Optional<int64_t> GlintCacheReservation;
};

// Implemented by the cluster manager, which outlives its records. Thread safe. The record
// calls the lock-state, failed-acquire and unlock reports with its datastore lock held.
class ClusterDatastoreOwner {
public:
   using PathSet = std::set<std::string>;

   // The cluster's fault-domain id.
   virtual std::string GetFaultDomainId() = 0;
   // This host's id, the key of its own mount-host entry.
   virtual std::string GetHostId() = 0;
   // Read anew on each call.
   virtual ClusterDatastoreSettings GetDatastoreSettings() = 0;
   // Posts datastore I/O on "IoWorkQueue", or with `retry` on "IoRetryWorkQueue"; `name`
   // names the work item.
   virtual void QueueIoWork(bool retry, const std::string& name,
                            const Pelion::Functor<void>& work) = 0;
   // Posts work on the process's thread pool at once.
   virtual void QueueWorkItem(const Pelion::Functor<void>& work) = 0;
   // kel.powerOffFileCreateTimeout in microseconds; 0 for none.
   virtual uint64_t GetPowerOffFileCreateTimeout() = 0;

   // Queues a lock-state change of the datastore for the inventory; for an unlock, the VMs
   // that were protected and those with a protect pending.
   virtual void AddDatastoreLockChange(ClusterDatastore& datastore, ClusterManager::LockState state,
                                       const PathSet& protectedVms,
                                       const PathSet& pendingProtects) = 0;
   // An unlock of the path is queued and not yet reported.
   virtual bool HasPendingLockChange(const std::string& path) = 0;
   // The failure reply to the master's acquire message (no slots).
   virtual void SendFailedAcquire(MsgConnection& connection, const std::string& path,
                                  uint32_t result, uint32_t error) = 0;
   // Tells the inventory that this host no longer holds the datastore.
   virtual void NotifyDatastoreUnlockedLocally(const std::string& path) = 0;
   // A partitioned slave's power-on list was read anew.
   virtual void AddSlavePowerOnListChange(ClusterSlave& slave,
                                          PartitionedHostStateChange* change) = 0;
   // The inventory's copy of the VM by configuration path; false when it does not know it.
   virtual bool GetInventoryVm(const std::string& cfgPath, InventoryVmSettings& out) = 0;
   // The datastore became accessible: the hosts that can run VMs are to be recomputed.
   virtual void PostCompatListChange() = 0;

protected:
   ~ClusterDatastoreOwner() = default;
};

} // namespace Csi::Cluster
