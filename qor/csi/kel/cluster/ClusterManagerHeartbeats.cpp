// The cluster manager's power-off file requests, the datastores on which the master checks its
// slaves' heartbeat files, this host's heartbeat step, and the read-heartbeat request (24) and
// reply (25) through which a slave reads heartbeat files for its master.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"

#include <sstream>
#include <vector>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

bool ClusterManagerImpl::CreatePowerOffFile(const std::string& vmPath,
                                            const PowerOffFileCallback& callback) {
   const std::string path = Csi::GetDatastorePath(vmPath);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(path, datastore)) {
      LogAt(kLogError, "%1 Couldn't find datastore %2", "[ClusterManagerImpl::CreatePowerOffFile]",
            path);
      return false;
   }
   datastore->CreatePowerOffFile(vmPath, callback);
   return true;
}

bool ClusterManagerImpl::CancelPowerOffFileCreation(const std::string& vmPath) {
   const std::string path = Csi::GetDatastorePath(vmPath);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(path, datastore)) {
      LogAt(kLogError, "%1 Couldn't find datastore %2",
            "[ClusterManagerImpl::CancelPowerOffFileCreation]", path);
      return true;
   }
   return datastore->CancelPowerOffFileCreation(vmPath) != 0;
}

bool ClusterManagerImpl::CheckIfPowerOffFileExists(const std::string& vmPath,
                                                   const PowerOffFileCallback& callback) {
   const std::string path = Csi::GetDatastorePath(vmPath);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(path, datastore)) {
      LogAt(kLogError, "%1 Couldn't find datastore %2 so check is not done",
            "[ClusterManagerImpl::CheckIfPowerOffFileExists]", path);
      return false;
   }
   datastore->CheckIfPowerOffFileExists(vmPath, callback);
   return true;
}

bool ClusterManagerImpl::RemovePowerOffFile(const std::string& vmPath) {
   const std::string path = Csi::GetDatastorePath(vmPath);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(path, datastore)) {
      LogAt(kLogError, "%1 Couldn't find datastore %2 so file not removed",
            "[ClusterManagerImpl::RemovePowerOffFile]", path);
      return false;
   }
   datastore->RemovePowerOffFile(vmPath);
   return true;
}

// Called by the slave records with clusterLock held.
bool ClusterManagerImpl::StartHBDatastoreChecking(const std::string& path, ClusterSlave& slave) {
   ClusterDatastore* datastore = FindDatastoreLocked(path);
   if (datastore == nullptr) {
      LogAt(kLogVerbose, "StartHBDatastoreChecking: Couldn't find datastore %1", path);
      return false;
   }
   if (datastore->StartHBDatastoreChecking(slave) == 1) {
      hbCheckDatastores[path] = datastore;
   }
   return true;
}

void ClusterManagerImpl::StopHBDatastoreChecking(const std::string& path, ClusterSlave& slave) {
   static const char* const kTag = "[ClusterManagerImpl::StopHBDatastoreChecking]";
   LogAt(kLogVerbose, "%1 datastore %2 slave %3", kTag, path, slave.GetHostId());
   ClusterDatastore* datastore = FindDatastoreLocked(path);
   if (datastore == nullptr) {
      // A record removed meanwhile took its checks with it.
      LogAt(kLogVerbose, "%1 Couldn't find datastore %2", kTag, path);
      return;
   }
   if (datastore->StopHBDatastoreChecking(slave) == 0) {
      hbCheckDatastores.erase(path);
   }
}

void ClusterManagerImpl::RunLocalHeartbeats() {
   std::vector<Pelion::Ref<HBDatastore>> due;
   {
      QorLocker hold(*clusterLock);
      if (!heartbeatingStarted) {
         if (electionState != kSlave && electionState != kMaster && poweredOnVms.empty()) {
            return;
         }
         heartbeatingStarted = true;
      }
      for (const auto& entry : localHbDatastores) {
         due.push_back(entry.second);
      }
   }
   for (const Pelion::Ref<HBDatastore>& hb : due) {
      hb->Heartbeat();
   }
}

void ClusterManagerImpl::RunSlaveHeartbeatChecks() {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   for (const auto& entry : hbCheckDatastores) {
      entry.second->CheckSlaveHeartbeats(now);
   }
}

void ClusterManagerImpl::ProcessReadHBMsg(MsgConnection* connection,
                                          const std::string& requestText) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessReadHBMsg]";
   Pelion::Ref<ClusterDatastore::MsgStream> request(
       new ClusterDatastore::MsgStream(requestText, connection));
   std::string path;
   if (!Csi::ReadString(request->stream, path)) {
      LogAt(kLogWarning, "%1 Missing path", kTag);
      return;
   }
   {
      QorLocker hold(*clusterLock);
      ClusterDatastore* found = FindDatastoreLocked(path);
      const Pelion::Ref<ClusterDatastore> datastore(found);
      int retry = -1;
      if (!datastore) {
         LogAt(kLogWarning, "%1 Couldn't find datastore %2", kTag, path);
      } else if (!master || !masterConnection || masterConnection.Get() != connection) {
         LogAt(kLogWarning, "%1 Master cnx mismatch", kTag);
      } else if (!(request->stream >> retry) || (retry != 0 && retry != 1)) {
         LogAt(kLogWarning, "%1 Bad retry flag for datastore %2", kTag, path);
      } else {
         QueueIoWork(retry == 1, "ProcessReadHBMsg " + path,
                     [datastore, request] { datastore->ProcessReadHBMsg(request); });
         return;
      }
   }
   std::ostringstream text;
   Csi::WriteString(path, text);
   SendHbMsgReply(*connection, 0, 0, text.str());
}

void ClusterManagerImpl::SendHbMsgReply(MsgConnection& connection, uint32_t resultFlag,
                                        uint32_t resultValue, const std::string& replyText) {
   try {
      connection.AsyncWrite(MakeReadHeartbeatReply(resultFlag, resultValue, replyText));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Couldn't send reply: %2", "[ClusterManagerImpl::SendHbMsgReply]",
            e.what());
   }
}

void ClusterManagerImpl::ProcessReadHBReply(MsgConnection* connection, const uint8_t* body,
                                            uint32_t bodyLength) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessReadHBReply]";
   uint32_t complete = 0;
   uint32_t value = 0;
   std::string text;
   if (!DecodeReadHeartbeatReply(body, bodyLength, complete, value, text)) {
      return;
   }
   std::istringstream reply(text);
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindReplyDatastore(reply, kTag, datastore)) {
      return;
   }
   datastore->ProcessReadHBReply(connection, complete, value, reply);
}

} // namespace Csi::Cluster
