// A setting the configuration gives in seconds, read as microseconds.
#pragma once

#include "qor/common/QorConfig.h"

#include <cstdint>

namespace Csi::Cluster {

inline int64_t ReadSeconds(const char* key, int64_t defaultSeconds) {
   return QorConfig::GetLong(defaultSeconds, key) * 1000000;
}

} // namespace Csi::Cluster
