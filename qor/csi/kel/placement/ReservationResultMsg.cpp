// The reservation-result message.
#include "qor/csi/kel/placement/ReservationResultMsg.h"

#include "qor/csi/kel/agentBase/StringCodec.h"

#include <sstream>

namespace Csi::Vmcp {
namespace {

// Builds a binary message: three 32-bit little-endian words, then a text body with the entry count
// and each entry's VM, result and issue time.
void AppendUint32Le(std::string& out, uint32_t value) {
   for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<char>((value >> shift) & 0xff));
   }
}

} // namespace

std::string EncodeVmReservationResultMsg(const Csi::VmReservationResult& result) {
   std::ostringstream text;
   text << result.entries.size() << ' ';
   for (const Csi::VmReservationResult::Entry& entry : result.entries) {
      Csi::WriteString(entry.vm, text);
      text << entry.result << ' ' << entry.issueTime << ' ';
   }
   const std::string body = text.str();
   std::string message;
   // The first word covers the 12 header bytes as well, the third only the body. With no entries
   // the body is "0 ", so they hold 14 and 2.
   AppendUint32Le(message, static_cast<uint32_t>(12 + body.size()));
   AppendUint32Le(message, kVmReservationResultMsgType);
   AppendUint32Le(message, static_cast<uint32_t>(body.size()));
   message += body;
   return message;
}

} // namespace Csi::Vmcp
