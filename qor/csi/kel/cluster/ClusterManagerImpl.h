// The cluster manager: host id and host list, the roles the election decides, the master's
// slave records and the slave's master record, the agent connections between them, the bad
// peer addresses and the main loop. One per process.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "pelion/main/Functor.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Optional.h"
#include "pelion/main/Ref.h"
#include "pelion/main/Writer.h"
#include "qor/common/QorMutex.h"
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
#include "qor/csi/kel/cluster/KELData.h"
#include "qor/csi/kel/cluster/MsgLib.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/WorkQueue.h"
#include "qor/csi/public/kelNotification/Changes.h"
#include "qor/csi/public/kelNotification/Notification.h"
#include "qor/csi/public/kelNotification/NotificationHandler.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Csi::Cluster {

// Election states as the cluster manager knows them.
enum ElectionState : uint32_t {
   kUninitialized = 0,
   kStartup = 1,
   kChoseMaster = 2,
   kSlaveConnecting = 3,
   kSlave = 4,
   kCandidate = 5,
   kMaster = 6
};
// "Uninitialized" ... "Master"; "Unknown" for any other value.
const char* ElectionStateName(uint32_t state);
// The csi.ClusterInfo.ClusterState announced for an election state.
uint32_t ClusterStateOf(uint32_t electionState);

// Agent message types of the cluster manager's connections.
constexpr uint32_t KEL_SM_SLAVE_MSG = 0;
constexpr uint32_t KEL_MS_SLAVE_CONFIRM_MSG = 1;
constexpr uint32_t KEL_SM_HEARTBEAT_REPLY_MSG = 2;
constexpr uint32_t KEL_MS_HEARTBEAT_MSG = 3;
constexpr uint32_t KEL_TIMESTAMP_MSG = 4;
constexpr uint32_t KEL_PING_MSG = 15;
constexpr uint32_t KEL_PING_REPLY_MSG = 16;

// What the cluster manager works with besides the process: each may be null (then its calls
// are skipped) and must outlive the cluster manager.
struct ClusterManagerParts {
   ClusterManagerElection* election = nullptr;
   OrfsUtils* orfs = nullptr;
   // Where agent connections are accepted; empty: every local address.
   std::string listenAddress;
};

// Locks, taken in this order only: clusterLock (5) before hostlistLock (4) before listenLock
// (2); changeListLock and badIPLock (0) last. Callers of the interface come from any thread;
// the main loop runs on one pool thread.
class ClusterManagerImpl final
    : public ClusterManager,
      public Pelion::ObjectImpl,
      public Notifications::NotificationHandler<Notifications::DumpStateChange>,
      public ClusterSlaveOwner,
      public ClusterPersistenceOwner,
      public ClusterElectionOwner {
public:
   using DumpNotification = Notifications::Notification<Notifications::DumpStateChange>;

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
   int64_t GetVmMetadataVersion() override;
   int64_t GetClusterConfigVersion() override;
   bool GetHostInfo(const std::string& hostId, Pelion::Ref<Csi::HostInfo>& out) override;
   bool IsIsolated() override;
   bool AllSlavesLive() override;
   bool HasPartitionedOrIsolatedSlave() override;
   bool HasQuorum() override;
   void SetElectionCandidacy(bool candidate) override;
   void ForceMaster() override;
   void SetElectionTestFlag() override;

   // The state dump's section.
   bool Handle(const Pelion::Ref<DumpNotification>& notification) override;
   void DumpState(Pelion::Writer& writer, const std::string& indent, int32_t reason);
   // Once per kel.stateLogInterval, the summary line.
   void LogState(const std::string& hostId, const Pelion::Ref<ClusterHostList>& hostList);

   // ClusterElectionOwner.
   void ElectionStateChanged(uint64_t electionId, uint32_t state,
                             const Pelion::Ref<ClusterMaster>& master) override;
   void ClearIsolation() override {}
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

   // Read-only views for the tests of the module.
   uint32_t GetElectionState();
   uint64_t GetSlaveCounter();
   size_t GetNewSlaveCount();
   void GetSlaveRecords(std::unordered_map<std::string, Pelion::Ref<ClusterSlave>>& out);
   int64_t GetSlaveMasterTimeDiff();
   bool IsMasterConfirmed();
   uint32_t GetFailedStoreTypes();
   const ClusterManagerSettings& GetSettings() const { return settings; }
   // The wall clock of the time-stamp messages, microseconds of local time.
   void SetLocalClock(const Pelion::Functor<int64_t>& clock) { localClock = clock; }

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

   ~ClusterManagerImpl() override = default;

   // With clusterLock held.
   void DumpSlaves(Pelion::Writer& writer, const std::string& indent);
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

   // The slave records' ping replies.
   void PingReply(HostPinger* pinger, const std::string& hostId, const std::string& address,
                  uint64_t value);
   ClusterManagerElection* Election() { return parts.election; }

   const ClusterManagerParts parts;
   ClusterManagerSettings settings;
   ClusterSlaveSettings slaveSettings;
   ClusterElectionSettings electionSettings;
   Pelion::Functor<int64_t> localClock;
   uint64_t mainLoopThread = 0;
   HostPinger::ReplyCallback pingReplyHandler;
   uint64_t electionId = 0;
   uint32_t electionState = kUninitialized;
   Pelion::Ref<ClusterMaster> master;
   std::list<Pelion::Ref<ClusterSlave>> newSlaves;
   SlaveMap slaves{10};
   Pelion::Ref<MsgLib::Acceptor> acceptor;
   Pelion::Ref<ClusterPing> clusterPing;
   bool isolated = false;
   bool receivedMasterConfirm = false;
   Pelion::Ref<ClusterPersistence> persistence;
   Pelion::Ref<Csi::VirtualMachineMetadata> vmMetadata;
   Pelion::Ref<KELData> vmMetadataData;
   Pelion::Ref<Csi::ConfigInfoEx> clusterConfig;
   Pelion::Ref<KELData> clusterConfigData;
   Pelion::Ref<Csi::KvStore> kvStore;
   Pelion::Ref<KELData> kvStoreData;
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
   uint32_t lastState = kUninitialized;
   uint32_t lastNotifiedState = kUninitialized;
   bool stateNotified = false;
   BadIpMap badIps{10};
   uint64_t lastStateLog = 0;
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

   Pelion::Ref<QorMutex> changeListLock;
   std::list<Pelion::Ref<SlavePowerOnListChange>> slavePowerOnListChanges;
   std::list<Pelion::Ref<SlaveStateChange>> slaveStateChanges;
   Pelion::Ref<QorMutex> hostlistLock;
   std::string hostId;
   Pelion::Ref<ClusterHostList> hostList;
   Pelion::Ref<QorMutex> listenLock;
   Pelion::Ref<QorMutex> badIPLock;
   Pelion::Ref<QorMutex> clusterLock;
   Pelion::Ref<QorMutex> kvStoreLock;
   Pelion::Ref<QorMutex> kvQuorumStoreLock;
};

// Makes, initialises and registers the process's cluster manager; an exception from the
// initialisation passes to the caller.
bool CreateClusterManager(const ClusterManagerParts& parts = ClusterManagerParts());
// The process's implementation; null before CreateClusterManager.
Pelion::Ref<ClusterManagerImpl> GetClusterManagerImpl();

} // namespace Csi::Cluster
