// The datastore record's held lock: verification, the I/O in progress, the release and its
// messages, the lost-lock report and the lock query.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include <cerrno>
#include <fcntl.h>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetMonotonicTime;

constexpr uint64_t kUsPerMs = 1000;
constexpr uint64_t kUsPerSecond = 1000000;

bool IsLiveSlave(const Pelion::Ref<ClusterSlave>& slave) {
   return slave && slave->GetState() == ClusterSlave::SlaveState::Live;
}

} // namespace

void ClusterDatastore::DoVerify() {
   if (type == kTypeKessa) {
      DoVerifyKessa();
   } else {
      DoVerifyTraditional();
   }
}

void ClusterDatastore::DoVerifyTraditional() {
   Pelion::Ref<ProtectedListInfo> image;
   {
      QorLocker hold(*datastoreLock);
      image = _protectedListInfo;
   }
   int error = EBADF;
   int64_t delayMs = -1;
   if (image && image->file) {
      // Without the utilities the lock cannot be verified, as with their library not loaded.
      const Pelion::Ref<OrfsUtils> orfs = GetOrfsUtils();
      error = orfs ? orfs->VerifyFileLock(*image->file, delayMs) : ENOENT;
   }
   if (error != 0) {
      LogAt(kLogVerbose, "Couldn't verify lock for %1", path);
   }
   const uint64_t now = GetMonotonicTime();
   const uint64_t verifyTime = owner.GetDatastoreSettings().lockVerifyTimeUs;
   Record(error);
   QorLocker hold(*datastoreLock);
   if (error == 0) {
      nextVerifyTime = now + (delayMs < 0 ? verifyTime : static_cast<uint64_t>(delayMs) * kUsPerMs);
   } else {
      if (masterConnection) {
         std::vector<uint8_t> body;
         if (EncodeLostLock(LostLockBody{acquireInstanceId, path}, body)) {
            try {
               masterConnection->AsyncWrite(MakeLockMessage(kLostLockMsgType, body));
            } catch (const Pelion::Exception& e) {
               LogAt(kLogVerbose, "%1 Error sending LostLock message to master: %2",
                     "[ClusterDatastore::DoVerifyTraditional]", e.what());
            }
         }
      }
      releasePending = true;
   }
   FinishIO();
}

void ClusterDatastore::DoVerifyKessa() {
   const uint64_t now = GetMonotonicTime();
   const uint64_t verifyTime = owner.GetDatastoreSettings().lockVerifyTimeUs;
   bool reachable = false;
   {
      QorLocker hold(*datastoreLock);
      reachable = mountedLocally && accessible;
      if (reachable) {
         nextVerifyTime = now + verifyTime;
      }
   }
   if (!reachable) {
      LogAt(kLogVerbose, "%1 No longer accessible for %2", "[ClusterManagerImpl:DoVerifyKessa]",
            path);
   }
   // An unreachable Kessa datastore is in error but stays locked.
   Record(reachable ? 0 : 1);
   QorLocker hold(*datastoreLock);
   FinishIO();
}

void ClusterDatastore::SlaveLostLock(MsgConnection* connection, uint32_t instanceId) {
   static const char* const kTag = "[ClusterDatastore::SlaveLostLock]";
   QorLocker hold(*datastoreLock);
   LogAt(kLogVerbose, "%1 Datastore %2 instance id %3", kTag, path, instanceId);
   if (!_slave) {
      LogAt(kLogVerbose, "%1 No slave", kTag);
      return;
   }
   if (_slave->GetConnection() != connection) {
      LogAt(kLogVerbose, "%1 Slave mismatch", kTag);
      return;
   }
   if (instanceId != acquireInstanceId) {
      LogAt(kLogVerbose, "%1 Instance id mismatch (%2 != %3) for datastore %4", kTag,
            acquireInstanceId, instanceId, path);
      return;
   }
   if (!_protectedListInfo) {
      LogAt(kLogVerbose, "%1 Still acquiring datastore %2", kTag, path);
   }
   Pelion::Ref<RemoteMountHost> found;
   if (GetMountHost(_slave->GetHostId(), found)) {
      // The slave keeps its error to itself: the master records a plain I/O error.
      RecordIOResult(EIO, found.Get());
   } else {
      LogAt(kLogVerbose, "%1 Slave %2 no longer mounts datastore %3", kTag, _slave->GetHostId(),
            path);
   }
   ReleaseDatastoreLocked(false);
}

void ClusterDatastore::StartIO() {
   ++_protectedListInfo->ioCount;
   _protectedListInfo->ioStartTime = GetMonotonicTime();
}

