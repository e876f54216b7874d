// A change record's trip from a slave to its master, as one state-update message.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Changes.h"

namespace Csi::Inventory {

// The envelope before the body: the message's total length, its type and the body's length.
constexpr uint32_t kStateUpdateEnvelope = 12;

// The message (envelope and body) that carries `change`.
Pelion::Ref<MsgLib::Msg> MakeStateUpdateMsg(const Csi::Notifications::Change& change);

// Sends `change` through `link`, or through the cluster manager's master when `link` is null;
// without a master nothing is sent. Never throws: a failure is logged and the record lost.
// Does not wait for the transmission, so it may be called with the inventory lock held.
void SendToMaster(const Csi::Notifications::Change& change,
                  Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> link = nullptr);

// The full state a slave sends: the datastores, then the VMs, then the hosts.
template <typename Ds, typename Vms, typename Hosts>
void SendAllStateToMaster(const Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost>& master,
                          const Ds& dsRecords, const Vms& vmRecords, const Hosts& hostRecords) {
   for (const auto& record : dsRecords) {
      SendToMaster(*record, master);
   }
   for (const auto& record : vmRecords) {
      SendToMaster(*record, master);
   }
   for (const auto& record : hostRecords) {
      SendToMaster(*record, master);
   }
}

} // namespace Csi::Inventory
