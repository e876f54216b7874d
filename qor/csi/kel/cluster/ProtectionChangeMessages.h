// The protection-change batch (21, master to slave) and its reply (22): text, items separated
// by one blank, strings length-prefixed.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

constexpr uint32_t kProtectionChangeMsgType = 21;
constexpr uint32_t kProtectionChangeReplyType = 22;

// The message of `type` carrying `text`.
Pelion::Ref<MsgLib::Msg> MakeTextMessage(uint32_t type, const std::string& text);
// The reply: path, status, and for status 0 the errno and the count of records handled.
Pelion::Ref<MsgLib::Msg> MakeProtectionChangeReply(const std::string& path, bool status,
                                                   int32_t error, int32_t goodCount);

} // namespace Csi::Cluster
