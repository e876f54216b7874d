// The local half of VM and application monitoring: turns what the inventory learns of this
// host's powered-on VMs (guest and application heartbeats, application state, guest crash)
// into heartbeat events for the VM operation states. A red guest heartbeat is first confirmed
// by the host agent's quick statistics.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/hal/StatsProvider.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/Policy.h"
#include "qor/csi/kel/policies/vmOperations/HeartbeatOperationRequests.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi::Policies {

class LocalVmMonitoringPolicy
    : public Policy,
      public Csi::Notifications::QueueingListener<Csi::Notifications::ClusterConfigChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::VmHeartbeatStateChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::VmAppStateChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::HostAgentCnxChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::VmStateChange>,
      public Csi::Notifications::QueueingListener<Csi::Notifications::DsStateChange>,
      public virtual Pelion::ObjectImpl {
public:
   using HeartbeatChanges = std::vector<Pelion::Ref<Csi::Notifications::VmHeartbeatStateChange>>;
   using AppStateChanges = std::vector<Pelion::Ref<Csi::Notifications::VmAppStateChange>>;
   // True while the subscription it belongs to is current; samples carry their own copy.
   using SubscriptionFlag = std::shared_ptr<std::atomic<bool>>;

   // Binds the listeners to the queue; registers none.
   LocalVmMonitoringPolicy(Csi::WorkQueue* workQueue,
                           VmOperations::HeartbeatOperationRequests* vmOpManager,
                           ClusterConfigCache* clusterConfigCache);

   // Start listens for cluster configuration changes (after the cache's own start); Stop
   // ends that.
   void Start();
   void Stop();

   void Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) override;

   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::ClusterConfigChange>>& changes) override;
   void ProcessQueuedChanges(const HeartbeatChanges& changes) override;
   void ProcessQueuedChanges(const AppStateChanges& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::HostAgentCnxChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::DsStateChange>>& changes) override;

   // The quick-statistics confirmation of a red guest heartbeat; on the policy queue.
   void SubscribeForQuickStats(const std::string& path);
   bool UnsubscribeFromQuickStats(const std::string& path);
   void UnsubscribeAnyFromQuickStats();
   // `error` set: the provider had no sample.
   void ProcessQuickStats(const SubscriptionFlag& flag, const std::string& path,
                          const Pelion::Optional<std::string>& error,
                          const Pelion::Ref<Csi::Inventory::QuickStats>& sample);
   VmOperations::HeartbeatValue GetQSHeartbeatStatus(const std::string& path,
                                                     const Csi::Inventory::QuickStats& sample);

protected:
   ~LocalVmMonitoringPolicy() override;
   // Both only queue their work and answer true.
   bool OnEnable() override;
   bool OnDisable() override;

private:
   using Settings = VmOperations::VmMonitoringConfigProvider::VmMonitoringSettings;

   void ProcessEnable();
   void ProcessDisable();
   void UpdateConfigProvider();
   void ProcessVmMonitoringChange();
   void EnableMonitoring();
   void DisableVmMonitoring();
   void MoveVmsToHeartbeatState(VmOperations::HeartbeatValue value, bool crashed);
   void DisableVmGuestMonitoring(const std::string& path);
   void DisableVmAppMonitoring(const std::string& path);
   void InitializeVmMonitoring();
   void ProcessDsAccessUpdate(const std::set<std::string>& datastoreIds);
   bool IsMonitoringOn() const;
   Settings GetSettings(const std::string& path) const;
   bool WaitsForDumpOnGosCrash() const;

   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<VmOperations::HeartbeatOperationRequests> vmOpManager;
   const Pelion::Ref<ClusterConfigCache> clusterConfigCache;
   // Read by the dump on its own thread.
   std::atomic<bool> isEnabled{false};
   std::atomic<bool> isConnected{false};
   // Replaced under the lock, so that the dump reads a whole reference.
   Pelion::Ref<VmOperations::VmMonitoringConfigProvider> configProvider;
   const Pelion::Ref<QorMutex> lock;
   // Changed on the queue and read by the dump: both under the lock.
   std::unordered_map<std::string, SubscriptionFlag> quickStatsSubscriptions;
   std::unordered_set<std::string> inaccessibleDatastores;
};

} // namespace Csi::Policies
