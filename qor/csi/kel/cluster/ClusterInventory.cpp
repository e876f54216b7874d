// The holder of the inventory the cluster calls.
#include "qor/csi/kel/cluster/ClusterInventory.h"

#include <atomic>

namespace Csi::Cluster {
namespace {

std::atomic<ClusterInventory*> current{nullptr};

} // namespace

ClusterInventory* GetClusterInventory() {
   return current.load(std::memory_order_acquire);
}

ClusterInventory* SetClusterInventory(ClusterInventory* inventory) {
   return current.exchange(inventory, std::memory_order_acq_rel);
}

} // namespace Csi::Cluster
