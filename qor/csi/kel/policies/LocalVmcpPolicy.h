// The local half of VM component protection: watches the accessibility of this host's
// datastores and tells the storage-failure operations which running, protected VMs lost their
// storage (all paths down timed out, permanent device loss) and when it is back.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/MapOfSets.h"
#include "qor/csi/kel/policies/Policy.h"
#include "qor/csi/kel/policies/vmOperations/VmcpOperationRequests.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"
#include "qor/csi/notifications/kelNotification/StringKey.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace Csi::Inventory {
class Datastore;
}

namespace Csi::Policies {

class LocalVmcpPolicy
    : public Policy,
      public Csi::Notifications::QueueingListener<Csi::Notifications::ClusterConfigChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::HostAgentCnxChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::DsStateChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::VmStateChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::CompatListChange>,
      public virtual Pelion::ObjectImpl {
public:
   // Ordered, so that an APD timeout is sent before a device loss.
   using ComponentStates = std::set<VmOperations::ComponentState>;

   // Binds the listeners to the queue; registers none.
   LocalVmcpPolicy(Csi::WorkQueue* workQueue, VmOperations::VmcpOperationRequests* vmOpManager,
                   ClusterConfigCache* clusterConfigCache);

   // Made once by the policy manager and published for the master's reservation manager.
   static Pelion::Ref<LocalVmcpPolicy> Create(Csi::WorkQueue* workQueue,
                                              VmOperations::VmcpOperationRequests* vmOpManager,
                                              ClusterConfigCache* clusterConfigCache);
   // Start listens for cluster configuration changes (after the cache's own start); Stop
   // ends that.
   void Start();
   void Stop();
   // Hands a reservation result addressed to this host to the operations manager. Any thread.
   void HandleVmReservationResult(const Pelion::Ref<Csi::VmReservationResult>& result);

   void Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) override;

   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::ClusterConfigChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::HostAgentCnxChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::DsStateChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::CompatListChange>>& changes) override;

protected:
   ~LocalVmcpPolicy() override;
   // Both only queue their work and answer true.
   bool OnEnable() override;
   bool OnDisable() override;

private:
   using KeyMap = Csi::MapOfSets<Csi::StringKey, Csi::StringKey>;

   void ProcessEnable();
   void ProcessDisable();
   void ProcessVmcpConfigChange();
   void EnableVmcp();
   void DisableVmcp();
   void InitializeVmcp();
   bool IsVmcpOn() const;
   void StopMonitoring(const std::string& vmId);
   void ProcessVmUpdate(const Pelion::Optional<int32_t>& localPowerState, const std::string& vmId);
   void AddVmConfig(const std::string& vmId);
   void RemoveVmConfig(const std::string& vmId);
   void GetStorageState(const std::string& vmId, ComponentStates& states);
   int32_t GetDsAccessState(const Csi::Inventory::Datastore& datastore);
   void RequestVmcpMonitoring(const std::string& vmId, VmOperations::ComponentType type,
                              const ComponentStates& states);
   void RequestVmcpMonitoringInt(const std::string& vmId, VmOperations::ComponentType type,
                                 VmOperations::ComponentState state);
   void ProcessDsAccessUpdate(const Csi::Notifications::DsStateChange& change);
   void ProcessDsAccessUpdate(const std::string& datastoreId, VmOperations::ComponentState state);

   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<VmOperations::VmcpOperationRequests> vmOpManager;
   const Pelion::Ref<ClusterConfigCache> clusterConfigCache;
   // Both are read by the dump on its own thread.
   std::atomic<bool> isPolicyEnabled{false};
   std::atomic<bool> isConnected{false};
   Pelion::Ref<VmOperations::VmcpConfigProvider> vmcpConfig;
   const Pelion::Ref<QorMutex> lock;
   KeyMap vmDatastores;
   KeyMap datastoreVms;
   std::unordered_set<std::string> inaccessibleDs;
   std::unordered_set<std::string> unprotectedVms;
};

// Null before the policy manager made it.
Pelion::Ref<LocalVmcpPolicy> GetLocalVmcpPolicy();

} // namespace Csi::Policies
