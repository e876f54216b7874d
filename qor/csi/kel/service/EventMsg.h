// KELEventMsg, agent message 17: an event a slave forwards to its master. Body, little-endian:
// u32 n, the text's length; i64 the sender's UTC wall-clock time in microseconds when it sent
// the message (-1: its clock could not be read); n bytes of the event as XML, no NUL.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

namespace Csi {

constexpr uint32_t kEventMsgType = 17;
// The fixed part of the body ahead of the text.
constexpr uint32_t kEventMsgHeadLength = 12;
constexpr int64_t kNoSenderTime = -1;

// InvalidArgumentException when the message would exceed what a reader accepts.
Pelion::Ref<MsgLib::Msg> MakeEventMsg(const std::string& xml, int64_t senderTimeUs);
// False, after an error line, when the body is shorter than its fixed part or its length is
// not that of the text it announces.
bool ParseEventMsg(const MsgLib::Msg& msg, std::string& xml, int64_t& senderTimeUs);

} // namespace Csi
