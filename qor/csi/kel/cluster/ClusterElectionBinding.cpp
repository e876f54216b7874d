// The cluster manager's master election.
#include "qor/csi/kel/cluster/ClusterElectionBinding.h"

#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Cluster {

// Adapts the cluster manager's calls to a ClusterElection that it creates, initialises and finally
// stops. Construction wires the election to this object's event poster and inventory and to a UDP
// transport, then registers two listeners that pass notifications on to it. Most other calls go
// straight to the election. Start must come before any loop exists to stop, and the destructor
// uses that fact.
ClusterElectionBinding::ClusterElectionBinding(const ClusterElectionSettings& settings,
                                               ClusterElectionOwner& owner,
                                               const Pelion::Ref<ClusterHostList>& hostList,
                                               const std::string& hostId) {
   Pelion::Ref<ElectionTransport> udp;
   CreateUdpElectionTransport(udp);
   election = new ClusterElection(settings, owner, inventory, events, hostList, hostId, udp);
   // Init runs before either listener is registered, so no notification reaches an election that
   // is not yet initialised.
   election->Init();
   // The Ref member keeps the listener alive while it is registered, and the destructor needs the
   // same pointer to remove it.
   hostAgentListener = new HostAgentListener(election);
   Notifications::Notification<Notifications::HostAgentCnxChange>::AddListener(
       hostAgentListener.Get());
   tiviqListener = new TiviqListener(election);
   Notifications::Notification<Notifications::TiviqStateChange>::AddListener(tiviqListener.Get());
}

// Listeners go first, so that new notifications stop being routed to the election before its loop
// is ended.
ClusterElectionBinding::~ClusterElectionBinding() {
   Notifications::Notification<Notifications::HostAgentCnxChange>::RemoveListener(
       hostAgentListener.Get());
   Notifications::Notification<Notifications::TiviqStateChange>::RemoveListener(
       tiviqListener.Get());
   // The loop refers to this binding's poster and inventory.
   if (started) {
      election->Stop();
   }
}

void ClusterElectionBinding::Start() {
   // A plain bool, so Start and destruction must not overlap on different threads.
   started = true;
   election->Start();
}

void ClusterElectionBinding::SetHostId(const std::string& hostId) {
   election->SetHostId(hostId);
}

void ClusterElectionBinding::SetUninitializedReason(uint32_t reason) {
   election->SetUninitializedReason(reason);
}

void ClusterElectionBinding::ClearUninitializedReason(uint32_t reason) {
   election->ClearUninitializedReason(reason);
}

void ClusterElectionBinding::UpdateHostList(const Pelion::Ref<ClusterHostList>& hostList) {
   election->SetHostList(hostList);
}

// The value is recorded as pending, not current. Until it is adopted, CheckVersion still compares
// peers with the old version but skips the callback for versions the pending one already covers.
void ClusterElectionBinding::SetVersion(uint32_t type, uint64_t version) {
   election->SetPendingVersion(type, version);
}

void ClusterElectionBinding::SetVersionCallback(const VersionCallback& callback) {
   election->SetVersionCallback(callback);
}

void ClusterElectionBinding::MasterHeartbeat() {
   election->ResetSlaveTimeout();
}

void ClusterElectionBinding::MasterShutdown() {
   election->MasterShutdown();
}

void ClusterElectionBinding::SetCandidacy(bool candidate) {
   election->SetCandidateAllowed(candidate);
}

void ClusterElectionBinding::SetForceMaster() {
   election->ForceMaster();
}

void ClusterElectionBinding::SetTestFlag() {
   testFlag = true;
}

void ClusterElectionBinding::UpdateGoodness() {
   election->UpdateGoodness();
}

void ClusterElectionBinding::Dump(Pelion::Writer& writer, const std::string& indent) {
   election->Dump(writer, indent);
}

bool ClusterElectionBinding::HostAgentListener::Handle(
    const Pelion::Ref<Notifications::Notification<Notifications::HostAgentCnxChange>>&
        notification) {
   using Notifications::HostAgentCnxChange;
   // Changes are applied in order, so the last connected or disconnected entry decides the
   // outcome; other states leave the election untouched.
   for (const Pelion::Ref<HostAgentCnxChange>& change : notification->GetChanges()) {
      if (change->state == HostAgentCnxChange::kConnected ||
          change->state == HostAgentCnxChange::kDisconnected) {
         election->HostAgentConnectionChanged(change->state == HostAgentCnxChange::kConnected);
      }
   }
   return true;
}

bool ClusterElectionBinding::TiviqListener::Handle(
    const Pelion::Ref<Notifications::Notification<Notifications::TiviqStateChange>>& notification) {
   for (const Pelion::Ref<Notifications::TiviqStateChange>& change : notification->GetChanges()) {
      // Entries with a false flag are passed on too; TiviqStateChanged ignores them.
      election->TiviqStateChanged(change->initialized);
   }
   return true;
}

std::unique_ptr<ClusterManagerElection>
MakeClusterElection(const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
                    const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId) {
   return std::make_unique<ClusterElectionBinding>(settings, owner, hostList, hostId);
}

} // namespace Csi::Cluster
