// Reservation requests: the master's reader of message type 28, and their posting (to the
// master, then to the listeners); and the VM names the management server's dictionary lists.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/inventory/ClusterHostLookup.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

namespace Csi::Inventory {

// Turns a slave's reservation message into one task on the update queue. The reader checks the
// sender, then the framing, takes a share of the sender's quota, parses the text and puts the
// sender's own host id in the request before it posts. Both posting overloads end in the same
// task, which passes the request to SendToMaster and then to the listeners; the one without a
// share serves requests that are not charged to a sender. The dictionary lookup stands apart from
// that path and only reads the compatibility data under the inventory lock.
void InventoryManagerImpl::VmReservationRequestReadComplete(MsgConnection* connection,
                                                            MsgLib::Msg* msg) {
   using Pelion::Service::kLogError;
   const char kTag[] = "[InventoryManagerImpl::VmReservationRequestReadComplete]";
   const std::string sender = connection->GetPeerId();
   if (!IsMaster()) {
      InvtLog(kLogError,
              "%1 Dropping VM reservation request message from %2 since I am not a master", kTag,
              sender);
      return;
   }
   // The reservation manager answers the sender: it must be a host of the cluster.
   if (sender.empty()) {
      std::string address;
      uint32_t port = 0;
      connection->GetAddr(address, port);
      InvtLog(kLogError, "%1 Dropping VM reservation request message from %2:%3 before its hello",
              kTag, address, port);
      return;
   }
   if (!IsClusterHost(sender)) {
      InvtLog(kLogError, "%1 Dropping VM reservation request message from %2: not in the host list",
              kTag, sender);
      return;
   }
   // The host list test above judges the id; this one judges the connection itself, so giving the
   // id of a cluster host is not enough to get a request queued.
   if (!IsSlaveConnection(connection)) {
      InvtLog(kLogError,
              "%1 Dropping VM reservation request message from %2: not the connection of a "
              "registered slave",
              kTag, sender);
      return;
   }
   const uint32_t available = msg->GetLength() - MsgLib::kMsgHdrSize;
   if (available < 4) {
      InvtLog(kLogError, "%1 Short KELVmReservationRequestMsg from %2. Ignore.", kTag, sender);
      return;
   }
   const uint32_t textLength =
       Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(msg->GetBody()));
   // The body is a 4-byte little-endian length and then exactly that much text: a length of 20
   // needs 24 available bytes, and trailing bytes are refused as well as missing ones. The sum is
   // made in 64 bits because 0xFFFFFFFF + 4 would come out as 3 in 32.
   if (uint64_t(available) != uint64_t(textLength) + 4) {
      InvtLog(kLogError, "%1 Expected %2 got %3 from %4. Ignore.", kTag, uint64_t(textLength) + 4,
              available, sender);
      return;
   }
   // Taken before the text is copied and parsed, so a sender over its quota costs no parsing. An
   // empty share means that TakeQueueShare has already logged the reason and closed the
   // connection.
   const QueueShare share = TakeQueueShare(connection, sender, *msg);
   if (!share) {
      return;
   }
   Pelion::Ref<Csi::Notifications::VmReservationRequest> request;
   if (!Csi::Notifications::VmReservationRequest::FromString(
           std::string(msg->GetBody() + 4, textLength), request)) {
      InvtLog(kLogError, "%1 Invalid VM reservation request data. Ignore.", kTag);
      return;
   }
   // Whom the reservation manager answers is the connection's to say, not the body's.
   if (request->hostId != sender) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 Request from %2 names host %3; taking the sender's host", kTag, sender,
              request->hostId);
      request->hostId = sender;
   }
   PostVmReservationRequest(request, share);
}

void InventoryManagerImpl::PostVmReservationRequest(
    const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request) {
   PostVmReservationRequest(request, nullptr);
}

void InventoryManagerImpl::PostVmReservationRequest(
    const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request, const QueueShare& share) {
   // The task never reads the share. Capturing it by value keeps it alive as long as the queued
   // task, so the message stays charged while it waits.
   Post([request, share] {
      SendToMaster(*request);
      NotifyChanges(std::vector<Pelion::Ref<Csi::Notifications::VmReservationRequest>>{request});
   });
}

bool InventoryManagerImpl::DoesVmExistInDictionary(const std::string& vmName) {
   QorLocker hold(*inventoryLock);
   if (!compatibility.dictionary) {
      InvtLog(Pelion::Service::kLogVerbose,
              "%1 Dictionary is null. Wait for compatInfo to be upated.",
              "[InventoryManagerImpl::DoesVmExistInDictionary]");
      // False here means that the answer is not known yet, which a caller cannot tell from a VM
      // that is missing.
      return false;
   }
   const auto found = compatibility.dictionary->vmIndexes.find(vmName);
   // An entry with a negative index counts as absent: index 0 gives true, index -1 gives false.
   return found != compatibility.dictionary->vmIndexes.end() && found->second >= 0;
}

} // namespace Csi::Inventory
