// What a placement engine reads of the inventory, the settings and the record repository.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/placement/PlacementInventoryRecords.h"
#include "qor/csi/kel/placement/RecordRepository.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Csi::Placement {

// Called from the engine's work item; implementations guard their own state.
class PlacementDataSource : public Pelion::ObjectImpl {
public:
   using HostMap = std::map<std::string, PlacementHost>;
   using VmsByHost = std::map<std::string, std::vector<PlacementVm>>;
   using CompatMap = std::map<std::string, std::vector<std::string>>;
   // The MetroHA manager's placement-set query: a VM's key and the hosts to add to.
   using NotificationCallback = std::function<void(const std::string&, std::set<std::string>&)>;

   virtual void GetHosts(std::vector<PlacementHost>& hosts) = 0;
   virtual void GetHostsAndVms(HostMap& hosts, VmsByHost& vmsByHost,
                               std::map<std::string, std::string>& agentVms) = 0;
   virtual std::string GetLocalHostId() = 0;
   virtual bool FindVm(const std::string& key, PlacementVm& vm, bool& isAgentVm) = 0;
   virtual int32_t GetRequiredAgentVmCount() = 0;
   virtual void GetCompatMap(const std::set<std::string>& vms, bool restart, CompatMap& out) = 0;
   // Tiers 0 to 5, and 7 for an enabled agent VM.
   virtual void GetVmRestartPriority(const std::string& vm, bool& enabled, int32_t& priority) = 0;
   int32_t GetFtSecondaryPriority() const { return 6; }
   virtual void GetRestartPriorities(const std::set<std::string>& vms,
                                     std::map<std::string, bool>& enabled,
                                     std::map<std::string, int32_t>& priorities) = 0;
   virtual int32_t GetVmReadyCondition(const std::string& vm) = 0;
   virtual bool IsVmReady(const std::string& vm) = 0;
   // Still on its way up: protected, and with a placement record or powered on.
   virtual bool IsVmInRestartFlow(const std::string& vm) = 0;
   virtual int32_t GetVmRestartPriorityTimeout(const std::string& vm) = 0;
   virtual int32_t GetVmPostReadyDelay(const std::string& vm) = 0;
   // Leaves `out` untouched when the VM depends on none.
   virtual void GetVmDependencies(const std::string& vm, std::vector<std::string>& out) = 0;
   virtual void SetWaitForReadyCondition(bool wait) = 0;
   virtual bool GetWaitForReadyCondition() = 0;
   // Host keys as the inventory names them.
   virtual void GetFailoverHosts(std::set<std::string>& out) = 0;
   // VMs with an attempt in progress: key -> (placement host, type).
   virtual void GetPendingPlacementExecution(RecordRepository::HostAndKindMap& out) = 0;
   // Passes the query to the notification callback; `hosts` stays as it is while none is set.
   virtual void Notify(const std::string& vm, std::set<std::string>& hosts) = 0;
   // For each VM with an entry in `types` (key -> type name): the hosts of its finished
   // attempts of that type, when there are any.
   virtual void GetFailedHosts(const std::set<std::string>& vms,
                               const std::map<std::string, std::string>& types,
                               std::map<std::string, std::set<std::string>>& out) = 0;
   virtual void SetNotificationCallback(NotificationCallback callback) = 0;
   virtual void GetClusterAdvancedSettings(QorRuvo::ClusterAdvancedSettings& out) = 0;
};

} // namespace Csi::Placement
