// What placement keeps of the cluster configuration object the cluster manager applies.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "qor/csi/kel/placement/PlacementClusterConfig.h"

namespace Csi::Placement {

// Every field of `PlacementClusterConfig`: the HA switches, the default and per-VM settings and
// orchestration keyed by the VM's configuration path, admission control with its failover
// hosts, the VM and host groups and the rules. Managed-object references are taken by their
// ids. A per-VM entry not in the agent's own form (it names no VM), a group that is neither a
// VM nor a host group, and a reference left empty are dropped; a policy or rule of another
// kind is kept as "other".
PlacementClusterConfig ReadPlacementClusterConfig(const Csi::ConfigInfoEx& config);

} // namespace Csi::Placement
