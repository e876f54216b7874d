// The inventory manager's implementation, shared by the module's sources.
#pragma once

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "ostra/Array.h"
#include "pelion/core/Log.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/hal/KelInvtHost.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/hal/StatsProviderImpl.h"
#include "qor/csi/kel/inventory/DatastoreRelease.h"
#include "qor/csi/kel/inventory/InventoryCompatibility.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/inventory/SenderQueueQuota.h"
#include "qor/csi/kel/inventory/TovanOperationQueue.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/InventoryMarks.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/ExecutionInterrupt.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi::Inventory {

// What the connect reaches of the host-agent adapter; tests give their own.
struct HostAgentHooks {
   // Makes the adapter's process-wide objects; throws what their construction throws.
   std::function<void()> createHalObjects;
   // Hands the connection its state callback and starts the reconnect monitor.
   std::function<bool(KelInvtHost::StateCallback)> start;
   // The host agent's HTTP port, which the local host's record names for its peers.
   std::function<int32_t()> httpProxyPort;
   // Asks the host agent to save its configuration; throws the host agent's faults.
   std::function<void()> syncConfiguration;
};
HostAgentHooks RealHostAgentHooks();

// Orders counted references by object.
struct RefLess {
   template <typename T> bool operator()(const Pelion::Ref<T>& a, const Pelion::Ref<T>& b) const {
      return a.Get() < b.Get();
   }
};

