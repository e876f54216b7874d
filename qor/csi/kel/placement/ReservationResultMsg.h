// Message 29: the master's answers to one host's reservation requests, written byte for byte.
#pragma once

#include "qor/csi/kel/policies/ReservationResults.h"

#include <cstdint>
#include <string>

namespace Csi::Vmcp {

constexpr uint32_t kVmReservationResultMsgType = 29;

// Total length (12 + n) and type 29, little-endian, then n and the text: the entry count, a
// blank, and per entry the length-prefixed key, the result, a blank, the issue time, a blank.
std::string EncodeVmReservationResultMsg(const Csi::VmReservationResult& result);

} // namespace Csi::Vmcp
