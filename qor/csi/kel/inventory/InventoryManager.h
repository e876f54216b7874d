// The agent's model of hosts, VMs and datastores: one per process, made by the start
// sequence, reached through GetInventoryManager.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"
#include "qor/csi/kel/hal/StatsProvider.h"
#include "qor/csi/kel/inventory/Datastore.h"
#include "qor/csi/kel/inventory/Host.h"
#include "qor/csi/kel/inventory/InventoryOperationProvider.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Changes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Csi::Inventory {

// The key of the local host in the hosts map and in every host set.
extern const char kLocalHostId[];

// A VM as a datastore's protected list records it. A value the list leaves unset keeps the
// model's own.
struct ProtectedListVm {
   std::string id;
   bool actualProtected = false;
   Pelion::Optional<std::string> ftPairCfg;
   TriStateFlag isCptFt = kFlagUnset;
   Pelion::Optional<int64_t> memRes;
   Pelion::Optional<int64_t> cpuRes;
   Pelion::Optional<int64_t> overhead;
   Pelion::Optional<int64_t> GlintCacheReservation;
};

// Thread safe. Lookups answer, under the inventory lock, with private copies of the model's
// records; changes are applied one at a time on the update queue. A lookup that finds nothing
// answers false and leaves its out-parameter alone.
class InventoryManager : public virtual Pelion::ObjectImpl {
public:
   using HostList = std::vector<Pelion::Ref<Host>>;
   using VmList = std::vector<Pelion::Ref<Vm>>;
   using DatastoreList = std::vector<Pelion::Ref<Datastore>>;
   using LockStates = std::map<std::string, Csi::Cluster::ClusterManager::LockState>;

