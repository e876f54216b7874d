// The cluster manager's one listener of agent messages: the length rule of each type, then its
// handler.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/KvStoreMessages.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"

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
    {KEL_TIMESTAMP_MSG, kTimestampBodyLength, false, kLogError,
     "KEL_TIMESTAMP_MSG with length: %1 != %2", true},
    {KEL_PING_MSG, kPingBodyLength, false, kLogError, "KEL_PING_MSG with length: %1 != %2", true},
    {KEL_PING_REPLY_MSG, kPingBodyLength, false, kLogError,
     "KEL_PING_REPLY_MSG with length: %1 != %2", true},
    {kDatastoreReleasedMsgType, kDatastoreReleasedBodySize, true, kLogVerbose,
     "Bad length (%1 != %2) for KEL_DATASTORE_RELEASED_MSG message", false},
    {kAcquireDatastoreMsgType, kAcquireDatastoreBodySize, true, kLogVerbose,
     "Bad length (%1 != %2) for KEL_SM_ACQUIRE_DATASTORE_MSG message", false},
    {kAcquireDatastoreReplyType, kAcquireDatastoreReplyHeadSize, false, kLogVerbose,
     "Bad length (%1 != %2) for KEL_SM_ACQUIRE_DATASTORE_REPLY message", false},
    {kLostLockMsgType, kLostLockBodySize, true, kLogVerbose,
     "Bad length (%1 != %2) for KEL_SM_LOST_LOCK_MSG message", false},
    {KEL_MS_KVSTORE_PROPOSAL, kKvProposalHeadLength, false, kLogError,
     "Bad length (%1 < %2) for KEL_MS_KVSTORE_PROPOSAL message", false},
    {KEL_SM_KVSTORE_PROPOSAL_REPLY, kKvProposalHeadLength, true, kLogError,
     "Bad length (%1 != %2) for KEL_SM_KVSTORE_PROPOSAL_REPLY", false},
};

// The rule of `type` on a body of `length` bytes; logs a failure.
Action CheckLength(uint32_t type, uint32_t length, const uint8_t* body) {
   if (type == KEL_SM_SLAVE_MSG) {
      // The host-id length field is read only when the body holds it.
      if (length < kHelloIdOffset) {
         LogAt(kLogError, "KEL_SM_SLAVE_MSG with bad host id length: %1 != %2", length,
               kHelloIdOffset);
         return Action::kClose;
      }
      const uint32_t idLength = LoadLE32(body + kHelloIdLengthOffset);
      if (idLength != length - kHelloIdOffset) {
         LogAt(kLogError, "KEL_SM_SLAVE_MSG with bad host id length: %1 != %2", idLength,
               length - kHelloIdOffset);
         return Action::kClose;
      }
      return Action::kHandle;
   }
   if (type == kReadHeartbeatReplyType) {
      if (length < kReadHeartbeatReplyHeadSize) {
         LogAt(kLogVerbose, "Bad length (%1 < %2) for KEL_SM_READ_HB_REPLY message", length,
               kReadHeartbeatReplyHeadSize);
         return Action::kDrop;
      }
      const uint64_t expected = kReadHeartbeatReplyHeadSize +
                                uint64_t(LoadLE32(body + kReadHeartbeatReplyTextLengthOffset));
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
   case KEL_SM_SLAVE_MSG:
   case KEL_MS_SLAVE_CONFIRM_MSG:
   case KEL_SM_HEARTBEAT_REPLY_MSG:
   case KEL_MS_HEARTBEAT_MSG:
   case KEL_TIMESTAMP_MSG:
   case KEL_PING_MSG:
   case KEL_PING_REPLY_MSG:
   case kDatastoreReleasedMsgType:
   case kAcquireDatastoreMsgType:
   case kAcquireDatastoreReplyType:
   case kProtectionChangeMsgType:
   case kProtectionChangeReplyType:
   case kLostLockMsgType:
   case kReadHeartbeatMsgType:
   case kReadHeartbeatReplyType:
   case KEL_MS_KVSTORE_PROPOSAL:
   case KEL_SM_KVSTORE_PROPOSAL_REPLY:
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
   case kProtectionChangeMsgType: {
      const std::string text(msg->GetBody(), msg->GetBodyLength());
      LogAt(kLogVerbose, "KEL_MS_PROTECTION_CHANGE_MSG: %1", text);
      ProcessProtectionChangeMsg(connection, text);
      return;
   }
   case kProtectionChangeReplyType: {
      const std::string text(msg->GetBody(), msg->GetBodyLength());
      LogAt(kLogVerbose, "KEL_SM_PROTECTION_CHANGE_REPLY: %1", text);
      ProcessChangeProtectReply(connection, text);
      return;
   }
   case KEL_MS_KVSTORE_PROPOSAL:
      // A proposal replaces the cluster's key-value store (its configuration among it): only
      // this slave's master may make one, and a master sends it only on the connection its
      // slave opened, so no genuine proposal is dropped here.
      if (!IsMasterConnection(connection)) {
         LogAt(kLogVerbose, "%1 Dropping message %2 from %3: not the master connection", kTag, type,
               DescribePeer(connection));
         return;
      }
      ProcessProposalFromMaster(connection, msg);
      return;
   case KEL_SM_KVSTORE_PROPOSAL_REPLY:
      ProcessProposalReply(connection, msg);
      return;
   case kDatastoreReleasedMsgType:
      ProcessReleasedDatastoreMsg(connection, body, length);
      return;
   case kAcquireDatastoreMsgType:
      ProcessAcquireDatastoreMsg(connection, body, length);
      return;
   case kAcquireDatastoreReplyType:
      ProcessAcquireDatastoreReply(connection, body, length);
      return;
   case kLostLockMsgType:
      ProcessLostLockMsg(connection, body, length);
      return;
   case kReadHeartbeatMsgType:
      ProcessReadHBMsg(connection, std::string(msg->GetBody(), length));
      return;
   case kReadHeartbeatReplyType:
      ProcessReadHBReply(connection, body, length);
      return;
   default:
      // The protection and key-value handlers come with their own modules.
      LogAt(kLogVerbose, "%1 No handler for message %2", kTag, type);
      return;
   }
   // Only the peer this host connected to as its master speaks as the master: a master's
   // heartbeat from any other peer, answered, would keep this slave's master time-out from
   // running out while its master is gone, a confirmation would tell the main loop that a
   // master took this host that never did, and a time stamp would set the clock difference
   // from a clock that is not the master's. A master only ever sends these on the connection
   // its slave opened to it.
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
