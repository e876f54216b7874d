// The cluster manager: host id and host list, the roles the election decides, the master's
// slave records and the slave's master record, the agent connections between them, the bad
// peer addresses and the main loop. One per process.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmProtectionList.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"
#include "qor/csi/kel/cluster/ClusterElectionBinding.h"
#include "qor/csi/kel/cluster/ClusterElectionOwner.h"
#include "qor/csi/kel/cluster/ClusterElectionSettings.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"
#include "qor/csi/kel/cluster/ClusterManagerElection.h"
#include "qor/csi/kel/cluster/ClusterManagerSettings.h"
#include "qor/csi/kel/cluster/ClusterMaster.h"
#include "qor/csi/kel/cluster/ClusterPersistence.h"
#include "qor/csi/kel/cluster/ClusterPersistenceOwner.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/ClusterSlave.h"
#include "qor/csi/kel/cluster/ClusterSlaveOwner.h"
#include "qor/csi/kel/cluster/ClusterSlaveSettings.h"
#include "qor/csi/kel/cluster/ElectionState.h"
#include "qor/csi/kel/cluster/HBDatastore.h"
#include "qor/csi/kel/cluster/KELData.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"
#include "qor/csi/kel/cluster/TemporalObjectCache.h"
#include "qor/csi/kel/cluster/VmMetadataUtils.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Csi::Cluster {

// "Uninitialized" ... "Master"; "Unknown" for any other value.
const char* ElectionStateName(uint32_t state);
// The csi.ClusterInfo.ClusterState announced for an election state.
uint32_t ClusterStateOf(uint32_t electionState);

// What the cluster manager works with besides the process: each may be null (then its calls
// are skipped) and must outlive the cluster manager.
struct ClusterManagerParts {
   ClusterManagerElection* election = nullptr;
   // When set, and `election` is null, the initialisation makes the election with it.
   ClusterElectionMaker makeElection;
   OrfsUtils* orfs = nullptr;
   // Where agent connections are accepted; empty: every local address.
   std::string listenAddress;
};

