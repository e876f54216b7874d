// The data source: inventory answers, per-VM settings and attempt history for engines.
#include "qor/csi/kel/placement/PlacementDataSourceImpl.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Placement {
namespace {

// Answers placement engines by joining the inventory with the settings and the record repository
// held in PlacementState. Some calls simply forward to the inventory; others read settings or
// attempt records under the lock that guards them. Answers that need both sides, such as readiness
// or failover hosts, gather them in separate steps, so they are not one atomic snapshot. The
// notification callback has a mutex of its own and is run after that is released.
constexpr int32_t kAgentVmTier = 7;
constexpr int32_t kGreenHeartbeat = 1;

} // namespace

// The inventory is held by reference and must outlive this object, while the state is kept alive
// through its Ref. clusterHostId may be an empty function; GetFailoverHosts checks before calling
// it.
PlacementDataSourceImpl::PlacementDataSourceImpl(PlacementInventory& inventory,
                                                 Pelion::Ref<PlacementState> state,
                                                 std::function<std::string()> clusterHostId)
    : inventory(inventory), state(std::move(state)), clusterHostId(std::move(clusterHostId)) {}

void PlacementDataSourceImpl::GetHosts(std::vector<PlacementHost>& hosts) {
   inventory.GetHosts(hosts);
}

void PlacementDataSourceImpl::GetHostsAndVms(HostMap& hosts, VmsByHost& vmsByHost,
                                             std::map<std::string, std::string>& agentVms) {
   inventory.GetHostsAndVms(hosts, vmsByHost, agentVms);
}

std::string PlacementDataSourceImpl::GetLocalHostId() {
   return inventory.GetLocalHostId();
}

bool PlacementDataSourceImpl::FindVm(const std::string& key, PlacementVm& vm, bool& isAgentVm) {
   if (!inventory.FindVm(key, vm)) {
      return false;
   }
   // Asks by the key in the record found, not by the one passed in. When the lookup fails,
   // isAgentVm is left untouched, so callers must check the return value first.
   isAgentVm = inventory.IsAgentVm(vm.key);
   return true;
}

int32_t PlacementDataSourceImpl::GetRequiredAgentVmCount() {
   return inventory.GetRequiredAgentVmCount();
}

void PlacementDataSourceImpl::GetCompatMap(const std::set<std::string>& vms, bool restart,
                                           CompatMap& out) {
   inventory.ComputeCompatMap(vms, restart, out);
}

void PlacementDataSourceImpl::GetVmRestartPriority(const std::string& vm, bool& enabled,
                                                   int32_t& priority) {
   // Asked before the settings lock is taken, because the inventory is called with no lock of the
   // state held.
   const bool isAgent = inventory.IsAgentVm(vm);
   int32_t p = 0;
   {
      QorLocker hold(*state->configLock);
      p = state->settings->GetRestartPriority(vm);
   }
   enabled = p != 0;
   // Priority 0 means disabled and wins over the agent tier: an agent VM set to 3 reports 7, but
   // one set to 0 reports 0 with enabled false.
   priority = enabled && isAgent ? kAgentVmTier : p;
}

void PlacementDataSourceImpl::GetRestartPriorities(const std::set<std::string>& vms,
                                                   std::map<std::string, bool>& enabled,
                                                   std::map<std::string, int32_t>& priorities) {
   // One hold covers the whole set, so the priorities all come from the same settings. Entries
   // already in the maps for other VMs are kept.
   QorLocker hold(*state->configLock);
   for (const std::string& vm : vms) {
      const int32_t p = state->settings->GetRestartPriority(vm);
      priorities[vm] = p;
      enabled[vm] = p != 0;
   }
}

int32_t PlacementDataSourceImpl::GetVmReadyCondition(const std::string& vm) {
   QorLocker hold(*state->configLock);
   return state->settings->GetReadyCondition(vm);
}

bool PlacementDataSourceImpl::IsVmReady(const std::string& key) {
   // GetVmReadyCondition takes and releases the settings lock itself, so the inventory lookup
   // below runs without it. Condition 0 asks for nothing and returns before any lookup.
   const int32_t condition = GetVmReadyCondition(key);
   if (condition == 0) {
      return true;
   }
   PlacementVm vm;
   // A VM the inventory doesn't know counts as ready, so it can't hold up those waiting for it.
   if (!inventory.FindVm(key, vm) || vm.readyTestExempt) {
      return true;
   }
   const bool poweredOn = vm.powerState == PlacementVm::kPoweredOn;
   switch (condition) {
   case 1:
      return poweredOn;
   case 2:
      // Being powered on is not enough here: under condition 2 a powered-on VM whose guest
      // heartbeat is unset, or set to something other than 1, is not ready. Condition 3 applies
      // the same test to the application heartbeat.
      return poweredOn && vm.guestHeartbeat.IsSet() && *vm.guestHeartbeat == kGreenHeartbeat;
   case 3:
      return poweredOn && vm.appHeartbeat.IsSet() && *vm.appHeartbeat == kGreenHeartbeat;
   default:
      return true;
   }
}

