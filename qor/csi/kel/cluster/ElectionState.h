// The states of the master election, as the election enters them and its owner is told of them.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

enum ElectionState : uint32_t {
   kUninitialized = 0,
   kStartup = 1,
   kChoseMaster = 2,
   kSlaveConnecting = 3,
   kSlave = 4,
   kCandidate = 5,
   kMaster = 6,
};

} // namespace Csi::Cluster
