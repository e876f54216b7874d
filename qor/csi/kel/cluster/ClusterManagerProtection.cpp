// Protection changes through a slave: the slave routes the master's request (21) to its
// datastore or refuses it, the master routes the reply (22) back to its datastore.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"

#include <sstream>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

void ClusterManagerImpl::ProcessProtectionChangeMsg(MsgConnection* connection,
                                                    const std::string& body) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessProtectionChangeMsg]";
   Pelion::Ref<ClusterDatastore::MsgStream> request =
       new ClusterDatastore::MsgStream(body, connection);
   std::string path;
   if (!Csi::ReadString(request->stream, path)) {
      LogAt(kLogError, "%1 Missing path", kTag);
      path.clear();
   }
   bool taken = false;
   if (!IsMasterConnection(connection)) {
      // Only this slave's master may change the protected lists it holds.
      LogAt(kLogWarning, "%1 Request for %2 from %3, not the master connection: rejected", kTag,
            path, connection->GetPeerId());
   } else {
      QorLocker hold(*clusterLock);
      if (ClusterDatastore* datastore = FindDatastoreLocked(path)) {
         taken = datastore->BeginRemoteProtectionChange(connection, request);
      } else {
         LogAt(kLogWarning, "%1 Couldn't find datastore %2 so slave rejects the request", kTag,
               path);
      }
   }
   if (taken) {
      return;
   }
   std::ostringstream reply;
   Csi::WriteString(path, reply);
   SendChangeProtectReply(*connection, false, 0, 0, reply);
}

void ClusterManagerImpl::SendChangeProtectReply(MsgConnection& connection, bool success,
                                                uint32_t firstCode, uint32_t secondCode,
                                                std::ostringstream& stream) {
   if (success) {
      stream << " 1";
   } else {
      stream << " 0 " << firstCode << ' ' << secondCode;
   }
   try {
      connection.AsyncWrite(MakeTextMessage(kProtectionChangeReplyType, stream.str()));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Couldn't send reply: %2",
            "[ClusterManagerImpl::SendChangeProtectReply]", e);
   }
}

void ClusterManagerImpl::ProcessChangeProtectReply(MsgConnection* connection,
                                                   const std::string& body) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessChangeProtectReply]";
   std::istringstream reply(body);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindReplyDatastore(reply, kTag, datastore)) {
      return;
   }
   datastore->SlaveProtectedListWriteComplete(connection, reply);
}

} // namespace Csi::Cluster
