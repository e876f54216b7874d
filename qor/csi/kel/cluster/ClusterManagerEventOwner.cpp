#include "qor/csi/kel/cluster/ClusterManagerEventOwner.h"

#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

namespace Csi::Cluster {

std::string ClusterManagerEventOwner::GetHostId() {
   std::string id;
   if (Pelion::Ref<ClusterManagerImpl> manager = GetClusterManagerImpl()) {
      manager->GetHostId(id);
   }
   return id;
}

bool ClusterManagerEventOwner::GetMasterConnection(Pelion::Ref<MsgConnection>& out) {
   Pelion::Ref<ClusterManagerImpl> manager = GetClusterManagerImpl();
   return manager && manager->GetMasterConnection(out);
}

bool ClusterManagerEventOwner::IsSlaveConnection(MsgConnection* connection) {
   Pelion::Ref<ClusterManagerImpl> manager = GetClusterManagerImpl();
   return manager && manager->IsSlaveConnection(connection);
}

void RegisterClusterManagerWithEvents() {
   static ClusterManagerEventOwner owner;
   SetEventManagerOwner(&owner);
}

} // namespace Csi::Cluster
