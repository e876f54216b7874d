// Reason codes of recommendations and of the placement fault map.
#pragma once

#include <cstdint>

namespace Lodar {

// "powerOnVm": the reason of every placement fault.
constexpr int32_t kDrmReasonPowerOnVm = 11;
// "INVALID", one before the end of the table.
constexpr int32_t kDrmReasonInvalid = 39;
constexpr int32_t kDrmNumReasons = 40;

// The name of a code of 0 to 39.
const char* DrmReasonToString(int32_t code);

} // namespace Lodar