   virtual void GetHosts(HostList& out) = 0;
   virtual void GetHost(const std::string& hostId, Pelion::Ref<Host>& out) = 0;
   virtual const std::string& GetHostId() = 0;
   // May be called with the inventory lock held.
   virtual bool IsMarkedFt(const std::string& vmCfgPath) = 0;
   virtual void GetVmsOnHost(const std::string& hostId, VmList& out) = 0;
   virtual bool GetVm(const std::string& vmId, Pelion::Ref<Vm>& out) = 0;
   // Only a VM the local host agent knows.
   virtual bool GetLocalVm(const std::string& vmId, Pelion::Ref<Vm>& out) = 0;
   virtual void GetVms(const std::vector<std::string>& vmIds,
                       std::map<std::string, Pelion::Ref<Vm>>& out) = 0;
   virtual bool IsKessaDatastore(const std::string& path) = 0;
   virtual bool IsPlyxDatastore(const std::string& path) = 0;
   virtual void FilterKessaDatastores(const std::set<std::string>& paths,
                                      std::set<std::string>& out) = 0;
   virtual void FilterFtVms(const std::set<std::string>& vmIds, std::set<std::string>& out) = 0;
   // False, `out` set to unknown, unless the local host agent knows the VM.
   virtual bool GetVmLocalPowerState(const std::string& vmId, Pelion::Optional<int32_t>& out) = 0;
   virtual bool GetAgentVmHost(const std::string& vmCfgPath, std::string& out) = 0;
   virtual void UpdateAgentVms(const Csi::ConfigInfoEx* config) = 0;
   virtual uint32_t GetNumRequiredAgentVms() = 0;
   // Copies of every host with the VMs it runs (the local host lists only its powered-on
   // ones), and of the agent-VM map.
   using HostMap = std::unordered_map<std::string, Pelion::Ref<Host>>;
   using HostVmMap = std::unordered_map<std::string, VmList>;
   using AgentVmMap = std::unordered_map<std::string, std::string>;
   virtual void GetHostsAndVms(HostMap& hosts, HostVmMap& hostVms, AgentVmMap& agentVms) = 0;
   // VM id to the hosts it may restart on (or move to live); VMs with equal masks may share
   // one list, so callers only read them. A VM without compatibility data gets no entry.
   using CompatSets =
       std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>>;
   virtual void ComputeRestartCompatMap(const std::set<std::string>& vmIds, CompatSets& out) = 0;
   virtual void ComputeLumoCompatMap(const std::set<std::string>& vmIds, CompatSets& out) = 0;
   virtual bool GetFtVm(const std::string& vmId, Pelion::Ref<Vm>& out) = 0;
   virtual void GetLocalDatastores(DatastoreList& out) = 0;
   virtual uint32_t GetNumLocalDatastores() = 0;
   virtual void GetDatastoresOnHost(const std::string& hostId, DatastoreList& out) = 0;
   virtual bool GetDatastore(const std::string& path, Pelion::Ref<Datastore>& out) = 0;
   // Copies; an unknown key throws Tovan::Fault::InvalidKey naming it.
   virtual std::string GetHostString(const std::string& hostId) = 0;
   virtual std::string GetDatastorePath(const std::string& key) = 0;
   virtual void InitProtectedVmList(const std::string& path,
                                    const std::vector<ProtectedListVm>& vms) = 0;
   virtual void SetVmsDesiredProtection(const std::set<std::string>& vmIds, bool value) = 0;
   virtual void AddProtectedVms(const std::set<std::string>& vmIds) = 0;
   virtual void UnprotectVms(const std::set<std::string>& vmIds) = 0;
   virtual void RequestUnprotectVms(const std::vector<std::string>& vmIds) = 0;
   virtual void MarkPowerOffCreateRetry(const std::string& vmId) = 0;
   virtual void MarkPowerOffCreateRetryDone(const std::string& vmId) = 0;
   // A csi.ClusterInfo.ClusterState value.
   virtual void SetClusterState(uint32_t state) = 0;
   // Unset: the host left the cluster.
   virtual void ProcessHostState(const std::string& hostId,
                                 const Pelion::Optional<int32_t>& state) = 0;
   virtual void
   ProcessPowerOnList(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) = 0;
   virtual uint32_t GetClusterState() = 0;
   virtual void UpdateDatastoreLockStatus(const LockStates& states) = 0;
   virtual void RemoveHosts(const std::set<std::string>& hostIds) = 0;
   virtual InventoryOperationProvider* GetOperationProvider() = 0;
   virtual StatsProvider* GetStatsProvider() = 0;
   virtual void GetHostAgentAbout(Pelion::Ref<Tovan::AboutInfo>& out) = 0;
   virtual void MarkFT(const std::string& vmCfgPath) = 0;
   virtual void MarkFTDone(const std::string& vmCfgPath) = 0;
   // Puts the VM's changed shares numbers, at the given rates, into `spec`; true when one
   // changed. Logs and answers false for a VM it cannot read.
   virtual bool FlattenShares(const std::string& vmId, const double& sharesPerVcpu,
                              const double& sharesPerMb,
                              Pelion::Ref<Tovan::Vm::ConfigSpec>& spec) = 0;
   // The rates of the VMs powered on here and the host's top-level pools; 0.0 when flattening
   // is off or nothing counts. A VM's configuration that cannot be read throws.
   virtual void CalculateSharesPerRsc(double& sharesPerVcpu, double& sharesPerMb) = 0;
   virtual void UpdateHostSslThumbprints(const std::set<std::string>& add,
                                         const std::set<std::string>& remove) = 0;
   virtual void SetDatastoreDisabled(const std::string& path) = 0;
   virtual void UnsetDatastoreDisabled(const std::string& path) = 0;
   virtual void NotifyDatastoreUnlockedLocally(const std::string& path) = 0;
   virtual void MarkSLumo(const std::string& vmCfgPath) = 0;
   virtual void MarkSLumoDone(const std::string& vmCfgPath) = 0;
   virtual void FilterUnprotectedVms(const std::map<std::string, int32_t>& in,
                                     std::map<std::string, int32_t>& out) = 0;
   virtual void ReportKelPowerOff(const std::string& vmId) = 0;
   virtual bool IsAnyHostPartitioned() = 0;
   // The name is listed in the last VM metadata's dictionary; false before the first one.
   virtual bool DoesVmExistInDictionary(const std::string& vmName) = 0;
   // Queued: sent to the master (when there is one), then to the listeners.
   virtual void PostVmReservationRequest(
       const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request) = 0;
   // Starts the update queue and hands the host-agent connection its state callback; does
   // not wait for the host agent. Throws what the adapter's construction throws.
   virtual bool ConnectToHostAgent() = 0;

protected:
   ~InventoryManager() override = default;
};

// Null before the factory ran.
InventoryManager* GetInventoryManager();
// For tests: GetInventoryManager answers `manager` until it is given null again.
void SetInventoryManagerForTests(InventoryManager* manager);
// The start sequence's step: makes and publishes the manager; answers true.
bool CreateInventoryManager();

} // namespace Csi::Inventory