bool PlacementDataSourceImpl::IsVmInRestartFlow(const std::string& key) {
   bool hasRecord = false;
   {
      // The record is looked up before the power state. As a record goes when its VM powers on,
      // the reverse order could see the VM still off and then the record already gone, and miss a
      // VM that is restarting.
      QorLocker hold(*state->requestLock);
      hasRecord = bool(state->repository->GetVmRecord(key));
   }
   PlacementVm vm;
   if (!inventory.FindVm(key, vm) || !vm.isProtected) {
      return false;
   }
   // A restarted VM's record goes when it powers on, before it may count as ready.
   return hasRecord || vm.powerState == PlacementVm::kPoweredOn;
}

int32_t PlacementDataSourceImpl::GetVmRestartPriorityTimeout(const std::string& vm) {
   QorLocker hold(*state->configLock);
   return state->settings->GetRestartPriorityTimeout(vm);
}

int32_t PlacementDataSourceImpl::GetVmPostReadyDelay(const std::string& vm) {
   QorLocker hold(*state->configLock);
   return state->settings->GetPostReadyDelay(vm);
}

void PlacementDataSourceImpl::GetVmDependencies(const std::string& vm,
                                                std::vector<std::string>& out) {
   QorLocker hold(*state->configLock);
   state->settings->GetDependencies(vm, out);
}

void PlacementDataSourceImpl::GetFailoverHosts(std::set<std::string>& out) {
   // Both ids are fetched before the settings lock is taken, so neither the supplied function nor
   // the inventory runs under it.
   const std::string clusterId = clusterHostId ? clusterHostId() : std::string();
   const std::string localId = inventory.GetLocalHostId();
   out.clear();
   QorLocker hold(*state->configLock);
   for (const std::string& host : state->settings->failoverHosts) {
      // Replaces this host's cluster id with its inventory id. With cluster id "h1" and local id
      // "x", the list h1, h2 becomes x, h2. If no cluster id is available, names pass through
      // unchanged.
      out.insert(!clusterId.empty() && host == clusterId ? localId : host);
   }
}

void PlacementDataSourceImpl::GetPendingPlacementExecution(RecordRepository::HostAndKindMap& out) {
   QorLocker hold(*state->requestLock);
   state->repository->GetPendingExecutions(out);
   LogAt(kLogVerbose, "[%1] %2 Vms are being placed",
         "PlacementManagerImpl::GetPendingPlacementExecution", out.size());
}

void PlacementDataSourceImpl::Notify(const std::string& vm, std::set<std::string>& hosts) {
   NotificationCallback callback;
   {
      std::lock_guard<std::mutex> hold(notificationLock);
      // Copied so that the call happens outside the lock. The mutex is not recursive, and a
      // callback that set a new callback would otherwise deadlock.
      callback = notificationCallback;
   }
   if (callback) {
      callback(vm, hosts);
   }
}

void PlacementDataSourceImpl::GetFailedHosts(const std::set<std::string>& vms,
                                             const std::map<std::string, std::string>& types,
                                             std::map<std::string, std::set<std::string>>& out) {
   QorLocker hold(*state->requestLock);
   for (const std::string& vm : vms) {
      auto type = types.find(vm);
      int32_t kind = 0;
      // A VM with no type, or with a type name that doesn't parse, is skipped, and any entry it
      // already has in out stays.
      if (type == types.end() || !ParsePlacementType(type->second, kind)) {
         continue;
      }
      std::set<std::string> hosts;
      state->repository->GetHostsOfFinishedAttempts(vm, kind, hosts);
      // VMs without failed hosts get no entry, so a missing key means nothing was found. Otherwise
      // the set replaces what out held for that VM.
      if (!hosts.empty()) {
         out[vm] = std::move(hosts);
      }
   }
}

void PlacementDataSourceImpl::GetClusterAdvancedSettings(QorRuvo::ClusterAdvancedSettings& out) {
   QorLocker hold(*state->configLock);
   // Assigned while the lock is held, so the caller can read its own object after the lock is
   // released.
   out = state->settings->advancedSettings;
}

void PlacementDataSourceImpl::SetNotificationCallback(NotificationCallback callback) {
   std::lock_guard<std::mutex> hold(notificationLock);
   notificationCallback = std::move(callback);
}

} // namespace Csi::Placement
