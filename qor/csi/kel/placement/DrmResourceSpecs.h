// Resource settings in the scheduler's terms, as the snapshot gives them to pools and VMs.
#pragma once

#include "qor/lodar/algo/drmResourceSpec.h"

#include <cstdint>

namespace Csi::Placement {

// For CPU and memory: the reservation, a limit only when it is at least 0, the expandable
// flag and custom shares of 0.
Lodar::DrmResourceConfigSpec MakeResourceConfigSpec(int64_t cpuReservation, int64_t cpuLimit,
                                                    bool cpuExpandable, int64_t memReservation,
                                                    int64_t memLimit, bool memExpandable);

} // namespace Csi::Placement
