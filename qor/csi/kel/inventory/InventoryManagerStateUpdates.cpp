// The master's reader of the slaves' state-update messages (types 7 to 11): the envelope's
// checks, the record read from the body, stamped with the sender and queued like a local one.
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/inventory/ClusterHostLookup.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

namespace Csi::Inventory {
namespace {

std::string PeerAddressOf(MsgConnection& connection) {
   std::string address;
   uint32_t port = 0;
   connection.GetAddr(address, port);
   return address + ":" + std::to_string(port);
}

} // namespace

void InventoryManagerImpl::ReadStateUpdate(MsgConnection* connection, MsgLib::Msg* msg) {
   using Pelion::Service::kLogError;
   const std::string peer = PeerAddressOf(*connection);
   if (!IsMaster()) {
      InvtLog(kLogError, "Dropping state message from %1 since I am not a master", peer);
      return;
   }
   // Records are stamped with the sender's host id: one from a peer that has not said hello
   // would read as this host's own report, one from a stranger as a host it is not.
   const std::string hostId = connection->GetPeerId();
   if (hostId.empty()) {
      InvtLog(kLogError, "Dropping state message from %1 before its hello", peer);
      return;
   }
   if (!IsClusterHost(hostId)) {
      InvtLog(kLogError, "Dropping state message from %1: host %2 is not in the host list", peer,
              hostId);
      return;
   }
   const uint32_t available = msg->GetLength() - MsgLib::kMsgHdrSize;
   if (available < 4) {
      InvtLog(kLogError, "Short KELStateUpdateMsg from %1", peer);
      return;
   }
   const uint32_t textLength =
       Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(msg->GetBody()));
   // Compared in 64 bits: a length near 2^32 must not wrap into a match.
   if (uint64_t(available) != uint64_t(textLength) + 4) {
      InvtLog(kLogError, "Expected %1 got %2 from %3", uint64_t(textLength) + 4, available, peer);
      return;
   }
   // Taken before the body is read: a peer flooding the queue costs little more than its bytes.
   const QueueShare share = TakeQueueShare(connection, hostId, *msg);
   if (!share) {
      return;
   }
   const std::string text(msg->GetBody() + 4, textLength);
   switch (msg->GetType()) {
   case 7: {
      Pelion::Ref<Csi::Notifications::VmStateChange> change;
      if (!Csi::Notifications::VmStateChange::FromString(text, change)) {
         InvtLog(kLogError, "Invalid vm state change data");
         return;
      }
      change->host = hostId;
      PostVmChanges({change}, share);
      break;
   }
   case 8: {
      Pelion::Ref<Csi::Notifications::VmHeartbeatStateChange> change;
      if (!Csi::Notifications::VmHeartbeatStateChange::FromString(text, change)) {
         InvtLog(kLogError, "Invalid Vm heartbeat state change data");
         return;
      }
      change->host = hostId;
      PostVmHeartbeatChanges({change}, share);
      break;
   }
   case 9: {
      Pelion::Ref<Csi::Notifications::VmAppStateChange> change;
      if (!Csi::Notifications::VmAppStateChange::FromString(text, change)) {
         InvtLog(kLogError, "Invalid Vm App state change data");
         return;
      }
      change->host = hostId;
      PostVmAppStateChanges({change}, share);
      break;
   }
   case 10: {
      Pelion::Ref<Csi::Notifications::DsStateChange> change;
      if (!Csi::Notifications::DsStateChange::FromString(text, change)) {
         InvtLog(kLogError, "Invalid datastore state change data");
         return;
      }
      change->host = hostId;
      PostDsChanges({change}, share);
      break;
   }
   case 11: {
      Pelion::Ref<Csi::Notifications::HostStateChange> change;
      if (!Csi::Notifications::HostStateChange::FromString(text, change)) {
         InvtLog(kLogError, "Invalid host state change data");
         return;
      }
      change->hostId = hostId;
      PostHostChanges({change}, share);
      break;
   }
   default:
      break;
   }
}

void InventoryManagerImpl::RegisterStateUpdateReaders() {
   Pelion::Ref<InventoryManagerImpl> self(this);
   for (uint32_t type = 7; type <= 11; ++type) {
      MsgLib::RegisterMsgTypeListener(type, [self](MsgConnection* connection, MsgLib::Msg* msg) {
         self->ReadStateUpdate(connection, msg);
      });
   }
   MsgLib::RegisterMsgTypeListener(28, [self](MsgConnection* connection, MsgLib::Msg* msg) {
      self->VmReservationRequestReadComplete(connection, msg);
   });
}

InventoryManagerImpl::QueueShare InventoryManagerImpl::TakeQueueShare(MsgConnection* connection,
                                                                      const std::string& hostId,
                                                                      const MsgLib::Msg& msg) {
   const std::string peer = PeerAddressOf(*connection);
   QueueShare share = updateQuota->Take(hostId, uint64_t(msg.GetLength()) + kQueuedMsgOverhead);
   if (!share) {
      InvtLog(Pelion::Service::kLogError,
              "Closing connection from %1 (host %2): its state messages waiting to be applied "
              "hold more than %3 bytes - a misbehaving peer",
              peer, hostId, kMaxQueuedBytesPerSender);
      connection->Close();
   }
   return share;
}

} // namespace Csi::Inventory
