// Fuzz driver: the bodies of KELExecutionUpdateMsg (agent message 13) through the frame check
// and the update reader. An update that is read writes a text that reads back to the same VMs.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/execution/ExecutionCommandUpdate.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size > MsgLib::kMaxMsgLength - MsgLib::kMsgHdrSize) {
      return 0;
   }
   Pelion::Ref<MsgLib::Msg> msg(
       new MsgLib::Msg(uint32_t(size), Csi::Execution::kExecutionUpdateMsgType));
   if (size != 0) {
      std::memcpy(msg->GetBody(), data, size);
   }
   std::string text;
   if (!Csi::Execution::ReadExecutionFrame(*msg, "fuzz", text)) {
      return 0;
   }
   Pelion::Ref<Csi::Execution::ExecutionCommandUpdate> update;
   if (!Csi::Execution::ExecutionCommandUpdate::Deserialize(text, update)) {
      KelFuzz::Check(!update, "nothing kept from a refused text");
      return 0;
   }
   std::string written;
   update->Write(written);
   Pelion::Ref<Csi::Execution::ExecutionCommandUpdate> again;
   KelFuzz::Check(Csi::Execution::ExecutionCommandUpdate::Deserialize(written, again),
                  "a written update reads back");
   KelFuzz::Check(again->placementType == update->placementType && again->opId == update->opId &&
                      again->hostId == update->hostId &&
                      again->completedVms == update->completedVms &&
                      again->failedVms == update->failedVms,
                  "the same update");
   return 0;
}
