// The data source over the inventory and the placement manager's guarded state.
#pragma once

#include "qor/csi/kel/placement/PlacementDataSource.h"
#include "qor/csi/kel/placement/PlacementInventory.h"
#include "qor/csi/kel/placement/PlacementState.h"
#include "qor/csi/kel/policies/MetroHAManager.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace Csi::Placement {

// Takes the engine-config lock around settings reads and the request lock around repository
// reads, never both; calls the inventory with neither held.
class PlacementDataSourceImpl : public PlacementDataSource,
                                public Csi::MetroHA::PlacementSetSource {
public:
   // `clusterHostId` gives this host's id in the cluster, which host lists may name it by.
   PlacementDataSourceImpl(PlacementInventory& inventory, Pelion::Ref<PlacementState> state,
                           std::function<std::string()> clusterHostId);

   void GetHosts(std::vector<PlacementHost>& hosts) override;
   void GetHostsAndVms(HostMap& hosts, VmsByHost& vmsByHost,
                       std::map<std::string, std::string>& agentVms) override;
   std::string GetLocalHostId() override;
   bool FindVm(const std::string& key, PlacementVm& vm, bool& isAgentVm) override;
   int32_t GetRequiredAgentVmCount() override;
   void GetCompatMap(const std::set<std::string>& vms, bool restart, CompatMap& out) override;
   void GetVmRestartPriority(const std::string& vm, bool& enabled, int32_t& priority) override;
   void GetRestartPriorities(const std::set<std::string>& vms, std::map<std::string, bool>& enabled,
                             std::map<std::string, int32_t>& priorities) override;
   int32_t GetVmReadyCondition(const std::string& vm) override;
   bool IsVmReady(const std::string& vm) override;
   bool IsVmInRestartFlow(const std::string& vm) override;
   int32_t GetVmRestartPriorityTimeout(const std::string& vm) override;
   int32_t GetVmPostReadyDelay(const std::string& vm) override;
   void GetVmDependencies(const std::string& vm, std::vector<std::string>& out) override;
   void SetWaitForReadyCondition(bool wait) override { waitForReadyCondition = wait; }
   bool GetWaitForReadyCondition() override { return waitForReadyCondition; }
   void GetFailoverHosts(std::set<std::string>& out) override;
   void GetPendingPlacementExecution(RecordRepository::HostAndKindMap& out) override;
   void Notify(const std::string& vm, std::set<std::string>& hosts) override;
   void GetFailedHosts(const std::set<std::string>& vms,
                       const std::map<std::string, std::string>& types,
                       std::map<std::string, std::set<std::string>>& out) override;
   // Also the MetroHA manager's way in: its start sets it while the engine is wired up.
   void SetNotificationCallback(NotificationCallback callback) override;
   void GetClusterAdvancedSettings(QorRuvo::ClusterAdvancedSettings& out) override;

private:
   PlacementInventory& inventory;
   const Pelion::Ref<PlacementState> state;
   const std::function<std::string()> clusterHostId;
   std::mutex notificationLock;
   NotificationCallback notificationCallback;
   // Written by the cluster-configuration handler under the engine-config lock.
   bool waitForReadyCondition = false;
};

} // namespace Csi::Placement
