// The read-heartbeat request and reply.
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"

#include "pelion/core/Log.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <cstring>
#include <sstream>

namespace Csi::Cluster {

// Turns a read-heartbeat request into text and wraps it in a message, and builds and parses the
// reply, which has a 12-byte binary head before its text. The request's lists are each preceded by
// their count, so a reader knows where one ends and the next begins. The reply's decoder accepts a
// body only when its length agrees with the text length in the head.
std::string EncodeReadHeartbeatRequest(const ReadHeartbeatRequest& request) {
   std::ostringstream text;
   Csi::WriteString(request.path, text);
   text << ' ' << (request.ioError ? 1 : 0) << ' ' << request.known.size();
   // The map yields its pairs in key order, so equal requests give equal text. With a=5 and b=7
   // known, the count and pairs read " 2 a 5 b 7".
   for (const auto& [key, value] : request.known) {
      text << ' ' << key << ' ' << value;
   }
   text << ' ' << request.powerOnLists.size();
   for (const PowerOnListRequest& list : request.powerOnLists) {
      text << ' ' << list.hostId << ' ' << list.instanceId << ' ' << list.modTime;
   }
   return text.str();
}

Pelion::Ref<MsgLib::Msg> MakeReadHeartbeatRequest(const ReadHeartbeatRequest& request) {
   const std::string text = EncodeReadHeartbeatRequest(request);
   Pelion::Ref<MsgLib::Msg> msg(
       new MsgLib::Msg(static_cast<uint32_t>(text.size()), kReadHeartbeatMsgType));
   std::memcpy(msg->GetBody(), text.data(), text.size());
   return msg;
}

Pelion::Ref<MsgLib::Msg> MakeReadHeartbeatReply(uint32_t complete, uint32_t error,
                                                const std::string& text) {
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(
       static_cast<uint32_t>(kReadHeartbeatReplyHeadSize + text.size()), kReadHeartbeatReplyType));
   auto* body = reinterpret_cast<uint8_t*>(msg->GetBody());
   StoreLE32(body, complete);
   StoreLE32(body + 4, error);
   // A text of five bytes gives a stored length of 5 and a body of 17 bytes, the sum the decoder
   // checks.
   StoreLE32(body + kReadHeartbeatReplyTextLengthOffset, static_cast<uint32_t>(text.size()));
   std::memcpy(body + kReadHeartbeatReplyHeadSize, text.data(), text.size());
   return msg;
}

bool DecodeReadHeartbeatReply(const uint8_t* body, size_t length, uint32_t& complete,
                              uint32_t& error, std::string& text) {
   // This comes first because the text length is read from bytes 8 to 11. On either refusal the
   // output arguments keep their old values.
   if (length < kReadHeartbeatReplyHeadSize) {
      LogAt(Pelion::Service::kLogVerbose, "Bad length (%1 < %2) for KEL_SM_READ_HB_REPLY message",
            length, kReadHeartbeatReplyHeadSize);
      return false;
   }
   // Held in 64 bits so that adding the 12 head bytes cannot wrap, even for a length of
   // 0xFFFFFFFF.
   const uint64_t textLength = LoadLE32(body + kReadHeartbeatReplyTextLengthOffset);
   if (length != kReadHeartbeatReplyHeadSize + textLength) {
      LogAt(Pelion::Service::kLogVerbose, "Bad length (%1 != %2) for KEL_SM_READ_HB_REPLY message",
            length, kReadHeartbeatReplyHeadSize + textLength);
      return false;
   }
   // Only the flag's byte counts; the three after it are padding.
   complete = body[0];
   error = LoadLE32(body + 4);
   text.assign(reinterpret_cast<const char*>(body) + kReadHeartbeatReplyHeadSize,
               static_cast<size_t>(textLength));
   return true;
}

bool IsValidHeartbeatKey(const std::string& key) {
   return IsValidFileNamePart(key);
}

} // namespace Csi::Cluster
