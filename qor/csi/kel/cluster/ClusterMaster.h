// A slave's record of its master: the connection to it and its host id.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <string>
#include <utility>

namespace Csi::Cluster {

// Dropping the last reference releases the connection.
class ClusterMaster : public ClusterManager::RemoteHost {
public:
   ClusterMaster(Pelion::Ref<MsgConnection> connection, std::string hostId)
       : connection(std::move(connection)), hostId(std::move(hostId)) {}

   // What the connection's write throws passes on.
   void Send(const Pelion::Ref<MsgLib::Msg>& msg) override { connection->AsyncWrite(msg); }
   const std::string& GetHostId() const override { return hostId; }
   const Pelion::Ref<MsgConnection>& GetConnection() const { return connection; }

private:
   const Pelion::Ref<MsgConnection> connection;
   const std::string hostId;
};

} // namespace Csi::Cluster