class InventoryManagerImpl
    : public InventoryManager,
      public InventoryMarks,
      public InventoryOperationProvider,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterConfigChange> {
public:
   using VmSet = std::set<Pelion::Ref<Vm>, RefLess>;
   using DatastoreSet = std::set<Pelion::Ref<Datastore>, RefLess>;
   using DsChanges = std::vector<Pelion::Ref<Csi::Notifications::DsStateChange>>;
   using HostChanges = std::vector<Pelion::Ref<Csi::Notifications::HostStateChange>>;
   using VmChanges = std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>;
   using VmHeartbeatChanges = std::vector<Pelion::Ref<Csi::Notifications::VmHeartbeatStateChange>>;
   using VmAppChanges = std::vector<Pelion::Ref<Csi::Notifications::VmAppStateChange>>;

   explicit InventoryManagerImpl(HostAgentHooks hooks);

   // InventoryManager.
   void GetHosts(HostList& out) override;
   void GetHost(const std::string& hostId, Pelion::Ref<Host>& out) override;
   const std::string& GetHostId() override;
   bool IsMarkedFt(const std::string& vmCfgPath) override;
   void GetVmsOnHost(const std::string& hostId, VmList& out) override;
   bool GetVm(const std::string& vmId, Pelion::Ref<Vm>& out) override;
   bool GetLocalVm(const std::string& vmId, Pelion::Ref<Vm>& out) override;
   void GetVms(const std::vector<std::string>& vmIds,
               std::map<std::string, Pelion::Ref<Vm>>& out) override;
   bool IsKessaDatastore(const std::string& path) override;
   bool IsPlyxDatastore(const std::string& path) override;
   void FilterKessaDatastores(const std::set<std::string>& paths,
                              std::set<std::string>& out) override;
   void FilterFtVms(const std::set<std::string>& vmIds, std::set<std::string>& out) override;
   bool GetVmLocalPowerState(const std::string& vmId, Pelion::Optional<int32_t>& out) override;
   bool GetAgentVmHost(const std::string& vmCfgPath, std::string& out) override;
   void UpdateAgentVms(const Csi::ConfigInfoEx* config) override;
   uint32_t GetNumRequiredAgentVms() override;
   void GetHostsAndVms(HostMap& hosts, HostVmMap& hostVms, AgentVmMap& agentVms) override;
   void ComputeRestartCompatMap(const std::set<std::string>& vmIds, CompatSets& out) override;
   void ComputeLumoCompatMap(const std::set<std::string>& vmIds, CompatSets& out) override;
   bool GetFtVm(const std::string& vmId, Pelion::Ref<Vm>& out) override;
   void GetLocalDatastores(DatastoreList& out) override;
   uint32_t GetNumLocalDatastores() override;
   void GetDatastoresOnHost(const std::string& hostId, DatastoreList& out) override;
   bool GetDatastore(const std::string& path, Pelion::Ref<Datastore>& out) override;
   std::string GetHostString(const std::string& hostId) override;
   std::string GetDatastorePath(const std::string& key) override;
   void InitProtectedVmList(const std::string& path,
                            const std::vector<ProtectedListVm>& vms) override;
   void SetVmsDesiredProtection(const std::set<std::string>& vmIds, bool value) override;
   void AddProtectedVms(const std::set<std::string>& vmIds) override;
   void UnprotectVms(const std::set<std::string>& vmIds) override;
   void RequestUnprotectVms(const std::vector<std::string>& vmIds) override;
   void MarkPowerOffCreateRetry(const std::string& vmId) override;
   void MarkPowerOffCreateRetryDone(const std::string& vmId) override;
   void SetClusterState(uint32_t state) override;
   void ProcessHostState(const std::string& hostId,
                         const Pelion::Optional<int32_t>& state) override;
   void
   ProcessPowerOnList(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) override;
   uint32_t GetClusterState() override;
   void UpdateDatastoreLockStatus(const LockStates& states) override;
   void RemoveHosts(const std::set<std::string>& hostIds) override;
   InventoryOperationProvider* GetOperationProvider() override;
   StatsProvider* GetStatsProvider() override;
   void GetHostAgentAbout(Pelion::Ref<Tovan::AboutInfo>& out) override;
   void MarkFT(const std::string& vmCfgPath) override;
   void MarkFTDone(const std::string& vmCfgPath) override;
   bool FlattenShares(const std::string& vmId, const double& sharesPerVcpu,
                      const double& sharesPerMb, Pelion::Ref<Tovan::Vm::ConfigSpec>& spec) override;
   void CalculateSharesPerRsc(double& sharesPerVcpu, double& sharesPerMb) override;
   void UpdateHostSslThumbprints(const std::set<std::string>& add,
                                 const std::set<std::string>& remove) override;
   void SetDatastoreDisabled(const std::string& path) override;
   void UnsetDatastoreDisabled(const std::string& path) override;
   void NotifyDatastoreUnlockedLocally(const std::string& path) override;
   void MarkSLumo(const std::string& vmCfgPath) override;
   void MarkSLumoDone(const std::string& vmCfgPath) override;
   void FilterUnprotectedVms(const std::map<std::string, int32_t>& in,
                             std::map<std::string, int32_t>& out) override;
   void ReportKelPowerOff(const std::string& vmId) override;
   bool IsAnyHostPartitioned() override;
   bool DoesVmExistInDictionary(const std::string& vmName) override;
   bool ConnectToHostAgent() override;

   // InventoryOperationProvider.
   using OperationQueue = Csi::TovanOperationQueue<KelTaskInfoListener>;
   void PowerOnVm(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) override;
   void ShutdownGuestAsync(const std::string& vmId, const OperationDone& done,
                           const OperationError& error) override;
   void CreateScreenshot(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) override;
   void ReconfigureVm(const std::string& vmId, const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                      Pelion::Ref<Ostra::MoRef>& task) override;
   void RegisterVm(const std::string& cfgPath, const Pelion::Optional<std::string>& name,
                   Pelion::Ref<Ostra::MoRef>& task) override;
   void VmPowerOn(const std::string& vmId, const OperationDone& done,
                  const OperationError& error) override;
   void VmPowerOff(const std::string& vmId, const OperationDone& done,
                   const OperationError& error) override;
   void TerminateAsync(const std::string& vmId, const OperationDone& done,
                       const OperationError& error) override;
   void VmReset(const std::string& vmId, const OperationDone& done,
                const OperationError& error) override;
   void VmCreateScreenshot(const std::string& vmId, const OperationDone& done,
                           const OperationError& error) override;
   void VmReconfigure(const std::string& vmId, const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                      const OperationDone& done, const OperationError& error) override;
   void VmRegister(const std::string& cfgPath, const Pelion::Optional<std::string>& name,
                   const OperationDone& done, const OperationError& error) override;
   void AnswerVmQuestion(const std::string& vmId, const std::string& questionId,
                         const std::string& answer) override;
   bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) override;
   // A state backup after the backup-state delay; a request while one is pending is absorbed.
   void ScheduleStateBackup() override;
   void StartSecondary(const std::string& primaryVmId, const std::string& secondaryCfgPath,
                       const std::string& host, int32_t port, const std::string& sslThumbprint,
                       Pelion::Ref<Ostra::MoRef>& task) override;
   void StartSecondaryOnRemoteHost(const std::string& primaryVmId,
                                   const std::string& secondaryCfgPath, const std::string& host,
                                   int32_t port, const std::string& sslThumbprint,
                                   const OperationDone& done, const OperationError& error) override;
   void UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info,
                                const std::string& action) override;
   bool IsHostAgentVersion(const std::string& version) override;
   bool IsHostAgentVersionCompatible(const std::string& version) override;
   bool IsVmCleanlyPoweredOff(const std::string& vmId) override;
   void ReloadVm(const std::string& vmId) override;
   void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                   const std::string& location) override;
   void GetVmConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) override;
   OperationQueue* GetOperationQueue() { return operationQueue.Get(); }
   // The host reaches the VM's home datastore and the datastores it uses; a host that is not
   // live counts as healthy. The first form relies on the caller's lock.
   bool IsHostComponentHealthyForVmLocked(const std::string& hostId, const std::string& vmId);
   bool IsHostComponentHealthyForVm(const std::string& hostId, const std::string& vmId);

   // The state dump and the cluster-configuration handler.
   virtual void DumpState(Pelion::Writer& writer, int32_t reason);
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              notification) override;
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
           notification) override;

   // The steps on the update queue.
   void ProcessHostAgentCnxChange(int32_t state);
   // The host agent's first full state is in the model: the connection is whole.
   void ProcessHostAgentFullState();
   void ProcessClusterChange(uint32_t state);
   void ProcessHostChanges(const HostChanges& changes);
   void ProcessVmChange(const VmChanges& changes);
   void ProcessDsChanges(const DsChanges& changes);
   void ProcessVmHeartbeatChanges(const VmHeartbeatChanges& changes);
   void ProcessVmAppStateChanges(const VmAppChanges& changes);
   void
   ProcessPartitionedHostChange(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list);
   // The power-on list of a host that is up but whose agent is silent: it names where the VMs
   // that no host reports run, and takes nothing away, as it may be older than what its host
   // last told.
   void
   ProcessUnreachableHostChange(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list);
   void
   PostUnreachableHostChange(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list);
   void BackupStateCB();
   // Posts a step on the update queue.
   void Post(const Pelion::Functor<void>& step);
   // `share` (a sender's share of the queue) is held until the work item goes.
   using QueueShare = Pelion::Ref<Pelion::ObjectImpl>;
   void PostDsChanges(const DsChanges& changes, const QueueShare& share = nullptr);
   void PostHostChanges(const HostChanges& changes, const QueueShare& share = nullptr);
   void PostVmChanges(const VmChanges& changes, const QueueShare& share = nullptr);
   void PostVmHeartbeatChanges(const VmHeartbeatChanges& changes,
                               const QueueShare& share = nullptr);
   void PostVmAppStateChanges(const VmAppChanges& changes, const QueueShare& share = nullptr);
   // The master's reader of message types 7 to 11, on the message layer's thread; it touches
   // the model only through the update queue. A sender whose messages waiting there would hold
   // more than kMaxQueuedBytesPerSender (each its length and kQueuedMsgOverhead) is taken
   // for a misbehaving peer: its connection is closed.
   void ReadStateUpdate(MsgConnection* connection, MsgLib::Msg* msg);
   // A slave's full state of a thousand VMs is about 3,000 messages of a few hundred bytes.
   static constexpr uint64_t kMaxQueuedBytesPerSender = uint64_t(8) << 20;
   // What a queued record costs beyond its text: the record, its work item, the queue's entry.
   static constexpr uint64_t kQueuedMsgOverhead = 512;
   SenderQueueQuota& GetUpdateQuota() { return *updateQuota; }
   // The sender's share of the update queue for `msg`; null, with the connection closed and a
   // line, when the sender holds its whole share already.
   QueueShare TakeQueueShare(MsgConnection* connection, const std::string& hostId,
                             const MsgLib::Msg& msg);
   // The master's reader of reservation requests (type 28); the request names its sender.
   void VmReservationRequestReadComplete(MsgConnection* connection, MsgLib::Msg* msg);
   // On the update queue: sent to the master (when there is one), then to the listeners.
   void PostVmReservationRequest(
       const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request) override;
   void
   PostVmReservationRequest(const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request,
                            const QueueShare& share);
   // Installs the readers of types 7 to 11 and 28, replacing earlier ones.
   void RegisterStateUpdateReaders();
   // Hands the interrupt to its listeners on the update queue, so that it follows the VM
   // records posted before it.
   void
   PostExecutionInterrupt(const Pelion::Ref<Csi::Notifications::ExecutionInterrupt>& interrupt);

   // The model, with the inventory lock held.
   void AddDatastoresLocked(DatastoreList& datastores, const std::string& hostId);
   bool RemoveDatastoreLocked(const std::string& path, const std::string& hostId);
   void RemoveDatastoresLocked(const std::set<std::string>& paths, const std::string& hostId);
   void RemoveHostsLocked(const std::set<std::string>& hostIds);
   // `drop`: a VM no host knows leaves the model even when it is to be protected. True when
   // listeners must hear of the VM's loss.
   bool RemoveVmLocked(const std::string& vmId, const std::string& hostId, bool drop);
   // Associates the VM with the host (none: only into the VM map). A VM a host reports again
   // loses its associations with unreachable and dead hosts.
   void AddVmLocked(const Pelion::Ref<Vm>& vm, const std::string& hostId, const std::string& moId);
   // The records that a partitioned host's power-on list makes of its VMs.
   void ProcessPartitionedVms(const std::string& hostId, const std::vector<std::string>& poweredOn,
                              VmChanges& out);
   // The stored records (not copies); null when absent.
   Datastore* FindDatastoreLocked(const std::string& path);
   Host* FindHostLocked(const std::string& hostId);
   Vm* FindVmLocked(const std::string& vmId);
   void AddHostLocked(const Pelion::Ref<Host>& host);
   bool IsDatastoreDisabled(const std::string& path);

   // The bookkeeping sets the VM records consult, with the lock held.
   bool IsPoweringOffLocked(const std::string& vmId) const {
      return poweringOffVms.count(vmId) != 0;
   }
   bool IsMarkedSLumoLocked(const std::string& vmCfgPath) const {
      return sLumoMarks.count(vmCfgPath) != 0;
   }
   // Before the agent powers a VM off: its power-off report is then the agent's.
   void MarkVmPowerOff(const std::string& vmId);
   // Takes the inventory lock unless the calling thread holds it.
   void MarkVmPowerOffDone(const std::string& vmId);
   bool MaskCleanShutdown() const { return maskCleanShutdown.load(); }
   bool LogsVmStateChanges() const { return logVmStateChange; }
   using DictionaryEntries = Pelion::Ref<const Ostra::DataArray<Csi::DictionaryEntry>>;
   // Replaces (or updates) the compatibility data, then posts a CompatListChange.
   void ProcessVmCompatMatrixChange(
       const Pelion::Ref<const Csi::VmCompatMatrix>& matrix, const DictionaryEntries& deletedVms,
       const DictionaryEntries& deletedHosts,
       const Pelion::Ref<const VmMetadataUtils::QuickDictionary>& dictionary, bool replace);
   void PostCompatMatrixChange(
       const Pelion::Ref<const Csi::VmCompatMatrix>& matrix, const DictionaryEntries& deletedVms,
       const DictionaryEntries& deletedHosts,
       const Pelion::Ref<const VmMetadataUtils::QuickDictionary>& dictionary, bool replace);
   const CompatibilityInfo& GetCompatibilityLocked() const;
   // Re-announces one VM's whole state: sent to the master, then posted; not applied.
   void ProcessVmSnapshotRequest(const Pelion::Ref<Csi::Notifications::VmSnapshotRequest>& request);

   // Power-off reports, component health, marks, thumbprints, backup and resource settings.
   // On the update queue: a slave sends the master the VM's whole state.
   void ProcessKelPowerOffReport(const std::string& vmId);
   // On the host-agent connection's step, without the lock: the agent's own pool gets its
   // memory limit, once per process unless the wanted limit grows.
   void ConfigureResources();

   QorMutex& GetLock() { return *inventoryLock; }
   Csi::WorkQueue& GetUpdateQueue() { return *updateQueue; }
   bool IsMaster() const { return clusterState.load() == kClusterMaster; }
   bool IsSlave() const { return clusterState.load() == kClusterSlave; }
   // For tests: a datastore disabled for the agent, without the disabling's wait.
   void SetDatastoreDisabledForTests(const std::string& path, bool disabled);
   // For tests: the disabled datastore's release (null when not disabled), to wake its wait.
   Pelion::Ref<DatastoreRelease> GetDatastoreReleaseForTests(const std::string& path);
   // Seconds; read from the configuration at connect.
   int64_t GetBackupStateDelay() const { return backupStateDelay; }
   // For tests: the role without the update queue's step.
   void SetClusterStateForTests(uint32_t state) { clusterState = state; }

   static constexpr uint32_t kClusterUninitialized = 0;
   static constexpr uint32_t kClusterSlave = 2;
   static constexpr uint32_t kClusterMaster = 3;
   // csi.SlaveInfo.SlaveState values.
   static constexpr int32_t kSlaveLive = 0;
   static constexpr int32_t kSlaveUnreachable = 1;
   static constexpr int32_t kSlaveDead = 2;
   static constexpr int32_t kSlavePartitioned = 3;
   static constexpr int32_t kSlaveIsolated = 4;

