// The agent's interface to cluster membership: host id and host list, the master and slave
// records, the versions of the persisted cluster objects, the election's switches and the
// role's summary flags. Implemented and registered by the cluster manager.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

namespace Csi::Cluster {

class ClusterHostInfo;

// Thread safe; every operation may be called from any thread once the start sequence made it.
class ClusterManager : public virtual Pelion::Object {
public:
   // A datastore's lock as reported to the cluster manager and to callers of the lock query.
   enum LockState {
      // No acquisition was needed (no protected list, or one naming no VM).
      LockStateNoChange = 0,
      // This agent holds the protected list.
      LockStateLocked = 1,
      // Another host holds it.
      LockStateBusy = 2,
      // Nobody holds it, or this agent released it.
      LockStateUnlocked = 3,
      LockStateUnknown = 4,
   };

   // The record of a remote agent, master or slave.
   class RemoteHost : public Pelion::ObjectImpl {
   public:
      // Sends one agent message to the peer; throws when it cannot.
      virtual void Send(const Pelion::Ref<MsgLib::Msg>& msg) = 0;
      virtual const std::string& GetHostId() const = 0;
   };
   using RemoteHostMap = std::unordered_map<std::string, Pelion::Ref<RemoteHost>>;
   using HostInfoMap = std::unordered_map<std::string, Pelion::Ref<ClusterHostInfo>>;
   // (datastore path, lock state) of a lock query.
   using LockCheckCallback = Pelion::Functor<void, const std::string&, LockState>;
   // (VM path, result) of a power-off file request: 0 done (or the file is this cluster's),
   // 1 no such file, 2 failed, 3 timed out.
   using PowerOffFileCallback = Pelion::Functor<void, const std::string&, int>;

   virtual void Start() = 0;
   virtual void SetHostId(const std::string& hostId) = 0;
   virtual void GetHostId(std::string& out) = 0;
   virtual std::string GetFaultDomainId() = 0;
   // A copy of the current list; null when there is none.
   virtual void GetHostList(Pelion::Ref<Csi::HostList>& out) = 0;
   virtual void GetHostInfoMap(HostInfoMap& out) = 0;
   virtual int64_t GetHostListVersion() = 0;
   // A host list from the management server; true when it was accepted. A list that cannot
   // be serialised throws.
   virtual bool UpdateMembershipList(const Pelion::Ref<Csi::HostList>& hostList) = 0;
   // On a slave, the master record (possibly null); elsewhere `out` is left as it was.
   virtual void GetMaster(Pelion::Ref<RemoteHost>& out) = 0;
   // On the master, sets the entry of every slave; elsewhere logs and leaves `out` alone.
   virtual void GetSlaves(RemoteHostMap& out) = 0;
   // A full or partial VM metadata from the management server; throws InvalidArgument for a
   // partial one before any full one.
   virtual void SetVmMetadata(const Pelion::Ref<Csi::VirtualMachineMetadata>& metadata) = 0;
   virtual int64_t GetVmMetadataVersion() = 0;
   // A cluster configuration from the management server; throws when it cannot be applied.
   virtual void SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>& config) = 0;
   virtual bool SetKvStore(const Pelion::Ref<Csi::KvStore>& store, const std::string& deleteKey,
                           bool isUpdate) = 0;
   virtual bool SetKey(const std::string& key, const std::string& value) = 0;
   virtual bool GetKey(const std::string& key, std::string& value) = 0;
   virtual bool DeleteKey(const std::string& key) = 0;
   virtual void WatchKey(const std::string& key,
                         const Pelion::Functor<void, const std::string&>& watcher, bool watch) = 0;
   virtual int64_t GetClusterConfigVersion() = 0;
   // A copy of the host's record; false, `out` unchanged, when it is not listed.
   virtual bool GetHostInfo(const std::string& hostId, Pelion::Ref<Csi::HostInfo>& out) = 0;
   // This host's heartbeat datastores, and how many of them it heartbeats on now.
   virtual void GetHeartbeatDatastoreCount(uint32_t& total, uint32_t& active) = 0;
   // False for an unknown datastore; else the answer comes through the callback only.
   virtual bool CheckIfDatastoresLocked(const std::string& datastorePath,
                                        const LockCheckCallback& callback) = 0;
   virtual void GetIsolationAddresses(std::set<std::string>& out) = 0;
   virtual void SetIsolationAddresses(const QorRuvo::ClusterAdvancedSettings& settings) = 0;
   // Whether this host heartbeats on the datastore.
   virtual bool IsHeartbeatDatastore(const std::string& path) = 0;
   // The power-off file of a VM on its datastore. Each answers false (the callback never
   // called) when the datastore is unknown. The cancel answers false only when it canceled a
   // queued creation, true when there was none or it is already running.
   virtual bool CreatePowerOffFile(const std::string& vmPath,
                                   const PowerOffFileCallback& callback) = 0;
   virtual bool CancelPowerOffFileCreation(const std::string& vmPath) = 0;
   virtual bool CheckIfPowerOffFileExists(const std::string& vmPath,
                                          const PowerOffFileCallback& callback) = 0;
   virtual bool RemovePowerOffFile(const std::string& vmPath) = 0;
   // Whether the cluster configuration enables distributed storage; false without its record.
   virtual bool IsKessaEnabled() = 0;
   virtual bool IsIsolated() = 0;
   // The datastore was acquired by this master within kel.datastoreAcquireThreshold.
   virtual bool IsDatastoreRecentlyAcquired(const std::string& datastoreName) = 0;
   virtual bool AllSlavesLive() = 0;
   // True when `connection` is the one a slave of this master said its hello on (taken, or
   // waiting to be): what arrives on it is that slave's. Its peer id is then the slave's.
   virtual bool IsSlaveConnection(MsgConnection* connection) = 0;
   virtual bool HasPartitionedOrIsolatedSlave() = 0;
   virtual bool HasQuorum() = 0;
   virtual void SetElectionCandidacy(bool candidate) = 0;
   virtual void ForceMaster() = 0;
   virtual void SetElectionTestFlag() = 0;

protected:
   ~ClusterManager() override = default;
};

// The process-wide cluster manager: null until its factory registered it.
inline Pelion::Ref<ClusterManager>& ClusterManagerHolder() {
   static Pelion::Ref<ClusterManager> holder;
   return holder;
}
inline Pelion::Ref<ClusterManager> GetClusterManager() {
   return ClusterManagerHolder();
}

} // namespace Csi::Cluster
