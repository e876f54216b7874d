// The cluster manager's step that takes one slot read from a protected-list file.
#pragma once

#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include <cstdint>

namespace Csi::Cluster {

// Puts the VM into the image's slot table and path map with the image's on-disk version; a
// path the image holds already is logged as a duplicate and not taken.
void AddProtectedListEntry(ClusterDatastore::ProtectedListInfo& image, uint32_t slot,
                           const ProtectedListEntry& entry);

} // namespace Csi::Cluster