// Locks, taken in this order only: configApplyLock (9, above every lock of the configuration's
// listeners, which it is held across) before kvStoreLock (6) before
// clusterLock or kvQuorumStoreLock (5, never together) before hostlistLock (4) before
// listenLock (2); changeListLock and badIPLock (0) last. Callers of the interface come from any
// thread; the main loop runs on one pool thread.
class ClusterManagerImpl final
    : public ClusterManager,
      public Pelion::ObjectImpl,
      public Notifications::NotificationHandler<Notifications::DumpStateChange>,
      public Notifications::NotificationHandler<Notifications::DsStateChange>,
      public Notifications::NotificationHandler<Notifications::VmStateChange>,
      public Notifications::NotificationHandler<Notifications::ClusterConfigChange>,
      public Notifications::NotificationHandler<Notifications::HostAgentCnxChange>,
      public ClusterSlaveOwner,
      public ClusterPersistenceOwner,
      public ClusterElectionOwner,
      public ClusterDatastoreOwner,
      public HBDatastoreOwner {
public:
   using DumpNotification = Notifications::Notification<Notifications::DumpStateChange>;
   using DsNotification = Notifications::Notification<Notifications::DsStateChange>;
   using VmNotification = Notifications::Notification<Notifications::VmStateChange>;
   using ConfigNotification = Notifications::Notification<Notifications::ClusterConfigChange>;
   using HostAgentNotification = Notifications::Notification<Notifications::HostAgentCnxChange>;
   using IsolationNotification = Notifications::Notification<Notifications::IsolationChange>;
   using KeyWatcher = Pelion::Functor<void, const std::string&>;
   using BRLProtectList = ClusterDatastore::BRLProtectList;
   using ProtectListMap = std::unordered_map<std::string, Pelion::Ref<BRLProtectList>>;
   // VM configuration path to protect (true) or unprotect (false), byte-wise order, so that
   // the VMs of one datastore are adjacent.
   using ProtectionChangeSet = std::map<std::string, bool>;

   explicit ClusterManagerImpl(const ClusterManagerParts& parts = ClusterManagerParts());

   // Reads the settings and the local files and registers the message types; see the .cpp.
   void Initialize();
   // Start's part that runs the I/O and membership queues, work queued before included.
   void StartQueues();

   // ClusterManager.
   void Start() override;
   void SetHostId(const std::string& hostId) override;
   void GetHostId(std::string& out) override;
   std::string GetFaultDomainId() override;
   void GetHostList(Pelion::Ref<Csi::HostList>& out) override;
   void GetHostInfoMap(HostInfoMap& out) override;
   int64_t GetHostListVersion() override;
   bool UpdateMembershipList(const Pelion::Ref<Csi::HostList>& hostList) override;
   void GetMaster(Pelion::Ref<RemoteHost>& out) override;
   // True, with the master's connection, while this host is a slave with a master.
   bool GetMasterConnection(Pelion::Ref<MsgConnection>& out);
   void GetSlaves(RemoteHostMap& out) override;
   void SetVmMetadata(const Pelion::Ref<Csi::VirtualMachineMetadata>& metadata) override;
   int64_t GetVmMetadataVersion() override;
   void SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>& config) override;
   bool SetKvStore(const Pelion::Ref<Csi::KvStore>& store, const std::string& deleteKey,
                   bool isUpdate) override;
   bool SetKey(const std::string& key, const std::string& value) override;
   bool GetKey(const std::string& key, std::string& value) override;
   bool DeleteKey(const std::string& key) override;
   void WatchKey(const std::string& key, const KeyWatcher& watcher, bool watch) override;
   int64_t GetClusterConfigVersion() override;
   bool GetHostInfo(const std::string& hostId, Pelion::Ref<Csi::HostInfo>& out) override;
   void GetIsolationAddresses(std::set<std::string>& out) override;
   void SetIsolationAddresses(const QorRuvo::ClusterAdvancedSettings& settings) override;
   bool IsIsolated() override;
   bool AllSlavesLive() override;
   // True when `connection` is the one the slave its hello named holds (registered, or its
   // hello checked and waiting for the main loop).
   bool IsSlaveConnection(MsgConnection* connection) override;
   bool HasPartitionedOrIsolatedSlave() override;
   bool HasQuorum() override;
   void SetElectionCandidacy(bool candidate) override;
   void ForceMaster() override;
   void SetElectionTestFlag() override;

   // The state dump's section.
   bool Handle(const Pelion::Ref<DumpNotification>& notification) override;
   // Keeps the parsed settings; with the host agent connected, renews the isolation
   // addresses and pinger.
   bool Handle(const Pelion::Ref<ConfigNotification>& notification) override;
   // On a connection to the host agent: the isolation addresses and pinger, the thumbprints.
   bool Handle(const Pelion::Ref<HostAgentNotification>& notification) override;
   void DumpState(Pelion::Writer& writer, const std::string& indent, int32_t reason);
   // Once per kel.stateLogInterval, the summary line.
   void LogState(const std::string& hostId, const Pelion::Ref<ClusterHostList>& hostList);

   // ClusterElectionOwner.
   void ElectionStateChanged(uint64_t electionId, uint32_t state,
                             const Pelion::Ref<ClusterMaster>& master) override;
   void ClearIsolation() override;
   bool ConnectToMaster(const std::string& address, int32_t port, uint64_t electionId,
                        const std::string& masterHostId,
                        Pelion::Ref<ClusterMaster>& master) override;
   void AddBadIP(const std::string& address, int32_t reason) override;
   void RemoveBadIP(const std::string& address, int32_t reason) override;
   bool VerifyHost(MsgConnection& connection) override;
   bool IsBadIP(const std::string& address, int32_t& reason) override;

   // ClusterSlaveOwner.
   const ClusterSlaveSettings& GetSlaveSettings() override { return slaveSettings; }
   void CreateSlavePinger(const ClusterPing::AddressList& addresses, const std::string& hostId,
                          Pelion::Ref<ClusterSlavePinger>& out) override;
   bool StartHBDatastoreChecking(const std::string& path, ClusterSlave& slave) override;
   void StopHBDatastoreChecking(const std::string& path, ClusterSlave& slave) override;
   void AddSlaveStateChange(ClusterSlave& slave, Csi::SlaveInfo::SlaveState state) override;
   void HandleSlaveFailure(ClusterSlave& slave) override;
   // Takes the slave out of the datastores' mount hosts, once per record.
   void ReleaseSlaveMountHosts(ClusterSlave& slave) override;

   // ClusterPersistenceOwner.
   std::string GetConfigFilePath(const std::string& fileName) override;
   void QueueIoWork(bool retry, const std::string& name,
                    const Pelion::Functor<void>& work) override;
   std::string GetMasterHostId() override;
   void SendMsgToMaster(const Pelion::Ref<MsgLib::Msg>& msg) override;
   bool GetHostThumbprint(const std::string& hostId, std::string& thumbprint) override;

   // Connections.
   void ListenForMessages();
   // Makes the listener again a poll interval later; one retry pending at a time.
   void ScheduleListenRetry();
   void AcceptComplete(MsgLib::Acceptor* acceptor, MsgConnection* connection,
                       MsgLib::DeadCallback& dead);
   void DeadSlaveCnx(MsgConnection* connection);
   void MasterShutdown(MsgConnection* connection);
   void SendTestPing(MsgConnection& connection, uint64_t start, uint32_t sent);
   // The listener of every message type the cluster manager reads.
   void ReadComplete(MsgConnection* connection, MsgLib::Msg* msg);

   // Host list.
   void ReadHostFile(const std::string& name, bool& found, uint32_t& ioError);
   void NewHostList(uint32_t type, uint64_t version, const uint8_t* data, uint32_t length,
                    bool compressed, uint32_t uncompressedLength);
   // True when the list was accepted.
   bool UpdateMembershipListInt(const Pelion::Ref<Csi::HostList>& list, const std::string& text,
                                bool fromManagementServer);
   void SetThumbPrintAndSendNotification(const Pelion::Ref<ClusterHostList>& oldList,
                                         const Pelion::Ref<ClusterHostList>& newList);
   void UpdateSslThumbprintInfo(const Csi::HostList& newList, const ClusterHostList& oldList);
   void PushAllSslThumbprints();
   void PostMembershipChange(const Ostra::DataArray<Csi::HostInfo>* hosts);
   Pelion::Ref<ClusterHostList> GetHostListRef();

   // A persisted object's write ended: `error` 0 or an errno.
   void StoreDone(uint32_t type, uint64_t version, int error);
   // Hands the record to the persistence and keeps it for a retry of a failed write.
   void StorePersisted(uint32_t type, const std::string& name, uint64_t version,
                       const Pelion::Ref<KELData>& data);
   // A failed write of `type` is tried again from the record kept, after a back-off that
   // doubles with each failure in a row; one retry pending per type.
   void ScheduleStoreRetry(uint32_t type);
   void RetryStore(uint32_t type);
   void HandToPersistence(uint32_t type, const std::string& name, uint64_t version,
                          const Pelion::Ref<KELData>& data);

   // Persisted objects (T: Csi::ConfigInfoEx, Csi::VirtualMachineMetadata, Csi::KvStore).
   // Reads `name` at start; `ok` false (logged) when nothing usable was read, `ioError` the
   // errno of a failed read (0 for a missing file).
   template <typename T>
   void ReadPersistentObject(const std::string& name, uint32_t type, bool compressed, bool& ok,
                             uint32_t& ioError, Pelion::Ref<T>& object, Pelion::Ref<KELData>& data);
   // Makes `object` current when its version is higher (or 0 with `force`) and it belongs to
   // this cluster, and starts its write; false when refused (logged), with `stale` (when
   // given) telling a version that was not higher. Takes hostlistLock and clusterLock itself.
   template <typename T>
   bool UpdatePersistentObject(const std::string& name, uint32_t type, T* object,
                               const Pelion::Ref<KELData>& data, bool force,
                               Pelion::Ref<T>& current, Pelion::Ref<KELData>& currentData,
                               bool* stale = nullptr);
   // Answer a peer's fetch: the current record when it is not older than asked, else
   // version 0 without data.
   void FetchClusterConfig(uint32_t type, uint64_t requested,
                           const ClusterPersistence::ReplyBuilder& reply,
                           Pelion::Ref<MsgLib::Msg>& out);
   void FetchVmMetadata(uint32_t type, uint64_t requested,
                        const ClusterPersistence::ReplyBuilder& reply,
                        Pelion::Ref<MsgLib::Msg>& out);
   void FetchKvStore(uint32_t type, uint64_t requested,
                     const ClusterPersistence::ReplyBuilder& reply, Pelion::Ref<MsgLib::Msg>& out);

   // Cluster configuration.
   void NewClusterConfig(uint32_t type, uint64_t version, const uint8_t* bytes, uint32_t length,
                         bool compressed, uint32_t uncompressedLength);
   // Applies an accepted configuration: the advanced settings, the allowed agent keys into
   // kel.cfg, the re-read timers, and the ClusterConfigChange. Called with configApplyLock.
   void SaveKelConfigSettings(const Pelion::Ref<Csi::ConfigInfoEx>& config);

   // VM metadata and protect lists.
   static void ApplyVmMetadataUpdate(const Csi::VirtualMachineMetadata& current,
                                     const Csi::VirtualMachineMetadataUpdate& update,
                                     Pelion::Ref<Csi::VirtualMachineMetadata>& result);
   static void CopyVmMetadata(const Csi::VirtualMachineMetadata& metadata,
                              Pelion::Ref<Csi::VirtualMachineMetadata>& result);
   // Entries keyed by index: `current`, less `deleted`, then `update` over it. Entries are
   // shared, not copied.
   static void UpdateIndexedArray(const Ostra::DataArray<Csi::DictionaryEntry>* current,
                                  const Ostra::DataArray<Csi::DictionaryEntry>* update,
                                  const Ostra::DataArray<Csi::DictionaryEntry>* deleted,
                                  Pelion::Ref<Ostra::DataArray<Csi::DictionaryEntry>>& result);
   static void UpdateIndexedArray(const Ostra::DataArray<Csi::VmCompatibility>* current,
                                  const Ostra::DataArray<Csi::VmCompatibility>* update,
                                  const Ostra::DataArray<Csi::DictionaryEntry>* deleted,
                                  Pelion::Ref<Ostra::DataArray<Csi::VmCompatibility>>& result);
   void NewVmMetadata(uint32_t type, uint64_t version, const uint8_t* bytes, uint32_t length,
                      bool compressed, uint32_t uncompressedLength);
   void UpdateVmProtectionList(const Csi::VmProtectionList* protectionList,
                               const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
                               const VmMetadataUtils::QuickDictionary& dictionary, int64_t version,
                               bool fullUpdate);
   static bool CreatePerDatastoreProtectLists(const ProtectionChangeSet& changes, int64_t version,
                                              bool fullUpdate, ProtectListMap& lists);
   // With clusterLock held.
   void UpdateProtectVmMap(const std::string& datastorePath, const BRLProtectList& list);
   static void MergeProtectList(BRLProtectList& target, const BRLProtectList& list);
   // Master, main loop: a VM's changed reservations reach its datastore.
   void ProcessVmStateChange(const std::string& cfgPath, const TriState<int64_t>& memReservation,
                             const TriState<int64_t>& cpuReservation,
                             const Pelion::Optional<int64_t>& staticMemOverhead,
                             const Pelion::Optional<int64_t>& GlintCacheReservation);

   // Datastores the cluster manager tracks: the least of them that the protect lists need.
   // Inserts the record (a kept protect list for its path goes to it); replaces one of the
   // same path.
   void AddDatastoreRecord(const Pelion::Ref<ClusterDatastore>& datastore);
   // The protect list kept for a datastore not yet known; null when none.
   Pelion::Ref<BRLProtectList> GetKeptProtectList(const std::string& path);

   // Key-value store.
   bool SetKvStoreInt(const Csi::KvStore& store, const std::string& deleteKey, bool isUpdate);
   static void UpdateKvStore(const Csi::KvStore& store, const std::string& deleteKey,
                             std::unordered_map<std::string, std::string>& index,
                             Pelion::Ref<Csi::KvStore>& result);
   // With clusterLock held; queues the watcher calls of changed and removed keys.
   void UpdateKvStoreFastLookup(const Csi::KvStore& store);
   // With clusterLock held.
   int64_t GetNewKvStoreVersion();
   // With clusterLock held: only a master with quorum writes keys; else the line under `tag`.
   bool MayWriteKvStoreLocked(const char* tag);
   bool SendProposalToAllSlaves(const Csi::KvStore& store, const std::string& deleteKey,
                                bool isUpdate);
   bool WaitForQuorum();
   void ProcessProposalReply(MsgConnection* connection, MsgLib::Msg* msg);
   void ProcessProposalFromMaster(MsgConnection* connection, MsgLib::Msg* msg);
   void NewKvStore(uint32_t type, uint64_t version, const uint8_t* bytes, uint32_t length,
                   bool compressed, uint32_t uncompressedLength);

   // Protection changes through a slave.
   void ProcessProtectionChangeMsg(MsgConnection* connection, const std::string& body);
   void ProcessChangeProtectReply(MsgConnection* connection, const std::string& body);
   // Appends the outcome to `stream` (which holds the path) and sends it as message 22.
   static void SendChangeProtectReply(MsgConnection& connection, bool success, uint32_t firstCode,
                                      uint32_t secondCode, std::ostringstream& stream);

   // Network isolation.
   void CreateIsolationPinger();
   // One pass of the check, from the main loop.
   void CheckHostNetworkIsolation(uint32_t liveSlaveCount);
   // With clusterLock held.
   void NotePowerOnListIsolation();
   // The power-on list's view: the isolated value it carries and its versions.
   void GetPowerOnListIsolation(bool& isolatedOut, uint64_t& version, uint64_t& published);

   // Cluster state.
   void PostCompleteClusterState();
   void ComputeCompleteClusterState(Notifications::CompleteClusterState& out);

   // The main loop: Start posts it; each pass waits (unless `wait` is false), applies one
   // election change and runs the duties of the role.
   struct MainLoopState {
      Pelion::Ref<ClusterHostList> prevHostList;
      bool wasMaster = false;
      bool wasSlave = false;
   };
   void MainLoop();
   void MainLoopIteration(MainLoopState& loop, bool wait);

   // The master's records of slaves that said hello, power-on list changes.
   class SlavePowerOnListChange : public PartitionedHostStateChange {
   public:
      explicit SlavePowerOnListChange(const Pelion::Ref<ClusterSlave>& slave) : slave(slave) {}
      const Pelion::Ref<ClusterSlave> slave;
   };
   void AddSlavePowerOnListChange(const Pelion::Ref<SlavePowerOnListChange>& change);
   void AddSlaveStateChange(const Pelion::Ref<ClusterSlave>& slave,
                            const Pelion::Optional<uint32_t>& state);

   // Zlib images of serialised objects.
   static bool Compress(const std::string& text, Pelion::Ref<KELData>& out);
   static bool Uncompress(const KELData& record, std::string& out);

   // Datastores: the set the inventory reports, lock changes, directory and file names,
   // power-off files, heartbeat datastores and the datastore messages (types 18-20, 23-25).
   void GetHeartbeatDatastoreCount(uint32_t& total, uint32_t& active) override;
   bool CheckIfDatastoresLocked(const std::string& datastorePath,
                                const LockCheckCallback& callback) override;
   bool IsHeartbeatDatastore(const std::string& path) override;
   bool CreatePowerOffFile(const std::string& vmPath,
                           const PowerOffFileCallback& callback) override;
   bool CancelPowerOffFileCreation(const std::string& vmPath) override;
   bool CheckIfPowerOffFileExists(const std::string& vmPath,
                                  const PowerOffFileCallback& callback) override;
   bool RemovePowerOffFile(const std::string& vmPath) override;
   bool IsKessaEnabled() override;
   bool IsDatastoreRecentlyAcquired(const std::string& datastoreName) override;
   // Queue the notification for the main loop.
   bool Handle(const Pelion::Ref<DsNotification>& notification) override;
   bool Handle(const Pelion::Ref<VmNotification>& notification) override;
   void ProcessDsAndVmNotifications(const std::string& localHostId);
   void ProcessDsStateNotification(const DsNotification& notification,
                                   const std::string& localHostId);
   void ProcessVmStateChanges(const VmNotification& notification);
   void AddDatastore(const Notifications::DsStateChange& change, const std::string& localHostId);
   void RemoveDatastore(const Notifications::DsStateChange& change, const std::string& localHostId);
   bool FindDatastore(const std::string& path, Pelion::Ref<ClusterDatastore>& out);
   // A slave's reply begins with the datastore's path: false, with a warning under `tag`,
   // when it names none or one not known.
   bool FindReplyDatastore(std::istream& reply, const char* tag,
                           Pelion::Ref<ClusterDatastore>& out);
   // With clusterLock held, or on the main loop.
   ClusterDatastore* FindDatastoreLocked(const std::string& path);
   bool IsDatastoreReleasePending(const std::string& datastoreName);
   // 0 when the cluster directory of the datastore is there (or, with `create`, was made).
   int CreateClusterDirectory(const std::string& datastorePath, bool create,
                              std::string& cachedDir);
   static std::string GetHeartbeatFilePath(const std::string& clusterDir,
                                           const std::string& hostId);
   static std::string GetPowerOnListFilePath(const std::string& clusterDir,
                                             const std::string& hostId);
   void UpdateLocalHeartbeatInfo(const std::string& localHostId,
                                 const Pelion::Ref<ClusterHostList>& list);
   void RunLocalHeartbeats();
   void RunSlaveHeartbeatChecks();
   // Main loop: the periodic datastore steps and the lock changes for the inventory.
   bool DatastoreCheckDue();
   void CheckMasterDatastores();
   void CheckSlaveDatastores();
   void ProcessDatastoreLockChanges();
   void ScheduleHbDatastoreCleanup(const Pelion::Ref<ClusterHostList>& hostList);
   // The master's datastore work ends with the role: records only slaves mount go, their
   // protect lists kept.
   void ResetDatastoresForStateChange();
   void ProcessReleasedDatastoreMsg(MsgConnection* connection, const uint8_t* body,
                                    uint32_t bodyLength);
   void ProcessAcquireDatastoreMsg(MsgConnection* connection, const uint8_t* body,
                                   uint32_t bodyLength);
   void ProcessAcquireDatastoreReply(MsgConnection* connection, const uint8_t* body,
                                     uint32_t bodyLength);
   void ProcessLostLockMsg(MsgConnection* connection, const uint8_t* body, uint32_t bodyLength);
   void ProcessReadHBMsg(MsgConnection* connection, const std::string& requestText);
   void SendHbMsgReply(MsgConnection& connection, uint32_t resultFlag, uint32_t resultValue,
                       const std::string& replyText);
   void ProcessReadHBReply(MsgConnection* connection, const uint8_t* body, uint32_t bodyLength);
   // ClusterDatastoreOwner and HBDatastoreOwner.
   std::string GetHostId() override;
   ClusterDatastoreSettings GetDatastoreSettings() override;
   void QueueWorkItem(const Pelion::Functor<void>& work) override;
   uint64_t GetPowerOffFileCreateTimeout() override;
   void AddDatastoreLockChange(ClusterDatastore& datastore, LockState state,
                               const PathSet& protectedVms,
                               const PathSet& pendingProtects) override;
   bool HasPendingLockChange(const std::string& path) override;
   void SendFailedAcquire(MsgConnection& connection, const std::string& path, uint32_t result,
                          uint32_t secondary) override;
   void NotifyDatastoreUnlockedLocally(const std::string& path) override;
   void AddSlavePowerOnListChange(ClusterSlave& slave, PartitionedHostStateChange* change) override;
   bool GetInventoryVm(const std::string& cfgPath, InventoryVmSettings& out) override;
   void PostCompatListChange() override;
   bool GetPowerOnList(uint64_t lastVersion, bool& isolated, std::set<std::string>& vms,
                       uint64_t& version) override;
   // For the tests of the module.
   uint64_t GetPoweredOnVmsVersion();
   size_t GetPendingDsVmNotificationCount();

   // Read-only views for the tests of the module.
   uint32_t GetElectionState();
   uint64_t GetSlaveCounter();
   size_t GetNewSlaveCount();
   void GetSlaveRecords(std::unordered_map<std::string, Pelion::Ref<ClusterSlave>>& out);
   int64_t GetSlaveMasterTimeDiff();
   bool IsMasterConfirmed();
   uint32_t GetFailedStoreTypes();
   size_t GetBadIPCount();
   // Peers choose their addresses: past this many bad ones, a new one takes the place of the
   // address marked least recently.
   static constexpr size_t kMaxBadIps = 1024;
   const ClusterManagerSettings& GetSettings() const { return settings; }

