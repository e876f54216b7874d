// A change record's trip from a slave to its master.
#include "qor/csi/kel/inventory/SendToMaster.h"

#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <cstring>
#include <string>

namespace Csi::Inventory {

// Turns a change record into one length-prefixed message and hands it to a link. The sender asks
// the cluster manager for the master when the caller gave no link, builds the message only once it
// has one, and logs a Pelion exception rather than passing it on.
Pelion::Ref<MsgLib::Msg> MakeStateUpdateMsg(const Csi::Notifications::Change& change) {
   std::string body;
   change.Serialize(body);
   const uint32_t bodyLength = uint32_t(body.size());
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(bodyLength + 4, change.GetMessageType()));
   // The record's length goes first as four little-endian bytes, so a 100-byte record makes a
   // 104-byte message body with the record at offset 4.
   Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(msg->GetBody()), bodyLength);
   std::memcpy(msg->GetBody() + 4, body.data(), body.size());
   return msg;
}

void SendToMaster(const Csi::Notifications::Change& change,
                  Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> link) {
   try {
      if (!link) {
         if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster =
                 Csi::Cluster::GetClusterManager()) {
            cluster->GetMaster(link);
         }
      }
      if (!link) {
         return;
      }
      link->Send(MakeStateUpdateMsg(change));
   } catch (const Pelion::Exception& e) {
      InvtLog(Pelion::Service::kLogError,
              "[Change::SendToMaster] Failed to send vm state update to master: %1", e.what());
   }
}

} // namespace Csi::Inventory
