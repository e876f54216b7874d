// The master's record of one slave: its connection, network heartbeats, timestamp messages,
// ICMP pinging and datastore heartbeat checks, and the slave's state that follows from them.
#pragma once

#include "gen/csi/HostInfo.h"
#include "gen/csi/SlaveInfo/SlaveState.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/ClusterSlaveOwner.h"
#include "qor/csi/kel/cluster/ClusterSlavePinger.h"
#include "qor/csi/kel/cluster/OrfsHostUuid.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace Csi::Cluster {

// "Live", "KELUnreachable", ... through the registered enumeration type.
const std::string& SlaveStateToString(Csi::SlaveInfo::SlaveState state);

// Not locked: the cluster manager calls every operation with its cluster lock held, except
// the datastore heartbeat reports and IcmpReplyReceived, whose times are 64-bit atomics.
class ClusterSlave : public ClusterManager::RemoteHost {
public:
   using SlaveState = Csi::SlaveInfo::SlaveState;

   // `connection` is null and `electionId` and `connectTime` 0 for a host that never
   // connected; `hostUuid` null when its hello carried none. Creates the pinger through the
   // owner with the host's resolved addresses.
   ClusterSlave(ClusterSlaveOwner& owner, uint64_t id, MsgConnection* connection,
                const Pelion::Ref<Csi::HostInfo>& hostInfo,
                const ClusterPing::AddressList& addresses, uint64_t electionId,
                uint64_t connectTime, const OrfsHostUuid* hostUuid);

   // Sends one agent message to the slave. NotInitializedException without a connection; a
   // failed send marks the connection dead and is thrown on.
   void Send(const Pelion::Ref<MsgLib::Msg>& msg) override;
   const std::string& GetHostId() const override;

   // One pass of the cluster manager's main loop: the network heartbeat check while Live,
   // the ICMP check while pinging, the dead-ping check while Dead, and the datastore
   // heartbeat check while checking and not pinging, in that order. Never throws a send
   // failure.
   void Tick();
   void HeartbeatReplyReceived();
   // Any thread.
   void IcmpReplyReceived();
   void SetDeadConnection() { deadConnection = true; }
   // From the datastore records' heartbeat checks, any thread.
   void DatastoreHeartbeatProgress();
   void DatastoreHeartbeatSeen();
   // Live: unreachable and pinging (ICMP pinging on) or dead; otherwise nothing.
   void MarkUnreachableOrDead();
   void StartDatastoreHeartbeatChecks();
   void StopDatastoreHeartbeatChecks();
   // True when `path` was under check.
   bool RemoveHeartbeatDatastore(const std::string& path);
   void UpdateHostInfo(const Pelion::Ref<Csi::HostInfo>& newHostInfo);
   void Dump(Pelion::Writer& writer, const std::string& prefix);

   uint64_t GetId() const { return id; }
   SlaveState GetState() const { return state; }
   uint64_t GetReplyCount() const { return replyCount; }
   bool IsHeartbeatPending() const { return heartbeatPending; }
   bool IsPinging() const { return pinging; }
   bool IsDatastoreChecking() const { return datastoreChecking; }
   bool IsDeadConnection() const { return deadConnection; }
   const std::unordered_set<std::string>& GetDatastoresUnderCheck() const {
      return datastoresUnderCheck;
   }
   const Pelion::Ref<Csi::HostInfo>& GetHostInfo() const { return hostInfo; }
   uint64_t GetElectionId() const { return electionId; }
   uint64_t GetConnectTime() const { return connectTime; }
   bool HasHostUuid() const { return hasHostUuid; }
   const OrfsHostUuid& GetHostUuid() const { return hostUuid; }
   // Set by the cluster manager once it took the slave out of the mount hosts.
   bool AreMountHostsRemoved() const { return mountHostsRemoved; }
   void SetMountHostsRemoved() { mountHostsRemoved = true; }
   MsgConnection* GetConnection() const { return connection.Get(); }

private:
   ~ClusterSlave() override;

   void NetworkHeartbeatCheck(uint64_t now);
   void IcmpCheck(uint64_t now);
   void DeadPingCheck();
   void DatastoreHeartbeatCheck(uint64_t now);
   void SendHeartbeat();
   void SendTimestamp();
   void SetState(SlaveState newState);
   void MarkDead();
   size_t HeartbeatDatastoreCount() const;

   ClusterSlaveOwner& owner;
   const uint64_t id;
   Pelion::Ref<ClusterSlavePinger> pinger;
   const Pelion::Ref<MsgConnection> connection;
   const std::string hostId;
   uint64_t lastReplyTime;
   bool heartbeatPending = false;
   uint64_t replyCount = 0;
   std::unordered_set<std::string> datastoresUnderCheck;
   SlaveState state = SlaveState::Live;
   const uint64_t electionId;
   Pelion::Ref<Csi::HostInfo> hostInfo;
   std::atomic<uint64_t> lastIcmpReplyTime{0};
   std::atomic<bool> icmpReplySeen{false};
   bool datastoreChecking = false;
   std::atomic<bool> datastoreHeartbeatSeen{false};
   std::atomic<uint64_t> lastDatastoreHeartbeatTime{0};
   uint64_t lastTimestampTime = 0;
   bool deadConnection = false;
   uint64_t deadSince = 0;
   const uint64_t connectTime;
   bool mountHostsRemoved = false;
   bool pinging = false;
   // The pinger of this pinging phase failed to start; the phase's time-out already runs.
   bool pingStartFailed = false;
   bool hasHostUuid = false;
   OrfsHostUuid hostUuid;
};

} // namespace Csi::Cluster
