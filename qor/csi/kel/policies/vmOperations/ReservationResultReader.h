// The reader of the master's answers to reservation requests (agent message type 29).
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/policies/ReservationResults.h"

#include <string>

namespace Csi::Policies::VmOperations {

// The entries of the message's text; false when the count or an id does not read. An entry
// whose code does not read is answered as failed (kFailed), so it never passes for a grant and
// its VM is not left waiting.
bool ParseVmReservationResult(const std::string& text, Csi::VmReservationResult& out);

// The whole message: its length field, then its text. False, logged at error level, when it
// is malformed; `out` is then left as it was.
bool ReadVmReservationResultMsg(MsgLib::Msg& msg, Pelion::Ref<Csi::VmReservationResult>& out);

} // namespace Csi::Policies::VmOperations
