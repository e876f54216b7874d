// The frames of messages 12 (a command, master to slave) and 13 (an update, slave to
// master): total length 12 + n and the type, then n and the n bytes of text, little-endian.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

namespace Csi::Execution {

constexpr uint32_t kExecutionMsgType = 12;
constexpr uint32_t kExecutionUpdateMsgType = 13;

Pelion::Ref<MsgLib::Msg> MakeExecutionMsg(uint32_t type, const std::string& text);
// The text of a received frame; false, logged under `tag`, for a body below 4 bytes (as
// "Short KELExecutionMsg" or "Short KELExecutionUpdateMsg" by the message's type) or one
// whose length is not the text's plus 4.
bool ReadExecutionFrame(const MsgLib::Msg& msg, const char* tag, std::string& text);

} // namespace Csi::Execution