void ClusterDatastore::FinishIO() {
   if (!_protectedListInfo) {
      LogAt(kLogWarning, "%1 _protectedListInfo is NULL", "[ClusterDatastore::FinishIO]");
      return;
   }
   if (--_protectedListInfo->ioCount == 0 && releasePending) {
      ReleaseDatastoreLocked(true);
   }
}

bool ClusterDatastore::StartRemoteIO() {
   if (!_protectedListInfo) {
      LogAt(kLogWarning, "%1 _protectedListInfo is NULL", "[ClusterDatastore::StartRemoteIO]");
      return false;
   }
   ProtectedListInfo& image = *_protectedListInfo;
   ++image.remoteIOCount;
   if (releasePending) {
      if (image.remoteIOCount == image.ioCount) {
         ReleaseDatastoreLocked(true);
      }
      return false;
   }
   return true;
}

void ClusterDatastore::FinishRemoteIO() {
   if (!_protectedListInfo) {
      LogAt(kLogWarning, "%1 _protectedListInfo is NULL", "[ClusterDatastore::FinishRemoteIO]");
      return;
   }
   --_protectedListInfo->remoteIOCount;
}

void ClusterDatastore::AbortRemoteIO() {
   FinishRemoteIO();
   ReleaseDatastoreLocked(true);
}

void ClusterDatastore::FinishVerifyIO(bool ok) {
   nextVerifyTime = GetMonotonicTime() + owner.GetDatastoreSettings().lockVerifyTimeUs;
   if (!ok) {
      releasePending = true;
   }
   FinishIO();
}

void ClusterDatastore::CheckIOTimeout() {
   const ClusterDatastoreSettings settings = owner.GetDatastoreSettings();
   const uint64_t limit =
       type == kTypeKessa ? settings.kessaLockIOTimeoutUs : settings.lockIOTimeoutUs;
   const uint64_t now = GetMonotonicTime();
   if (!_protectedListInfo || now < nextVerifyTime) {
      return;
   }
   const uint64_t running = now - _protectedListInfo->ioStartTime;
   if (running < limit) {
      return;
   }
   if (type != kTypeKessa) {
      LogAt(kLogWarning,
            "%1 io to datastore %2 still pending after %3 seconds - releasing the datastore",
            "[ClusterDatastore::CheckIOTimeout]", path, running / kUsPerSecond);
      ReleaseDatastoreLocked(true);
   } else {
      LogAt(kLogWarning,
            "%1 IO to Kessa datastore %2 taking longer than expected, still active after %3 "
            "seconds",
            "[ClusterDatastore::CheckIOTimeout]", path, running / kUsPerSecond);
   }
}

void ClusterDatastore::ReleaseDatastoreLocked(bool notifyPeers) {
   static const char* const kTag = "[ClusterDatastore::ReleaseDatastoreLocked]";
   if (!_protectedListInfo) {
      if (acquiring.IsUnderWay()) {
         LogAt(kLogInfo, "%1 Releasing %2 while acquire in progress", kTag, path);
         if (!_slave) {
            LogAt(kLogInfo, "%1 Deferring release of %2 while acquire in progress", kTag, path);
            releasePending = true;
            return;
         }
         if (IsLiveSlave(_slave) && notifyPeers && _slave->GetConnection() != nullptr) {
            LogAt(kLogInfo, "%1 Canceling remote acquire of %2 on slave %3", kTag, path,
                  _slave->GetHostId());
            SendDatastoreReleasedMsg(*_slave->GetConnection());
         }
      }
   } else {
      ProtectedListInfo& image = *_protectedListInfo;
      LogAt(kLogInfo, "%1 Releasing datastore %2", kTag, path);
      if (!image.releaseStarted) {
         if (!masterConnection) {
            PathSet protectedVms = image.unprotectedChangeSet;
            for (const auto& [cfgPath, slot] : image.pathMap) {
               if (image.slots[slot]->isProtected) {
                  protectedVms.insert(cfgPath);
               }
            }
            PathSet pendingProtects;
            for (const auto& [cfgPath, change] : protectUpdateMap) {
               if ((change->flags & VmProtectionChange::kProtect) != 0) {
                  pendingProtects.insert(cfgPath);
               }
            }
            owner.AddDatastoreLockChange(*this, ClusterManager::LockStateUnlocked, protectedVms,
                                         pendingProtects);
         } else if (notifyPeers) {
            SendDatastoreReleasedMsg(*masterConnection);
         }
         if (IsLiveSlave(_slave) && notifyPeers && _slave->GetConnection() != nullptr) {
            SendDatastoreReleasedMsg(*_slave->GetConnection());
         }
         image.releaseStarted = true;
      }
      if (image.ioCount > 0 && image.ioCount > image.remoteIOCount) {
         LogAt(kLogInfo, "%1 Deferring datastore release (ioCount %2) (remoteIOCount %3) for %4",
               kTag, image.ioCount, image.remoteIOCount, path);
         releasePending = true;
         return;
      }
      if (image.file && image.file->GetDescriptor() >= 0) {
         const Pelion::Ref<ClusterFileIO::File> file = image.file;
         owner.QueueIoWork(IsRetryIo(), "Close " + path, [file] { file->Close(); });
      }
      _protectedListInfo = nullptr;
   }
   releasePending = false;
   acquiring.End();
   remoteAcquire = Csi::UnderWay::Hold();
   remoteProtectionHold = Csi::UnderWay::Hold();
   _slave = nullptr;
   masterConnection = nullptr;
   protectUpdateMap.clear();
   if (resetOnRelease) {
      idleReleased = false;
      lastAcquireTryTime = 0;
      nextVerifyTime = 0;
      Record(0);
      resetOnRelease = false;
   }
   owner.NotifyDatastoreUnlockedLocally(path);
}