protected:
   ~InventoryManagerImpl() override;

private:
   // Applies a record made by `mark` for each VM the host-to-VM map lists for the host; keeps
   // those that changed something.
   void ApplyToHostVmsLocked(const std::string& hostId,
                             const std::function<void(Csi::Notifications::VmStateChange&)>& mark,
                             VmChanges& kept);
   // The local host's VMs, datastores and every host as records that carry their whole state.
   void GetAllState(VmChanges& vmOut, DsChanges& dsOut, HostChanges& hostOut);
   // With the lock held; `lumo` brings the FT primaries' rule.
   void ComputeCompatMap(const std::set<std::string>& vmIds,
                         const std::unordered_map<int32_t, CompatMask>& masks, bool lumo,
                         CompatSets& out);
   void ShrinkToLocalHostLocked();
   // Empties the local host's part of the model for a fresh load from the host agent.
   void ResetLocalPartLocked();
   // The local host's record, made again when a removal took it.
   Host& LocalHostLocked();
   void CopyVmsLocked(const VmSet& from, VmList& out);
   void CopyDatastoresLocked(const std::string& hostId, DatastoreList& out);
   bool GetVmLocked(const std::string& vmId, Pelion::Ref<Vm>& out);

   const HostAgentHooks hooks;
   int64_t backupStateDelay = 30;
   int64_t lastBackupTime = 0;
   // Written by the backup callback, read by the connect step on the update queue.
   std::atomic<bool> backupOnConnect{false};
   Pelion::Ref<Csi::WorkQueue> updateQueue;
   // What each slave's state messages may hold on it.
   const Pelion::Ref<SenderQueueQuota> updateQuota;
   Pelion::Ref<QorScheduledSingleCallback> backupCallback;
   // Follows the host-agent connection; finds VMs through this manager, which outlives it.
   Pelion::Ref<Csi::StatsProviderImpl> statsProvider;
   std::unordered_map<std::string, Pelion::Ref<Host>> hosts;
   std::unordered_map<std::string, Pelion::Ref<Vm>> vms;
   std::unordered_map<std::string, Pelion::Ref<Datastore>> datastores;
   std::unordered_map<std::string, Pelion::Ref<Datastore>> datastoresByMoId;
   std::unordered_map<std::string, VmSet> hostVms;
   std::unordered_map<std::string, DatastoreSet> hostDatastores;
   Pelion::Ref<QorMutex> inventoryLock;
   // Read without the lock by the message threads while the update queue writes it.
   std::atomic<uint32_t> clusterState{0};
   int32_t hostAgentCnxState = 0;
   // False from a connect's reset until the host agent's first full state is applied: a
   // slave's full state from an emptied model would tell the master its VMs are gone.
   bool localModelWhole = false;
   int64_t parentRPMemoryLimit = 100;
   int64_t configuredParentRPMemoryLimit = 0;
   bool resourcesConfigured = false;
   std::map<std::string, Pelion::Ref<Pelion::System::ScheduledItem>> ftMarks;
   std::unordered_map<std::string, Pelion::Ref<DatastoreRelease>> disabledDatastores;
   std::unordered_map<std::string, Pelion::Ref<Pelion::System::ScheduledItem>> disableTimers;
   Pelion::Ref<QorMutex> disabledDsLock;
   std::atomic<bool> flattenSharesEnabled{true};
   std::unordered_map<std::string, std::string> agentVms;
   uint32_t requiredAgentVms = 0;
   std::set<std::string> poweringOffVms;
   std::map<std::string, Pelion::Ref<Pelion::System::ScheduledItem>> sLumoMarks;
   std::set<std::string> retryCreatePowerOffVms;
   bool logVmStateChange = false;
   std::atomic<bool> maskCleanShutdown{true};
   CompatibilityInfo compatibility;
   const Pelion::Ref<OperationQueue> operationQueue;
};

// The "Invt" logger (made by the factory; the default logger until then).
Pelion::Service::Logger* InventoryLogger();

template <typename... Args> void InvtLog(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = InventoryLogger();
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

// Makes a manager on `hooks`, publishes it as the process-wide one and registers it with the
// notification lists; tests call it with their own hooks.
InventoryManagerImpl* CreateInventoryManagerWith(HostAgentHooks hooks);

} // namespace Csi::Inventory
