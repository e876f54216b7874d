// The cluster manager's handlers of the datastore lock messages: released (18), acquire (19,
// on a slave), acquire reply (20, on the master) and lost lock (23), and the failure reply.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

// Drops a body that isn't accepted without a reply or a log line; otherwise the instance id goes
// to the record, which decides what the release means.
void ClusterManagerImpl::ProcessReleasedDatastoreMsg(MsgConnection*, const uint8_t* body,
                                                     uint32_t bodyLength) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessReleasedDatastoreMsg]";
   DatastoreReleasedBody released;
   if (DecodeDatastoreReleased(body, bodyLength, released) != LockMessageCheck::kAccepted) {
      return;
   }
   LogAt(kLogVerbose, "%1 Datastore %2 has been released", kTag, released.path);
   Pelion::Ref<ClusterDatastore> datastore;
   // FindDatastore hands out a counted reference and gives clusterLock back, so RemotelyReleased
   // runs without that lock and the record stays alive even if it leaves the map meanwhile.
   if (!FindDatastore(released.path, datastore)) {
      LogAt(kLogWarning, "%1 Couldn't find datastore %2", kTag, released.path);
      return;
   }
   datastore->RemotelyReleased(released.instanceId);
}

// Checks this host's role, then the sender, then the path, and starts the acquire only when all
// three hold. Every refusal ends in one failure reply; with kAcquired nothing is sent from here.
void ClusterManagerImpl::ProcessAcquireDatastoreMsg(MsgConnection* connection, const uint8_t* body,
                                                    uint32_t bodyLength) {
   AcquireDatastoreBody request;
   if (DecodeAcquireDatastore(body, bodyLength, request) != LockMessageCheck::kAccepted) {
      return;
   }
   LogAt(kLogVerbose, "ProcessAcquireDatastoreMsg: Acquiring datastore %1", request.path);
   bool slave = false;
   bool fromMaster = false;
   {
      // The role and the master's connection are read in one hold so that they belong together.
      // The hold ends before FindDatastore, which takes clusterLock itself.
      QorLocker hold(*clusterLock);
      slave = electionState == kSlave;
      // This compares the connection object and not the peer's id, so another connection from the
      // same host doesn't count. With no master connection the result is false.
      fromMaster = masterConnection && masterConnection.Get() == connection;
   }
   uint32_t result = ClusterDatastore::kAcquired;
   Pelion::Ref<ClusterDatastore> datastore;
   if (!slave) {
      LogAt(kLogError, "ProcessAcquireDatastoreMsg: Non-slave for datastore %1", request.path);
      result = ClusterDatastore::kAcquireNotSlave;
   } else if (!fromMaster) {
      // Only this slave's master may have a datastore locked on its behalf.
      LogAt(kLogError, "ProcessAcquireDatastoreMsg: Not from the master for datastore %1 (%2)",
            request.path, connection->GetPeerId());
      result = ClusterDatastore::kAcquireNotSlave;
   } else if (!FindDatastore(request.path, datastore)) {
      LogAt(kLogWarning, "ProcessAcquireDatastoreMsg: Couldn't find datastore %1", request.path);
      result = ClusterDatastore::kAcquireNoDirectory;
   } else {
      std::string busyPath;
      result = datastore->StartAcquireForMaster(request.instanceId, request.onlyIfProtectedList,
                                                request.ioError, connection, busyPath);
   }
   // For an unknown path, for example, the master gets kAcquireNoDirectory with a secondary error
   // of 0 and the path it asked for.
   if (result != ClusterDatastore::kAcquired) {
      SendFailedAcquire(*connection, request.path, result, 0);
   }
}

// Best effort: a reply that can't be encoded is not sent, and a Pelion::Exception from the write
// is logged and goes no further, so the message handler returns normally.
void ClusterManagerImpl::SendFailedAcquire(MsgConnection& connection, const std::string& path,
                                           uint32_t result, uint32_t secondary) {
   LogAt(kLogVerbose, "SendFailedAcquire: %1", result);
   AcquireDatastoreReplyBody reply;
   reply.result = result;
   reply.error = secondary;
   reply.path = path;
   std::vector<uint8_t> bytes;
   if (!EncodeAcquireDatastoreReply(reply, bytes)) {
      return;
   }
   try {
      connection.AsyncWrite(MakeLockMessage(kAcquireDatastoreReplyType, bytes));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "SendFailedAcquire: Exception sending to master: %1", e.what());
   }
}

void ClusterManagerImpl::ProcessAcquireDatastoreReply(MsgConnection* connection,
                                                      const uint8_t* body, uint32_t bodyLength) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessAcquireDatastoreReply]";
   AcquireDatastoreReplyBody reply;
   const LockMessageCheck check = DecodeAcquireDatastoreReply(body, bodyLength, reply);
   // Only this outcome of the decoding costs the slave its connection; any other body that isn't
   // accepted is dropped and the connection stays open.
   if (check == LockMessageCheck::kCloseConnection) {
      connection->Close();
      return;
   }
   if (check != LockMessageCheck::kAccepted) {
      return;
   }
   LogAt(kLogVerbose, "%1 path %2", kTag, reply.path);
   // Stays null when the slave reports a failure, so the record is then completed without a
   // protected list. It is built before clusterLock is taken to keep that work out of the hold.
   Pelion::Ref<ClusterDatastore::ProtectedListInfo> image;
   if (reply.result == ClusterDatastore::kAcquired) {
      image = ClusterDatastore::MakeImageFromReply(reply);
   }
   // Held until the record has dealt with the reply, unlike in the other handlers:
   // FindDatastoreLocked returns a plain pointer, and without the lock the record could be deleted
   // while in use.
   QorLocker hold(*clusterLock);
   ClusterDatastore* datastore = FindDatastoreLocked(reply.path);
   if (datastore == nullptr) {
      LogAt(kLogError, "%1 Non-existent datastore", kTag);
      return;
   }
   datastore->SlaveDatastoreAcquireComplete(connection, reply.result, reply.error, reply.path,
                                            image.Get());
}

void ClusterManagerImpl::ProcessLostLockMsg(MsgConnection* connection, const uint8_t* body,
                                            uint32_t bodyLength) {
   LostLockBody lost;
   if (DecodeLostLock(body, bodyLength, lost) != LockMessageCheck::kAccepted) {
      return;
   }
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(lost.path, datastore)) {
      LogAt(kLogWarning, "ProcessLostLockMsg: Couldn't find datastore %1", lost.path);
      return;
   }
   // The connection goes along with the instance id because the message speaks for one slave's
   // lock. The call is made on a counted reference, without clusterLock.
   datastore->SlaveLostLock(connection, lost.instanceId);
}

} // namespace Csi::Cluster
