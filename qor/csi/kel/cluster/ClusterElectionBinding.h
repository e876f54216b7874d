// The cluster manager's master election: the election itself, with its events posted as HA
// events and the inventory reached through its registration.
#pragma once

#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/ClusterManagerElection.h"
#include "qor/csi/kel/cluster/ElectionInventory.h"
#include "qor/csi/kel/cluster/HaElectionEvents.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <atomic>
#include <memory>

namespace Csi::Cluster {

class ClusterElectionBinding final : public ClusterManagerElection {
public:
   // Makes the election and runs its initialisation (its message types 26 and 27, its
   // listeners of the host-agent connection and the VM-process watcher); the election sends and
   // receives on the election port over UDP.
   ClusterElectionBinding(const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
                          const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId);
   // Ends the election's loop.
   ~ClusterElectionBinding() override;

   void Start() override;
   void SetHostId(const std::string& hostId) override;
   void SetUninitializedReason(uint32_t reason) override;
   void ClearUninitializedReason(uint32_t reason) override;
   void UpdateHostList(const Pelion::Ref<ClusterHostList>& hostList) override;
   void SetVersion(uint32_t type, uint64_t version) override;
   void SetVersionCallback(const VersionCallback& callback) override;
   void MasterHeartbeat() override;
   void MasterShutdown() override;
   void SetCandidacy(bool candidate) override;
   void SetForceMaster() override;
   // Recorded only: no election step reads it.
   void SetTestFlag() override;
   void UpdateGoodness() override;
   void Dump(Pelion::Writer& writer, const std::string& indent) override;

private:
   // Hands the host agent's connection state to the election.
   class HostAgentListener final
       : public Notifications::NotificationHandler<Notifications::HostAgentCnxChange>,
         public Pelion::ObjectImpl {
   public:
      explicit HostAgentListener(const Pelion::Ref<ClusterElection>& election)
          : election(election) {}
      bool Handle(const Pelion::Ref<Notifications::Notification<Notifications::HostAgentCnxChange>>&
                      notification) override;

   private:
      const Pelion::Ref<ClusterElection> election;
   };

   // Tells the election that the VM-process watcher stands in for the host agent.
   class TiviqListener final
       : public Notifications::NotificationHandler<Notifications::TiviqStateChange>,
         public Pelion::ObjectImpl {
   public:
      explicit TiviqListener(const Pelion::Ref<ClusterElection>& election) : election(election) {}
      bool Handle(const Pelion::Ref<Notifications::Notification<Notifications::TiviqStateChange>>&
                      notification) override;

   private:
      const Pelion::Ref<ClusterElection> election;
   };

   HaElectionEvents events;
   RegisteredElectionInventory inventory;
   Pelion::Ref<ClusterElection> election;
   Pelion::Ref<HostAgentListener> hostAgentListener;
   Pelion::Ref<TiviqListener> tiviqListener;
   std::atomic<bool> testFlag{false};
   bool started = false;
};

// What the cluster manager calls in its initialisation to make its election.
using ClusterElectionMaker = std::function<std::unique_ptr<ClusterManagerElection>(
    const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
    const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId)>;
// Makes a ClusterElectionBinding.
std::unique_ptr<ClusterManagerElection>
MakeClusterElection(const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
                    const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId);

} // namespace Csi::Cluster
