// The agent keys a cluster configuration may set in kel.cfg.
#pragma once

#include <string>

namespace Csi::Cluster {

// True for a configuration path ("kel/hostTimeout") of the cluster manager's tuning keys.
// kel.useSSL is not among them: switching the peers' checks off stays a local edit.
bool IsClusterTunableKey(const std::string& path);

} // namespace Csi::Cluster
