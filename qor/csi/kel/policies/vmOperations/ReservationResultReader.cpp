// The type-29 message: length checks, then the entries read from its text.
#include "qor/csi/kel/policies/vmOperations/ReservationResultReader.h"

#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <charconv>
#include <cstdint>
#include <sstream>

namespace Csi::Policies::VmOperations {

namespace {

// The next blank-separated word as a whole decimal number. False when it is missing or is not
// one; the stream stays readable either way, so the entries after it still read.
template <typename Number> bool ReadNumber(std::istream& in, Number& out) {
   std::string word;
   if (!(in >> word)) {
      in.clear(in.rdstate() & ~std::ios::failbit);
      return false;
   }
   const char* end = word.data() + word.size();
   const auto [stop, error] = std::from_chars(word.data(), end, out);
   return error == std::errc() && stop == end;
}

} // namespace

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
      if (!Csi::ReadString(in, entry.vm)) {
         return false;
      }
      // A code that does not read is an answer this host cannot act on: a failed request, never
      // a grant. The time is only kept, so an unreadable one is 0.
      if (!ReadNumber(in, entry.result)) {
         entry.result = Csi::VmReservationResult::kFailed;
      }
      if (!ReadNumber(in, entry.issueTime)) {
         entry.issueTime = 0;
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
