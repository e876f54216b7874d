// The type-29 message: length checks, then the entries read from its text.
#include "qor/csi/kel/policies/vmOperations/ReservationResultReader.h"

#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <cstdint>
#include <sstream>

namespace Csi::Policies::VmOperations {

bool ParseVmReservationResult(const std::string& text, Csi::VmReservationResult& out) {
   std::istringstream in(text);
   int64_t count = 0;
   if (!(in >> count) || count < 0) {
      return false;
   }
   // Entries are appended as they read, never reserved from the count a peer wrote.
   Csi::VmReservationResult read;
   for (int64_t i = 0; i < count; ++i) {
      Csi::VmReservationResult::Entry entry;
      if (!Csi::ReadString(in, entry.vm) || !(in >> entry.result >> entry.issueTime)) {
         return false;
      }
      read.entries.push_back(std::move(entry));
   }
   out.entries = std::move(read.entries);
   return true;
}

bool ReadVmReservationResultMsg(MsgLib::Msg& msg, Pelion::Ref<Csi::VmReservationResult>& out) {
   constexpr char tag[] = "VmOperationsManager::ProcessVmReservationResultMsg";
   const uint32_t bodyLength = msg.GetLength() - MsgLib::kMsgHdrSize;
   if (bodyLength < 4) {
      LogAt(kLogError, "[%1] Short KELVmReservationResultMsg", tag);
      return false;
   }
   const uint32_t textLength =
       Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(msg.GetBody()));
   // In 64 bits: a length near 2^32 must not wrap into a match.
   if (uint64_t(bodyLength) != uint64_t(textLength) + 4) {
      LogAt(kLogError, "[%1] Expected %2 got %3", tag, uint64_t(textLength) + 4, bodyLength);
      return false;
   }
   Pelion::Ref<Csi::VmReservationResult> result(new Csi::VmReservationResult());
   if (!ParseVmReservationResult(std::string(msg.GetBody() + 4, textLength), *result)) {
      LogAt(kLogError, "[%1] Deserialization error", tag);
      return false;
   }
   out = result;
   return true;
}

} // namespace Csi::Policies::VmOperations
