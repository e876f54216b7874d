// The protection-change batch and its reply.
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"

#include "qor/csi/kel/agentBase/StringCodec.h"

#include <cstring>
#include <sstream>

namespace Csi::Cluster {

// Builds text messages whose body is exactly the text, without a terminating NUL, so the message
// size alone marks its end; the reply builder formats its items and hands them over here.
Pelion::Ref<MsgLib::Msg> MakeTextMessage(uint32_t type, const std::string& text) {
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(static_cast<uint32_t>(text.size()), type));
   std::memcpy(msg->GetBody(), text.data(), text.size());
   return msg;
}

Pelion::Ref<MsgLib::Msg> MakeProtectionChangeReply(const std::string& path, bool status,
                                                   int32_t error, int32_t goodCount) {
   std::ostringstream text;
   Csi::WriteString(path, text);
   text << ' ' << (status ? 1 : 0);
   // After the path, a success ends in " 1", and errno 28 after three records in " 0 28 3".
   if (!status) {
      text << ' ' << error << ' ' << goodCount;
   }
   return MakeTextMessage(kProtectionChangeReplyType, text.str());
}

} // namespace Csi::Cluster
