// The read-heartbeat request (24, master to slave) and its reply (25): text items separated by
// one blank, the datastore path length-prefixed.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Csi::Cluster {

constexpr uint32_t kReadHeartbeatMsgType = 24;
constexpr uint32_t kReadHeartbeatReplyType = 25;
// The reply's fixed part: complete flag, errno, text length.
constexpr size_t kReadHeartbeatReplyHeadSize = 12;
constexpr size_t kReadHeartbeatReplyTextLengthOffset = 8;

// A partitioned slave whose power-on list is due, with its record's id and the list's
// modification time when last read.
struct PowerOnListRequest {
   std::string hostId;
   uint64_t instanceId = 0;
   uint64_t modTime = 0;
};

struct ReadHeartbeatRequest {
   std::string path;
   bool ioError = false;
   // Key (host id, or MAC on ORFS) to the last value seen.
   std::map<std::string, uint64_t> known;
   std::vector<PowerOnListRequest> powerOnLists;
};

std::string EncodeReadHeartbeatRequest(const ReadHeartbeatRequest& request);
Pelion::Ref<MsgLib::Msg> MakeReadHeartbeatRequest(const ReadHeartbeatRequest& request);

// The reply's body: the complete flag, the errno, the text's length and the text.
Pelion::Ref<MsgLib::Msg> MakeReadHeartbeatReply(uint32_t complete, uint32_t error,
                                                const std::string& text);
// False, logged, for a body shorter than its fixed part or not as long as it says.
bool DecodeReadHeartbeatReply(const uint8_t* body, size_t length, uint32_t& complete,
                              uint32_t& error, std::string& text);

// A key or host id from a peer names files of the agent directory: an empty one, ".", "..",
// or one holding "/" or a NUL is refused.
bool IsValidHeartbeatKey(const std::string& key);

} // namespace Csi::Cluster
