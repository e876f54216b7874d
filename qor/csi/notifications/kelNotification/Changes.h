// The change records that travel through the notification lists. Their owners (the inventory,
// the cluster manager, the policies, the execution manager) give them their contents; the lists
// need of them only that they are counted objects.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/KvStore.h"
#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorRuvoOptions.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Csi::Notifications {

// The base of the change records that also travel as agent messages. A change type overrides
// what is used on it; calling one it does not override is a programming error.
class Change : public Pelion::ObjectImpl {
public:
   // The body of the record's state-update message.
   virtual void Serialize(std::string&) const { NOT_IMPLEMENTED(); }
   // Fills an empty record from a message body; false (logged) when the body does not read.
   virtual bool Deserialize(const std::string&) { NOT_IMPLEMENTED(); }
   // Also the agent message type the record travels as.
   virtual uint32_t GetMessageType() const { NOT_IMPLEMENTED(); }
   // The text form for log lines.
   virtual std::string GetText() const { NOT_IMPLEMENTED(); }
   // Applies the record under the inventory lock; false: it changed nothing and is not passed
   // on.
   virtual bool SaveToInventory() { NOT_IMPLEMENTED(); }
};

class VmStateChange;
// An agent's request that the master reserve capacity for some of its VMs.
class VmReservationRequest : public Change {
public:
   // An empty record read from a message body; false when the body does not read.
   static bool FromString(const std::string& text, Pelion::Ref<VmReservationRequest>& out);

   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 28; }
   std::string GetText() const override;
   // The master only hands the request to its listeners.
   bool SaveToInventory() override { return true; }

   // VM id to the csi.PlacementType wanted for it.
   std::map<std::string, int32_t> vms;
   // The issuing host; on the master, the host the request came from.
   std::string hostId;
   // The issuer's monotonic clock, microseconds.
   int64_t issueTime = 0;
};
// Asks the inventory to announce one VM's whole state again; never leaves the agent.
class VmSnapshotRequest : public Change {
public:
   explicit VmSnapshotRequest(std::string vmId) : vmId(std::move(vmId)) {}

   const std::string vmId;
};
class CompatListChange : public Change {};
// Posted when this host becomes or stops being network-isolated.
class IsolationChange : public Pelion::ObjectImpl {
public:
   explicit IsolationChange(bool isolated) : isolated(isolated) {}

   const bool isolated;
};
// Posted when a cluster configuration is applied.
class ClusterConfigChange : public Change {
public:
   ClusterConfigChange(const Csi::ConfigInfoEx* config,
                       const QorRuvo::ClusterAdvancedSettings& settings)
       : config(config), settings(settings) {}

   const Pelion::Ref<const Csi::ConfigInfoEx> config;
   // Parsed from the configuration's HA options.
   const QorRuvo::ClusterAdvancedSettings settings;
};

// Posted after every accepted host list and at the cluster manager's start.
class ClusterMembershipChange : public Pelion::ObjectImpl {
public:
   explicit ClusterMembershipChange(const Ostra::DataArray<Csi::HostInfo>* hosts) : hosts(hosts) {}

   // The host array of the list, never null.
   const Pelion::Ref<const Ostra::DataArray<Csi::HostInfo>> hosts;
};

class DsStateChange;
class HostStateChange;
class VmAppStateChange;
class VmHeartbeatStateChange;

// A state dump request: each module writes its section into `writer`.
class DumpStateChange : public Pelion::ObjectImpl {
public:
   // The reason the dump was asked for; only a user's dump lists the powered-on VMs.
   static constexpr int32_t kReasonUser = 0;
   static constexpr int32_t kReasonFailoverStart = 1;

   DumpStateChange(Pelion::Writer* writer, int32_t reason) : writer(writer), reason(reason) {}

   const Pelion::Ref<Pelion::Writer> writer;
   const int32_t reason;
};

// The role the inventory's model is now built for.
class ClusterStateChange : public Pelion::ObjectImpl {
public:
   // A csi.ClusterInfo.ClusterState value.
   explicit ClusterStateChange(uint32_t state) : state(state) {}

   const uint32_t state;
};

// The state of every listed host as the master sees it, with the cluster state and the master.
struct CompleteClusterState {
   virtual ~CompleteClusterState() = default;

   // Host id to slave state, for the hosts that have a slave record.
   std::map<std::string, uint32_t> hostStates;
   // A csi.ClusterInfo.ClusterState value.
   uint32_t clusterState = 1;
   std::string masterId;
   bool masterHasQuorum = false;
};

class CompleteClusterStateChange : public Pelion::ObjectImpl {
public:
   explicit CompleteClusterStateChange(const CompleteClusterState& state) : state(state) {}

   const CompleteClusterState state;
};

class ExecutionInterrupt;
// The protected VMs found on a datastore this master has just locked.
class InitialProtectedList : public Pelion::ObjectImpl {
public:
   std::string path;
   std::vector<std::string> vmIds;
};
// The connection to the local host agent: kDisconnected, or kConnected once the inventory
// reloads what the host agent reports.
class HostAgentCnxChange : public Pelion::ObjectImpl {
public:
   static constexpr int32_t kDisconnected = 0;
   static constexpr int32_t kConnected = 2;

   explicit HostAgentCnxChange(int32_t state) : state(state) {}

   const int32_t state;
};
// Posted after a key-value store change and at the cluster manager's start.
class KvStoreChange : public Pelion::ObjectImpl {
public:
   explicit KvStoreChange(const Csi::KvStore* kvStore) : kvStore(kvStore) {}

   const Pelion::Ref<const Csi::KvStore> kvStore;
};
// Posted when the VM-process watcher watches the local host's VMs directly.
class TiviqStateChange : public Pelion::ObjectImpl {
public:
   explicit TiviqStateChange(bool initialized) : initialized(initialized) {}

   const bool initialized;
};

} // namespace Csi::Notifications