void ClusterDatastore::SendDatastoreReleasedMsg(MsgConnection& connection) {
   std::vector<uint8_t> body;
   if (!EncodeDatastoreReleased(DatastoreReleasedBody{acquireInstanceId, path}, body)) {
      return;
   }
   try {
      connection.AsyncWrite(MakeLockMessage(kDatastoreReleasedMsgType, body));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogWarning, "%1 Exception sending to %2: %3",
            "[ClusterDatastore::SendDatastoreReleasedMsg]", connection.GetPeerId(), e.what());
   }
}

void ClusterDatastore::RemotelyReleased(uint32_t instanceId) {
   static const char* const kTag = "[ClusterDatastore::RemotelyReleased]";
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo) {
      LogAt(kLogVerbose, "%1 Datastore %2 isn't locked", kTag, path);
      if (acquiring.IsUnderWay() && masterConnection) {
         LogAt(kLogVerbose,
               "%1 Master released datastore %2 that we are still acquiring - deferring release",
               kTag, path);
         releasePending = true;
      }
      return;
   }
   if (instanceId != acquireInstanceId) {
      LogAt(kLogVerbose, "%1 Instance id mismatch (%2 != %3) for datastore %4", kTag,
            acquireInstanceId, instanceId, path);
      return;
   }
   if (masterConnection) {
      LogAt(kLogVerbose, "%1 Datastore %2 was released by the master", kTag, path);
   } else if (_slave) {
      LogAt(kLogVerbose, "%1 Datastore %2 was released by slave", kTag, path);
   } else {
      LogAt(kLogVerbose, "%1 Datastore %2 is not locked remotely", kTag, path);
      return;
   }
   ReleaseDatastoreLocked(false);
}

void ClusterDatastore::CheckIfLocked(const LockCheckCompletion& completion) {
   QorLocker hold(*datastoreLock);
   Pelion::Ref<ClusterDatastore> self(this);
   owner.QueueIoWork(IsRetryIo(), "DoCheckIfLocked " + path,
                     [self, completion] { self->DoCheckIfLocked(completion); });
}

void ClusterDatastore::DoCheckIfLocked(const LockCheckCompletion& completion) {
   static const char* const kTag = "[ClusterDatastore::DoCheckIfLocked]";
   LogAt(kLogVerbose, "%1 Checking if datastore %2 is locked", kTag, path);
   LockState state = ClusterManager::LockStateUnknown;
   std::string directory;
   if (GetAndVerifyKELPath(true, directory) == 0) {
      const int flags =
          type == kTypeNfs || type == kTypePlyx ? kExclusiveOpenFlag | O_RDONLY : O_RDONLY;
      Pelion::Ref<ClusterFileIO::File> file;
      const int error =
          GetClusterFileIO()->OpenFile(directory + "/" + kProtectedListFileName, flags, 0, file);
      if (file) {
         file->Close();
      }
      if (error == 0 || error == ENOENT) {
         state = ClusterManager::LockStateUnlocked;
      } else if (error == EBUSY) {
         QorLocker hold(*datastoreLock);
         state =
             _protectedListInfo ? ClusterManager::LockStateLocked : ClusterManager::LockStateBusy;
      }
   }
   LogAt(kLogVerbose, "%1 Checking if datastore %2 lock state is %3", kTag, path,
         static_cast<int>(state));
   completion(path, state);
}

} // namespace Csi::Cluster
