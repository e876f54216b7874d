// Framing of the execution messages.
#include "qor/csi/kel/execution/ExecutionMessages.h"

#include "qor/csi/kel/execution/ExecutionLogger.h"

#include <cstring>

namespace Csi::Execution {
namespace {

// Packs a text into a message body behind a 4-byte length and unpacks it again, accepting only a
// body whose size agrees exactly with that length.
constexpr uint32_t kTextLengthSize = 4;

} // namespace

Pelion::Ref<MsgLib::Msg> MakeExecutionMsg(uint32_t type, const std::string& text) {
   const uint32_t n = static_cast<uint32_t>(text.size());
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(kTextLengthSize + n, type));
   char* body = msg->GetBody();
   // Low byte first by shifting, whatever the CPU's byte order: n = 258 is written as 2, 1, 0, 0.
   // Afterwards `body` points to where the text goes.
   for (int shift = 0; shift < 32; shift += 8) {
      *body++ = static_cast<char>((n >> shift) & 0xff);
   }
   std::memcpy(body, text.data(), n);
   return msg;
}

bool ReadExecutionFrame(const MsgLib::Msg& msg, const char* tag, std::string& text) {
   const uint32_t bodyLength = msg.GetBodyLength();
   if (bodyLength < kTextLengthSize) {
      LogAt(kLogError,
            msg.GetType() == kExecutionMsgType ? "[%1] Short KELExecutionMsg"
                                               : "[%1] Short KELExecutionUpdateMsg",
            tag);
      return false;
   }
   // Unsigned, because a plain char of 0x80 or above could be sign-extended and spoil the higher
   // bytes of the length.
   const auto* body = reinterpret_cast<const unsigned char*>(msg.GetBody());
   const uint32_t n = uint32_t(body[0]) | uint32_t(body[1]) << 8 | uint32_t(body[2]) << 16 |
                      uint32_t(body[3]) << 24;
   // 64 bits, so that a length near 2^32 does not wrap into a match.
   const uint64_t expected = uint64_t(n) + kTextLengthSize;
   if (bodyLength != expected) {
      LogAt(kLogError, "[%1] Expected %2 got %3", tag, bodyLength, expected);
      return false;
   }
   text.assign(reinterpret_cast<const char*>(body) + kTextLengthSize, n);
   return true;
}

} // namespace Csi::Execution
