// Fuzz driver: the agent's reader of the master's reservation answers (message type 29). The
// input is the body as it arrives (the text's 32-bit length, then the text). An answer that
// reads, written again the way the master writes it, reads back to the same entries.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/placement/ReservationResultMsg.h"
#include "qor/csi/kel/policies/vmOperations/ReservationResultReader.h"

#include <cstring>

namespace {

bool SameEntries(const Csi::VmReservationResult& a, const Csi::VmReservationResult& b) {
   if (a.entries.size() != b.entries.size()) {
      return false;
   }
   for (size_t i = 0; i < a.entries.size(); ++i) {
      if (a.entries[i].vm != b.entries[i].vm || a.entries[i].result != b.entries[i].result ||
          a.entries[i].issueTime != b.entries[i].issueTime) {
         return false;
      }
   }
   return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size), 29));
   if (size != 0) {
      std::memcpy(msg->GetBody(), data, size);
   }
   Pelion::Ref<Csi::VmReservationResult> read;
   if (!Csi::Policies::VmOperations::ReadVmReservationResultMsg(*msg, read)) {
      KelFuzz::Check(!read, "a refused message gives no result");
      return 0;
   }
   KelFuzz::Check(bool(read), "a message that reads gives a result");
   const std::string written = Csi::Vmcp::EncodeVmReservationResultMsg(*read);
   KelFuzz::Check(written.size() >= MsgLib::kMsgHdrSize, "a written message has its header");
   Pelion::Ref<MsgLib::Msg> again(
       new MsgLib::Msg(uint32_t(written.size() - MsgLib::kMsgHdrSize), 29));
   std::memcpy(again->GetBody(), written.data() + MsgLib::kMsgHdrSize,
               written.size() - MsgLib::kMsgHdrSize);
   Pelion::Ref<Csi::VmReservationResult> reread;
   KelFuzz::Check(Csi::Policies::VmOperations::ReadVmReservationResultMsg(*again, reread),
                  "a written answer reads");
   KelFuzz::Check(SameEntries(*read, *reread), "a written answer reads back to the same entries");
   return 0;
}
