// How the protected-list log lines show an optional resource setting.
#pragma once

#include "pelion/core/Optional.h"

#include <cstdint>

namespace Csi::Cluster {

// The value, or -1 when it is not set.
inline int64_t ValueOrUnset(const Pelion::Optional<int64_t>& value) {
   return value.IsSet() ? value.GetValue() : -1;
}

} // namespace Csi::Cluster
