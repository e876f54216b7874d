// What the cluster manager asks of its master election.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// The bits of the election's uninitialized-reason mask.
constexpr uint32_t kReasonHostAgentNotConnected = 1;
constexpr uint32_t kReasonTcpSocketsNotSetup = 2;
constexpr uint32_t kReasonLocalStoreInaccessible = 4;
constexpr uint32_t kReasonGoodnessUnknown = 8;
constexpr uint32_t kReasonFirewallClosed = 16;

// Thread safe; the election outlives no cluster manager, which may own it.
class ClusterManagerElection {
public:
   virtual ~ClusterManagerElection() = default;

   // Posts the election loop and starts the election's event queue.
   virtual void Start() = 0;
   virtual void SetHostId(const std::string& hostId) = 0;
   virtual void SetUninitializedReason(uint32_t reason) = 0;
   virtual void ClearUninitializedReason(uint32_t reason) = 0;
   virtual void UpdateHostList(const Pelion::Ref<ClusterHostList>& hostList) = 0;
   // The version of a persisted object, by its type number, that this host announces.
   virtual void SetVersion(uint32_t type, uint64_t version) = 0;
   // (type, version, host id, IP text, TCP port) of a newer object a peer announced.
   using VersionCallback =
       Pelion::Functor<void, uint32_t, uint64_t, const std::string&, const std::string&, int32_t>;
   virtual void SetVersionCallback(const VersionCallback& callback) = 0;
   // The master is alive: its deadline moves to now plus the master time-out.
   virtual void MasterHeartbeat() = 0;
   // The connection to the master died.
   virtual void MasterShutdown() = 0;
   virtual void SetCandidacy(bool candidate) = 0;
   virtual void SetForceMaster() = 0;
   virtual void SetTestFlag() = 0;
   // The set of local datastores changed.
   virtual void UpdateGoodness() = 0;
   // The section beginning "<indent>ClusterElection:\n".
   virtual void Dump(Pelion::Writer& writer, const std::string& indent) = 0;
};

} // namespace Csi::Cluster
