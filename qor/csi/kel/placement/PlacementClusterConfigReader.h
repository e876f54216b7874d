// What placement keeps of the cluster configuration object the cluster manager applies.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "qor/csi/kel/placement/PlacementClusterConfig.h"

namespace Csi::Placement {

// The HA switches, the cluster's default VM settings and the per-VM settings keyed by the VM's
// configuration path. The configuration's wire form carries no admission control,
// orchestration, groups or typed rules, so those stay at their empty values.
PlacementClusterConfig ReadPlacementClusterConfig(const Csi::ConfigInfoEx& config);

} // namespace Csi::Placement
