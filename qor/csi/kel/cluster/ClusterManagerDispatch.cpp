// The cluster manager's one listener of agent messages: the length rule of each type, then its
// handler.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <string>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

namespace {

enum class Action { kHandle, kDrop, kClose };

// Types whose body length must be exact, at least some size, or is free.
struct LengthRule {
   uint32_t type;
   uint32_t length;
   bool exact;
   int32_t level;
   const char* message;
   bool closeOnFailure;
};

const LengthRule kRules[] = {
    {4, 8, false, kLogError, "KEL_TIMESTAMP_MSG with length: %1 != %2", true},
    {15, 16, false, kLogError, "KEL_PING_MSG with length: %1 != %2", true},
    {16, 16, false, kLogError, "KEL_PING_REPLY_MSG with length: %1 != %2", true},
    {18, 520, true, kLogVerbose, "Bad length (%1 != %2) for KEL_DATASTORE_RELEASED_MSG message",
     false},
    {19, 524, true, kLogVerbose, "Bad length (%1 != %2) for KEL_SM_ACQUIRE_DATASTORE_MSG message",
     false},
    {20, 536, false, kLogVerbose,
     "Bad length (%1 != %2) for KEL_SM_ACQUIRE_DATASTORE_REPLY message", false},
    {23, 520, true, kLogVerbose, "Bad length (%1 != %2) for KEL_SM_LOST_LOCK_MSG message", false},
    {30, 16, false, kLogError, "Bad length (%1 < %2) for KEL_MS_KVSTORE_PROPOSAL message", false},
    {31, 16, true, kLogError, "Bad length (%1 != %2) for KEL_SM_KVSTORE_PROPOSAL_REPLY", false},
};

// The rule of `type` on a body of `length` bytes; logs a failure.
Action CheckLength(uint32_t type, uint32_t length, const uint8_t* body) {
   if (type == KEL_SM_SLAVE_MSG) {
      // The host-id length field is read only when the body holds it.
      if (length < 32) {
         LogAt(kLogError, "KEL_SM_SLAVE_MSG with bad host id length: %1 != %2", length, 32);
         return Action::kClose;
      }
      const uint32_t idLength = LoadLE32(body + 28);
      if (idLength != length - 32) {
         LogAt(kLogError, "KEL_SM_SLAVE_MSG with bad host id length: %1 != %2", idLength,
               length - 32);
         return Action::kClose;
      }
      return Action::kHandle;
   }
   if (type == 25) {
      if (length < 12) {
         LogAt(kLogVerbose, "Bad length (%1 < %2) for KEL_SM_READ_HB_REPLY message", length, 12);
         return Action::kDrop;
      }
      const uint64_t expected = 12 + uint64_t(LoadLE32(body + 8));
      if (length != expected) {
         LogAt(kLogVerbose, "Bad length (%1 != %2) for KEL_SM_READ_HB_REPLY message", length,
               expected);
         return Action::kDrop;
      }
      return Action::kHandle;
   }
   for (const LengthRule& rule : kRules) {
      if (rule.type != type) {
         continue;
      }
      if (rule.exact ? length == rule.length : length >= rule.length) {
         return Action::kHandle;
      }
      LogAt(rule.level, rule.message, length, rule.length);
      return rule.closeOnFailure ? Action::kClose : Action::kDrop;
   }
   return Action::kHandle;
}

// "<peer id> (<address>:<port>)", or the address alone before a hello named the peer.
std::string DescribePeer(MsgConnection* connection) {
   std::string address;
   uint32_t port = 0;
   connection->GetAddr(address, port);
   const std::string where = address + ":" + std::to_string(port);
   const std::string id = connection->GetPeerId();
   return id.empty() ? where : id + " (" + where + ")";
}

} // namespace

void ClusterManagerImpl::ReadComplete(MsgConnection* connection, MsgLib::Msg* msg) {
   static const char* const kTag = "[ClusterManagerImpl::ReadComplete]";
   const uint32_t type = msg->GetType();
   const uint32_t length = msg->GetBodyLength();
   const auto* body = reinterpret_cast<const uint8_t*>(msg->GetBody());
   switch (type) {
   case 0:
   case 1:
   case 2:
   case 3:
   case 4:
   case 15:
   case 16:
   case 18:
   case 19:
   case 20:
   case 21:
   case 22:
   case 23:
   case 24:
   case 25:
   case 30:
   case 31:
      break;
   default:
      LogAt(kLogError, "ReadComplete: Expected message of type %1", type);
      return;
   }
   const Action action = CheckLength(type, length, body);
   if (action == Action::kClose) {
      connection->Close();
      return;
   }
   if (action == Action::kDrop) {
      return;
   }
   switch (type) {
   case KEL_SM_SLAVE_MSG:
      HandleHello(connection, msg);
      return;
   case KEL_SM_HEARTBEAT_REPLY_MSG:
      HandleHeartbeatReply(connection);
      return;
   case KEL_PING_MSG:
      HandlePing(connection, msg);
      return;
   case KEL_PING_REPLY_MSG:
      HandlePingReply(connection, msg);
      return;
   case KEL_MS_SLAVE_CONFIRM_MSG:
   case KEL_MS_HEARTBEAT_MSG:
   case KEL_TIMESTAMP_MSG:
      break;
   case 21:
      ProcessProtectionChangeMsg(connection, std::string(msg->GetBody(), msg->GetBodyLength()));
      return;
   case 22:
      ProcessChangeProtectReply(connection, std::string(msg->GetBody(), msg->GetBodyLength()));
      return;
   case 30:
      // A proposal changes the store only when it comes from this slave's master.
      if (!IsMasterConnection(connection)) {
         LogAt(kLogVerbose, "%1 Dropping message %2 from %3: not the master connection", kTag, type,
               DescribePeer(connection));
         return;
      }
      ProcessProposalFromMaster(connection, msg);
      return;
   case 31:
      ProcessProposalReply(connection, msg);
      return;
   case 18:
      ProcessReleasedDatastoreMsg(connection, body, length);
      return;
   case 19:
      ProcessAcquireDatastoreMsg(connection, body, length);
      return;
   case 20:
      ProcessAcquireDatastoreReply(connection, body, length);
      return;
   case 23:
      ProcessLostLockMsg(connection, body, length);
      return;
   case 24:
      ProcessReadHBMsg(connection, std::string(msg->GetBody(), length));
      return;
   case 25:
      ProcessReadHBReply(connection, body, length);
      return;
   default:
      // The protection and key-value handlers come with their own modules.
      LogAt(kLogVerbose, "%1 No handler for message %2", kTag, type);
      return;
   }
   // Only the peer this host connected to as its master speaks as the master: a master's
   // heartbeat from any other peer, answered, would keep this slave's master time-out from
   // running out while its master is gone, and a master only ever sends these on the
   // connection its slave opened to it.
   if (!IsMasterConnection(connection)) {
      LogAt(kLogVerbose, "%1 Dropping message %2 from %3: not the master connection", kTag, type,
            DescribePeer(connection));
      return;
   }
   if (type == KEL_MS_SLAVE_CONFIRM_MSG) {
      HandleMasterConfirm();
   } else if (type == KEL_MS_HEARTBEAT_MSG) {
      HandleMasterHeartbeat(connection);
   } else {
      HandleTimestamp(msg);
   }
}

} // namespace Csi::Cluster
