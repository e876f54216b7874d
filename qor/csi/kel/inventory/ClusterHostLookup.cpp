// A host id looked up in the cluster manager's host list.
#include "qor/csi/kel/inventory/ClusterHostLookup.h"

#include "gen/csi/HostInfo.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace Csi::Inventory {

bool IsClusterHost(const std::string& hostId) {
   if (hostId.empty()) {
      return false;
   }
   const Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   Pelion::Ref<Csi::HostInfo> host;
   return cluster && cluster->GetHostInfo(hostId, host);
}

bool IsSlaveConnection(MsgConnection* connection) {
   const Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   return cluster && cluster->IsSlaveConnection(connection);
}

} // namespace Csi::Inventory
