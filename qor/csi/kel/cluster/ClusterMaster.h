// A slave's record of its master: the connection to it and its host id.
#pragma once

#include "pelion/main/Object.h"
#include "pelion/main/Ref.h"
#include "qor/csi/kel/cluster/MsgConnection.h"

#include <string>
#include <utility>

namespace Csi::Cluster {

// Dropping the last reference releases the connection.
class ClusterMaster : public virtual Pelion::Object {
public:
   ClusterMaster(Pelion::Ref<MsgConnection> connection, std::string hostId)
       : connection(std::move(connection)), hostId(std::move(hostId)) {}

   const Pelion::Ref<MsgConnection>& GetConnection() const { return connection; }
   const std::string& GetHostId() const { return hostId; }

private:
   Pelion::Ref<MsgConnection> connection;
   std::string hostId;
};

} // namespace Csi::Cluster