private:
   class ElectionChange : public Pelion::ObjectImpl {
   public:
      ElectionChange(uint64_t electionId, uint32_t state, const Pelion::Ref<ClusterMaster>& master)
          : electionId(electionId), state(state), master(master) {}
      const uint64_t electionId;
      const uint32_t state;
      const Pelion::Ref<ClusterMaster> master;
   };
   class SlaveStateChange : public Pelion::ObjectImpl {
   public:
      SlaveStateChange(const Pelion::Ref<ClusterSlave>& slave,
                       const Pelion::Optional<uint32_t>& state)
          : slave(slave), state(state) {}
      const Pelion::Ref<ClusterSlave> slave;
      const Pelion::Optional<uint32_t> state;
   };

   // One reason for an address being bad.
   class BadIPTypeEntry : public Pelion::ObjectImpl {
   public:
      BadIPTypeEntry(ClusterManagerImpl& owner, uint64_t now)
          : owner(owner), firstTime(now), lastTime(now) {}
      // 0 not bad now, 1 bad, 2 no longer bad: remove.
      virtual int IsBadIP(const std::string& address, uint64_t now) = 0;
      virtual void SetBadIP(const std::string& address, uint64_t now) = 0;
      virtual void DumpLine(Pelion::Writer& writer, const std::string& prefix, uint64_t now) = 0;

      ClusterManagerImpl& owner;
      uint64_t firstTime;
      uint64_t lastTime;
      uint32_t count = 0;
   };
   class InvalidCredentialsIP;
   class UnreachableIP;
   class BadIPEntry : public Pelion::ObjectImpl {
   public:
      Pelion::Ref<BadIPTypeEntry> slots[2];
      uint32_t count = 0;
   };
   using BadIpMap = std::unordered_map<std::string, Pelion::Ref<BadIPEntry>>;
   using SlaveMap = std::unordered_map<std::string, Pelion::Ref<ClusterSlave>>;

   // Waits for the ping replies being handled: the process's ping engine outlives the manager.
   ~ClusterManagerImpl() override;

   // With clusterLock held.
   void DumpSlaves(Pelion::Writer& writer, const std::string& indent);
   // Takes clusterLock; `brief` leaves out what each record shows only in a full dump.
   void DumpDatastores(Pelion::Writer& writer, const std::string& indent, bool brief);
   // Main loop steps.
   void CheckElectionState(std::list<Pelion::Ref<ClusterSlave>>& closing, bool wait);
   void ProcessElectionChange();
   void HandleStateTransition();
   void AddNewSlaves(const std::string& hostId, const Pelion::Ref<ClusterHostList>& hostList);
   void AddNotPresentSlaves(const std::string& hostId,
                            const Pelion::Ref<ClusterHostList>& hostList);
   void UpdateSlaveHostInfo(const Pelion::Ref<ClusterHostList>& hostList);
   void TickSlaves(uint32_t& liveCount);
   void ProcessSlavePowerOnListChanges();
   void ReportSlaveStateChanges();
   void RemoveDeletedSlaves(const ClusterHostList& newList, const ClusterHostList& oldList);
   void RemoveSlave(const std::string& hostId, Pelion::Ref<ClusterSlave>& slave);
   // With clusterLock held.
   void AddSlave(const Pelion::Ref<ClusterSlave>& slave);
   void DropSlave(const Pelion::Ref<ClusterSlave>& slave);
   // A slave record for `hostId` of `hostList`; false when the host is not listed.
   bool MakeSlave(const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId,
                  MsgConnection* connection, uint64_t electionId, const OrfsHostUuid* uuid,
                  Pelion::Ref<ClusterSlave>& out);

   // Message handlers.
   void HandleHello(MsgConnection* connection, MsgLib::Msg* msg);
   bool IsMasterConnection(MsgConnection* connection);
   void HandleMasterConfirm();
   void HandleMasterHeartbeat(MsgConnection* connection);
   void HandleTimestamp(MsgLib::Msg* msg);
   void HandleHeartbeatReply(MsgConnection* connection);
   void HandlePing(MsgConnection* connection, MsgLib::Msg* msg);
   void HandlePingReply(MsgConnection* connection, MsgLib::Msg* msg);
   // The thumbprint the peer of `connection` presented; empty without one.
   static std::string PeerThumbprint(MsgConnection& connection);

   // Bad addresses, with badIPLock held.
   void RemoveBadIPType(BadIpMap::iterator position, int32_t reason);
   void DropLeastRecentBadIP();

   // Every pinger's replies: the isolation pinger's end isolation, the others reach their
   // slave record.
   void PingReply(HostPinger* pinger, const std::string& hostId, const std::string& address,
                  uint64_t value);
   // The three fetch handlers' shared answer.
   void FetchPersisted(uint32_t type, uint64_t requested,
                       const ClusterPersistence::ReplyBuilder& reply,
                       Pelion::Ref<MsgLib::Msg>& out);
   // With clusterLock held: leaves isolation; true when an IsolationChange is to be posted.
   bool EndIsolationLocked();
   static void PostIsolationChange(bool isolated);
   ClusterManagerElection* Election() {
      return parts.election != nullptr ? parts.election : ownedElection.get();
   }

   const ClusterManagerParts parts;
   ClusterManagerSettings settings;
   ClusterSlaveSettings slaveSettings;
   ClusterElectionSettings electionSettings;
   uint64_t mainLoopThread = 0;
   // A reply the engine has matched may still be on its way when the pinger stops: the
   // handler reaches the manager only while it lives, and its end waits for those under way.
   struct PingReplyTarget {
      std::shared_mutex lock;
      ClusterManagerImpl* manager = nullptr;
   };
   const std::shared_ptr<PingReplyTarget> pingReplyTarget = std::make_shared<PingReplyTarget>();
   HostPinger::ReplyCallback pingReplyHandler;
   uint64_t electionId = 0;
   uint32_t electionState = kUninitialized;
   Pelion::Ref<ClusterMaster> master;
   std::list<Pelion::Ref<ClusterSlave>> newSlaves;
   SlaveMap slaves{10};
   Pelion::Ref<MsgLib::Acceptor> acceptor;
   Pelion::Ref<ClusterPing> clusterPing;
   Pelion::Ref<HostPinger> isolationPinger;
   bool isolationPinging = false;
   uint64_t isolationPingStart = 0;
   bool isolated = false;
   QorRuvo::ClusterAdvancedSettings clusterConfigSettings;
   bool receivedMasterConfirm = false;
   Pelion::Ref<ClusterPersistence> persistence;
   Pelion::Ref<Csi::VirtualMachineMetadata> vmMetadata;
   Pelion::Ref<KELData> vmMetadataData;
   Pelion::Ref<Csi::ConfigInfoEx> clusterConfig;
   Pelion::Ref<KELData> clusterConfigData;
   Pelion::Ref<Csi::KvStore> kvStore;
   Pelion::Ref<KELData> kvStoreData;
   std::unordered_map<std::string, std::string> kvFastLookup{10};
   std::unordered_map<std::string, KeyWatcher> kvWatchers{10};
   // Guarded by kvQuorumStoreLock: the version a master waits to see acknowledged, 0 none.
   int64_t pendingProposalVersion = 0;
   // The high half of the versions this master makes, and whether its term is new.
   uint32_t kvElectionId = 0;
   bool kvNewTerm = false;
   ProtectListMap _protectedVmMap{10};
   bool addedAllHosts = false;
   uint64_t masterSince = 0;
   uint64_t hostListChangedAt = 0;
   Pelion::Ref<Csi::WorkQueue> _ioWorkQueue;
   Pelion::Ref<Csi::WorkQueue> _ioRetryWorkQueue;
   std::list<Pelion::Ref<ElectionChange>> electionChanges;
   uint64_t slaveCounter = 0;
   // The VMs powered on at this host and the set's version (the clock at construction).
   std::unordered_set<std::string> poweredOnVms{10};
   uint64_t poweredOnVmsVersion = 0;
   uint64_t publishedPoweredOnVmsVersion = 0;
   bool powerOnListIsolated = false;
   uint32_t lastState = kUninitialized;
   uint32_t lastNotifiedState = kUninitialized;
   bool stateNotified = false;
   BadIpMap badIps{10};
   uint64_t lastStateLog = 0;
   std::set<std::string> isolationAddresses;
   // Local clock minus the master's, from its last time stamp; 64 bits so that no skew wraps.
   int64_t slaveMasterTimeDiff = 0;
   Pelion::Ref<Csi::WorkQueue> membershipChangeQueue;
   bool allSlavesLive = false;
   bool partitionedOrIsolatedSlave = false;
   bool quorum = false;
   // The master connection the last successful ConnectToMaster opened: only its peer speaks
   // as the master.
   Pelion::Ref<MsgConnection> masterConnection;
   // Persisted types whose last write failed, one bit per type: the election stays
   // uninitialized while any is set.
   std::atomic<uint32_t> failedStoreTypes{0};
   // The last record handed to the persistence per type and the failed writes in a row since
   // its last good one; guarded by storeRetryLock, under which only the persistence's own lock
   // is taken (it may itself be taken under clusterLock or hostlistLock).
   struct KeptStore {
      std::string name;
      uint64_t version = 0;
      Pelion::Ref<KELData> data;
      uint32_t failures = 0;
   };
   std::mutex storeRetryLock;
   std::array<KeptStore, ClusterPersistence::kTypeCount> keptStores;
   Csi::UnderWay storeRetries[ClusterPersistence::kTypeCount]{
       Csi::UnderWay{"StoreRetry-hostlist"}, Csi::UnderWay{"StoreRetry-cluster-config"},
       Csi::UnderWay{"StoreRetry-vm-metadata"}, Csi::UnderWay{"StoreRetry-kv-store"}};

   // Configurations apply in the order they are accepted: held from acceptance to the end of
   // their apply, before any other lock of the cluster manager.
   Pelion::Ref<QorMutex> configApplyLock;
   Pelion::Ref<QorMutex> changeListLock;
   std::list<Pelion::Ref<SlavePowerOnListChange>> slavePowerOnListChanges;
   std::list<Pelion::Ref<SlaveStateChange>> slaveStateChanges;
   Pelion::Ref<QorMutex> hostlistLock;
   std::string hostId;
   Pelion::Ref<ClusterHostList> hostList;
   Pelion::Ref<QorMutex> listenLock;
   Csi::UnderWay listenRetry{"ListenRetry"};
   Pelion::Ref<QorMutex> badIPLock;
   Pelion::Ref<QorMutex> clusterLock;
   Pelion::Ref<QorMutex> kvStoreLock;
   Pelion::Ref<QorMutex> kvQuorumStoreLock;
   // Datastores (the set, lock changes, power-on VMs, heartbeat datastores).
   class DatastoreLockChange : public Pelion::ObjectImpl {
   public:
      DatastoreLockChange(ClusterDatastore* datastore, uint32_t state, const PathSet& setA,
                          const PathSet& setB)
          : datastore(datastore), state(state), setA(setA), setB(setB) {}
      const Pelion::Ref<ClusterDatastore> datastore;
      const uint32_t state;
      const PathSet setA;
      const PathSet setB;
   };
   // One queued notification: exactly one of the two is set.
   struct DsVmNotification {
      Pelion::Ref<DsNotification> ds;
      Pelion::Ref<VmNotification> vm;
   };
   using DatastoreMap = std::unordered_map<std::string, Pelion::Ref<ClusterDatastore>>;
   using LockChangeMap = std::unordered_map<std::string, Pelion::Ref<DatastoreLockChange>>;
   void UpdateInventoryDatastoreLocks(const LockChangeMap& changes);
   // With clusterLock held.
   void DeleteDatastore(DatastoreMap::iterator position);
   // With clusterLock held: the management server's list of a record that goes, kept in
   // _protectedVmMap for a later re-add of the path when it names a VM.
   void KeepProtectList(const std::string& path, ClusterDatastore& datastore);
   void SetLocalHbDatastoreEnabled(const std::string& path, bool enabled);
   HBDatastoreSettings ReadHbDatastoreSettings();
   DatastoreMap datastores{10};
   DatastoreMap hbCheckDatastores{10};
   std::unordered_map<std::string, Pelion::Ref<HBDatastore>> localHbDatastores{10};
   std::list<DsVmNotification> pendingDsVmNotifications;
   bool notificationsPending = false;
   uint64_t datastoreGeneration = 0;
   LockChangeMap pendingLockChanges{10};
   Pelion::Ref<TemporalObjectCache<std::string>> recentlyAcquiredDatastores;
   bool heartbeatingStarted = false;
   Csi::UnderWay hbDatastoreCleanup{"heartbeat datastore cleanup"};
   bool hbDatastoreCleanupStarted = false;
   uint64_t lastHbDatastoreCleanup = 0;
   uint64_t lastDatastoreCheck = 0;
   // The host id as the datastore records read it under their own lock, below hostlistLock.
   Pelion::Ref<QorMutex> datastoreOwnerLock{new QorMutex("datastoreOwnerLock", 1, false)};
   std::string datastoreOwnerHostId;

   // The election the initialisation made: last, so its loop ends before what it calls goes.
   std::unique_ptr<ClusterManagerElection> ownedElection;
};

// Makes, initialises and registers the process's cluster manager; an exception from the
// initialisation passes to the caller.
bool CreateClusterManager(const ClusterManagerParts& parts = ClusterManagerParts());
// The process's implementation; null before CreateClusterManager.
Pelion::Ref<ClusterManagerImpl> GetClusterManagerImpl();

} // namespace Csi::Cluster
