// The reader of the master's answers to reservation requests (agent message type 29).
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/policies/ReservationResults.h"

#include <string>

namespace Csi::Policies::VmOperations {

// The entries of the message's text; false when any count, id or number does not read, so a
// damaged message never passes for a grant.
bool ParseVmReservationResult(const std::string& text, Csi::VmReservationResult& out);

// The whole message: its length field, then its text. False, logged at error level, when it
// is malformed; `out` is then left as it was.
bool ReadVmReservationResultMsg(MsgLib::Msg& msg, Pelion::Ref<Csi::VmReservationResult>& out);

} // namespace Csi::Policies::VmOperations
