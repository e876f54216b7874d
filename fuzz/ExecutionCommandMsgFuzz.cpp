// Fuzz driver: the bodies of KELExecutionMsg (agent message 12) through the frame check and
// the command reader. A command that is read writes a text that reads back to the same text.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size > MsgLib::kMaxMsgLength - MsgLib::kMsgHdrSize) {
      return 0;
   }
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size), Csi::Execution::kExecutionMsgType));
   if (size != 0) {
      std::memcpy(msg->GetBody(), data, size);
   }
   std::string text;
   if (!Csi::Execution::ReadExecutionFrame(*msg, "fuzz", text)) {
      return 0;
   }
   Pelion::Ref<Csi::Execution::ExecutionCommand> command;
   if (!Csi::Execution::ExecutionCommand::Deserialize(text, command)) {
      KelFuzz::Check(!command, "nothing kept from a refused text");
      return 0;
   }
   std::string written;
   command->Write(written);
   Pelion::Ref<Csi::Execution::ExecutionCommand> again;
   KelFuzz::Check(Csi::Execution::ExecutionCommand::Deserialize(written, again),
                  "a written command reads back");
   std::string rewritten;
   again->Write(rewritten);
   KelFuzz::Check(rewritten == written, "the text is stable");
   return 0;
}
