// The datastore record's lock acquisition: the master's periodic step, the acquisition on this
// host or through a slave, the slave's side of it and the lock state reported.
#include "qor/csi/kel/cluster/AddProtectedListEntry.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"

#include <cerrno>
#include <fcntl.h>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetErrorText;
using Pelion::System::GetMonotonicTime;

constexpr int kLockOpenFlags = kExclusiveOpenFlag | O_RDWR;

} // namespace

void ClusterDatastore::QueueIo(const char* name, void (ClusterDatastore::*work)()) {
   Pelion::Ref<ClusterDatastore> self(this);
   owner.QueueIoWork(IsRetryIo(), std::string(name) + " " + path,
                     [self, work] { (self.Get()->*work)(); });
}

void ClusterDatastore::CheckMasterDatastore(PathSet& protectedVms, PathSet& unprotectedVms,
                                            PathSet& protectRequested,
                                            PathSet& unprotectRequested) {
   CheckPowerOffFileTimeout();
   const ClusterDatastoreSettings settings = owner.GetDatastoreSettings();
   const uint64_t now = GetMonotonicTime();
   QorLocker hold(*datastoreLock);
   if (releasePending) {
      LogAt(kLogVerbose, "%1 Still releasing datastore %2",
            "[ClusterDatastore::CheckMasterDatastore]", path);
      return;
   }
   if (_protectedListInfo) {
      ProtectedListInfo& image = *_protectedListInfo;
      if (image.trackingProtectionChanges) {
         protectRequested.swap(image.protectRequestedVms);
         unprotectRequested.swap(image.unprotectRequestedVms);
         protectedVms.swap(image.protectedChangeSet);
         unprotectedVms.swap(image.unprotectedChangeSet);
         image.protectRequestedVms.clear();
         image.unprotectRequestedVms.clear();
         image.protectedChangeSet.clear();
         image.unprotectedChangeSet.clear();
      }
      if (image.ioCount >= 1) {
         if (!_slave) {
            CheckIOTimeout();
         }
         return;
      }
      if (type == kTypeKessa && rescanNeeded) {
         if (!protectUpdateMap.empty()) {
            LogAt(kLogInfo,
                  "%1 Check Kessa for protected VMs prior to processing %2 pending protections "
                  "on %3",
                  "[ClusterDatastore::CheckMasterDatastore]", protectUpdateMap.size(), path);
         }
         StartIO();
         QueueIo("RescanKessa", &ClusterDatastore::RescanKessaWork);
      } else if (!protectUpdateMap.empty() || !image.verified) {
         StartIO();
         QueueIo("ProcessPendingProtectionChanges",
                 &ClusterDatastore::ProcessPendingProtectionChanges);
      } else if (type != kTypeKessa && image.pathMap.empty()) {
         LogAt(kLogVerbose, "%1 Unlocking datastore %2 since no remaining or pending protected vms",
               "[ClusterDatastore::CheckMasterDatastore]", path);
         idleReleased = true;
      } else if (!_slave && now >= nextVerifyTime) {
         StartIO();
         QueueIo("DoVerify", &ClusterDatastore::DoVerify);
      }
      if (type != kTypeKessa && idleReleased) {
         ReleaseDatastoreLocked(true);
      }
      return;
   }
   const bool needed = brlProtectList && !brlProtectList->vms.empty();
   // Times of 0 mean never tried and no error, whenever the process started.
   const bool retryDue = !idleReleased && (lastAcquireTryTime == 0 ||
                                           now - lastAcquireTryTime >= settings.acquireRetryTimeUs);
   if (owner.HasPendingLockChange(path)) {
      LogAt(kLogVerbose, "%1 Unlock state change pending for %2",
            "[ClusterDatastore::CheckMasterDatastore]", path);
      return;
   }
   const uint64_t ioFailTime = GetIOErrorState().ioFailTime;
   const bool ioRetryDue = ioFailTime == 0 || now - ioFailTime >= settings.ioRetryTimeUs;
   if (!acquiring.IsUnderWay() && (retryDue || needed) && ioRetryDue) {
      releasePending = false;
      idleReleased = false;
      onlyIfProtectedList = type != kTypeKessa && settings.acquireOnlyIfProtectedList && !needed;
      Acquire();
   }
}

void ClusterDatastore::CheckLockTimers() {
   CheckPowerOffFileTimeout();
   const uint64_t now = GetMonotonicTime();
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo || now < nextVerifyTime) {
      return;
   }
   if (_protectedListInfo->ioCount < 1) {
      StartIO();
      QueueIo("DoVerify", &ClusterDatastore::DoVerify);
   } else {
      CheckIOTimeout();
   }
}

Csi::UnderWay::Hold ClusterDatastore::BeginAcquire(bool throughSlave) {
   const uint64_t timeout = owner.GetDatastoreSettings().lockIOTimeoutUs;
   if (type == kTypeKessa) {
      return acquiring.Begin(Csi::UnderWay::kNoDeadline);
   }
   Pelion::Ref<ClusterDatastore> self(this);
   return acquiring.Begin(throughSlave ? 2 * timeout : timeout,
                          [self] { self->AcquireTimedOut(); });
}

void ClusterDatastore::QueueAcquireDatastore(bool retry, const Csi::UnderWay::Hold& hold) {
   Pelion::Ref<ClusterDatastore> self(this);
   owner.QueueIoWork(retry, "AcquireDatastore " + path,
                     [self, hold] { self->AcquireDatastore(hold); });
}

void ClusterDatastore::AcquireTimedOut() {
   static const char* const kTag = "[ClusterDatastore::AcquireTimedOut]";
   bool report = false;
   {
      QorLocker hold(*datastoreLock);
      if (_protectedListInfo || acquiring.IsUnderWay()) {
         return;
      }
      lastAcquireTryTime = GetMonotonicTime();
      if (_slave) {
         // The slave stays Live but gave no reply: the next attempt goes through another host.
         LogAt(kLogWarning, "%1 No reply from slave %2 for datastore %3 - retrying elsewhere", kTag,
               _slave->GetHostId(), path);
         Pelion::Ref<RemoteMountHost> host;
         if (GetMountHost(_slave->GetHostId(), host)) {
            RecordHostResult(ETIMEDOUT, *host);
         }
         // As a release while acquiring: the slave's acquisition is cancelled.
         if (_slave->GetState() == ClusterSlave::SlaveState::Live && _slave->GetConnection()) {
            SendDatastoreReleasedMsg(*_slave->GetConnection());
         }
         ReleaseDatastoreLocked(false);
         return;
      }
      LogAt(kLogWarning, "%1 Acquisition of datastore %2 hangs - taken as failed", kTag, path);
      if (masterConnection) {
         owner.SendFailedAcquire(*masterConnection, path, kAcquireReadFailed, ETIMEDOUT);
         Record(ETIMEDOUT);
      } else {
         Pelion::Ref<RemoteMountHost> local;
         GetMountHost(owner.GetHostId(), local);
         RecordIOResult(ETIMEDOUT, local.Get());
         report = true;
      }
      ReleaseDatastoreLocked(false);
   }
   if (report) {
      ReportLockResult(kAcquireReadFailed, ETIMEDOUT);
   }
}

void ClusterDatastore::Acquire() {
   Pelion::Ref<RemoteMountHost> host;
   SelectRemoteSlave(host, false);
   if (host && !host->slave) {
      if (!onlyIfProtectedList) {
         LogAt(kLogVerbose, "%1 Acquiring local datastore %2", "[ClusterDatastore::Acquire]", path);
      }
      QueueAcquireDatastore(IsRetryIo(), BeginAcquire(false));
      return;
   }
   if (host) {
      if (onlyIfProtectedList) {
         LogAt(kLogTrivia, "%1 Acquiring remote datastore %2 %3", "[ClusterDatastore::Acquire]",
               path, "only if protectedList");
      } else {
         LogAt(kLogVerbose, "%1 Acquiring remote datastore %2", "[ClusterDatastore::Acquire]",
               path);
      }
      if (AcquireViaSlave(*host)) {
         return;
      }
   } else if (!noHostLogged) {
      noHostLogged = true;
      LogAt(kLogVerbose, "%1 Didn't find a host - will continue trying for %2",
            "[ClusterDatastore::Acquire]", path);
   }
   lastAcquireTryTime = GetMonotonicTime();
}

bool ClusterDatastore::AcquireViaSlave(RemoteMountHost& host) {
   ClusterSlave& slave = *host.slave;
   LogAt(kLogVerbose, "AcquireViaSlave: Selected slave %1", slave.GetHostId());
   ++acquireInstanceId;
   noHostLogged = false;
   std::vector<uint8_t> body;
   if (!EncodeAcquireDatastore(
           AcquireDatastoreBody{acquireInstanceId, onlyIfProtectedList, IsRetryIo(), path}, body)) {
      return false;
   }
   LogAt(kLogVerbose, "AcquireViaSlave: Acquiring from slave %1", slave.GetHostId());
   Csi::UnderWay::Hold sent = BeginAcquire(true);
   try {
      slave.Send(MakeLockMessage(kAcquireDatastoreMsgType, body));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogWarning, "AcquireViaSlave: Exception sending to %1: %2", slave.GetHostId(),
            e.what());
      return false;
   }
   _slave = &slave;
   remoteAcquire = std::move(sent);
   return true;
}

uint32_t ClusterDatastore::StartAcquireForMaster(uint32_t instanceId, bool onlyIf, bool retry,
                                                 MsgConnection* connection, std::string& outPath) {
   QorLocker hold(*datastoreLock);
   if (acquiring.IsUnderWay() || _protectedListInfo) {
      outPath = path;
      return kAcquireBusy;
   }
   onlyIfProtectedList = onlyIf;
   acquireInstanceId = instanceId;
   masterConnection = connection;
   QueueAcquireDatastore(retry, BeginAcquire(false));
   return kAcquired;
}

void ClusterDatastore::AcquireDatastore(const Csi::UnderWay::Hold& hold) {
   if (type == kTypeKessa) {
      AcquireKessaDatastore();
   } else if (!AcquireTraditionalDatastore(false, hold)) {
      AcquireTraditionalDatastore(true, hold);
   }
}

bool ClusterDatastore::AcquireTraditionalDatastore(bool secondTry,
                                                   const Csi::UnderWay::Hold& hold) {
   static const char* const kTag = "[ClusterDatastore::AcquireTraditionalDatastore]";
   ClusterFileIO& fileIO = *GetClusterFileIO();
   bool onlyIf = false;
   {
      QorLocker hold(*datastoreLock);
      onlyIf = onlyIfProtectedList;
   }
   uint32_t result = kAcquired;
   int error = 0;
   bool nothingToProtect = false;
   bool tried = false;
   Pelion::Ref<ProtectedListInfo> image;
   std::string directory;
   error = GetAndVerifyKELPath(!onlyIf, directory);
   if (error != 0) {
      if (error == ENOENT && onlyIf) {
         result = kAcquireNothingToProtect;
         error = 0;
         nothingToProtect = true;
      } else {
         result = kAcquireNoDirectory;
         tried = true;
      }
   } else {
      const std::string file = directory + "/" + kProtectedListFileName;
      LogAt(kLogInfo, "%1 Acquiring datastore %2 @ %3", kTag, path, file);
      tried = true;
      Pelion::Ref<ClusterFileIO::File> opened;
      error = fileIO.OpenFile(file, kLockOpenFlags, 0, opened);
      if (error == ENOENT && onlyIf) {
         LogAt(kLogInfo, "%1 No protectedList for datastore %2", kTag, path);
         result = kAcquireNothingToProtect;
         error = 0;
         nothingToProtect = true;
      } else if (error == ENOENT) {
         const int createError = CreateProtectedListFile(file);
         if (createError == ENOENT) {
            ResetKelPath();
            if (!secondTry) {
               return false;
            }
            result = kAcquireCreateFailed;
            error = 0;
         } else if (createError != 0) {
            result = kAcquireCreateFailed;
            error = createError;
         } else {
            error = fileIO.OpenFile(file, kLockOpenFlags, 0, opened);
         }
      }
      if (result == kAcquired && error != 0) {
         LogAt(kLogError, "%1 open(%2) failed: %3", kTag, file, GetErrorText(error));
         result = kAcquireOpenFailed;
      }
      if (result == kAcquired) {
         image = new ProtectedListInfo(file, opened.Get());
         int readResult = 0;
         int readError = 0;
         ReadProtectedListFile(*image, readResult, readError);
         if (readResult == 0 && onlyIf && image->pathMap.empty()) {
            result = kAcquireNothingToProtect;
            nothingToProtect = true;
            image = nullptr;
         } else if (readResult == 0) {
            const uint64_t verifyAt =
                GetMonotonicTime() + owner.GetDatastoreSettings().lockVerifyTimeUs;
            QorLocker lock(*datastoreLock);
            nextVerifyTime = verifyAt;
            LogAt(kLogVerbose, "%1 Acquired datastore %2", kTag, path);
         } else if (readResult == 3) {
            image = nullptr;
            opened->Close();
            result = kAcquireReadFailed;
            error = readError;
         } else {
            image = nullptr;
            opened->Close();
            LogAt(kLogInfo, "%1 Removing invalid protected list file %2", kTag, file);
            error = fileIO.Unlink(file);
            if (error == 0 && !secondTry) {
               return false;
            }
            result = kAcquireOpenFailed;
         }
      }
      if (!image && opened) {
         opened->Close();
      }
   }

   bool forMaster = false;
   {
      QorLocker lock(*datastoreLock);
      if (!hold.IsHeld()) {
         // Given up at its deadline, which reported the failure: nothing of it is kept.
         LogAt(kLogWarning, "%1 Acquisition of %2 ended after its deadline - dropped", kTag, path);
         if (image) {
            image->file->Close();
         }
         return true;
      }
      acquiring.End();
      if (tried) {
         lastAcquireTryTime = GetMonotonicTime();
      }
      if (nothingToProtect) {
         idleReleased = true;
      }
      const Pelion::Ref<MsgConnection> master = masterConnection;
      forMaster = static_cast<bool>(master);
      if (result == kAcquired && releasePending) {
         result = kAcquireReleased;
      }
      if (result == kAcquired) {
         _protectedListInfo = image;
         if (forMaster) {
            if (SendProtectedListToMaster() != 0) {
               result = kAcquireNoDirectory;
            }
         } else {
            ReconcileProtectListOnAcquire();
            StartIO();
         }
      }
      if (result != kAcquired) {
         if (forMaster) {
            owner.SendFailedAcquire(*master, path, result, static_cast<uint32_t>(error));
         }
         ReleaseDatastoreLocked(false);
      }
      if (forMaster) {
         Record(error);
      } else {
         Pelion::Ref<RemoteMountHost> local;
         GetMountHost(owner.GetHostId(), local);
         RecordIOResult(error, local.Get());
      }
   }
   if (!forMaster) {
      ReportLockResult(result, static_cast<uint32_t>(error));
      if (result == kAcquired) {
         ProcessPendingProtectionChanges();
      }
   }
   return true;
}

bool ClusterDatastore::AcquireKessaDatastore() {
   LogAt(kLogInfo, "%1 Acquiring KESSA datastore %2", "[ClusterDatastore::AcquireKessaDatastore]",
         path);
   {
      QorLocker lock(*datastoreLock);
      lastAcquireTryTime = GetMonotonicTime();
   }
   const bool read = RescanKessa();
   uint32_t result = kAcquired;
   {
      QorLocker lock(*datastoreLock);
      acquiring.End();
      result = releasePending ? kAcquireReleased : read ? kAcquired : kAcquireNoDirectory;
      // A release requested meanwhile, or records that could not be read, leave nothing held.
      if (result != kAcquired) {
         ReleaseDatastoreLocked(false);
      }
   }
   if (result == kAcquired) {
      ReportLockResult(kAcquired, 0);
   }
   return true;
}

uint32_t ClusterDatastore::SendProtectedListToMaster() {
   const ProtectedListInfo& image = *_protectedListInfo;
   LogAt(kLogVerbose, "Sending protected list to master");
   LogAt(kLogVerbose, "pathToIndex.size() is %1, vector.size() is %2", image.pathMap.size(),
         image.slots.size());
   AcquireDatastoreReplyBody reply;
   reply.onDiskVersion = image.onDiskVersion;
   reply.path = path;
   reply.slots.resize(image.slots.size());
   for (const auto& [cfgPath, slot] : image.pathMap) {
      const VmProtectionState& state = *image.slots[slot];
      reply.slots[slot] =
          ProtectedListEntry{state.memReservation, state.cpuReservation, state.staticMemOverhead,
                             state.GlintCacheReservation, cfgPath};
   }
   std::vector<uint8_t> body;
   if (!EncodeAcquireDatastoreReply(reply, body)) {
      return 1;
   }
   try {
      masterConnection->AsyncWrite(MakeLockMessage(kAcquireDatastoreReplyType, body));
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "Failed sending protectedList to master %1: %2",
            masterConnection->GetPeerId(), e.what());
      return 1;
   }
   return 0;
}

Pelion::Ref<ClusterDatastore::ProtectedListInfo>
ClusterDatastore::MakeImageFromReply(const AcquireDatastoreReplyBody& reply) {
   Pelion::Ref<ProtectedListInfo> image(new ProtectedListInfo("", nullptr));
   image->onDiskVersion = reply.onDiskVersion;
   image->onDiskSlotCount = static_cast<uint32_t>(reply.slots.size());
   image->slots.resize(reply.slots.size());
   for (uint32_t slot = 0; slot < reply.slots.size(); ++slot) {
      if (!reply.slots[slot].cfgPath.empty()) {
         AddProtectedListEntry(*image, slot, reply.slots[slot]);
      }
   }
   return image;
}

uint32_t ClusterDatastore::SlaveDatastoreAcquireComplete(MsgConnection* connection, uint32_t result,
                                                         uint32_t error,
                                                         const std::string& replyPath,
                                                         ProtectedListInfo* image) {
   static const char* const kTag = "[ClusterDatastore::SlaveDatastoreAcquireComplete]";
   {
      QorLocker hold(*datastoreLock);
      if (!_slave) {
         LogAt(kLogWarning, "%1 SlaveDatastoreAcquireComplete: No slave", kTag);
         return 1;
      }
      if (_slave->GetConnection() != connection) {
         LogAt(kLogVerbose, "%1 Slave mismatch", kTag);
         return 1;
      }
      acquiring.End();
      Pelion::Ref<RemoteMountHost> found;
      if (!GetMountHost(_slave->GetHostId(), found)) {
         LogAt(kLogVerbose, "%1 Slave %2 no longer mounts datastore %3", kTag, _slave->GetHostId(),
               path);
         ReleaseDatastoreLocked(true);
         return 1;
      }
      RecordIOResult(static_cast<int>(error), found.Get());
      if (result == kAcquireNothingToProtect) {
         LogAt(kLogVerbose, "%1 Datastore %2 has no vm list", kTag, path);
         idleReleased = true;
      } else if (result != kAcquired) {
         LogAt(kLogVerbose, "%1 Datastore acquisition failed for %2 at %3 err %4", kTag, replyPath,
               connection->GetPeerId(), error);
      } else {
         _protectedListInfo = image;
         ReconcileProtectListOnAcquire();
         StartIO();
         Pelion::Ref<ClusterDatastore> self(this);
         owner.QueueIoWork(false, "ProcessPendingProtectionChanges " + path,
                           [self] { self->ProcessPendingProtectionChanges(); });
      }
      if (result != kAcquired) {
         ReleaseDatastoreLocked(false);
      }
   }
   ReportLockResult(result, error);
   return result;
}

void ClusterDatastore::ReportLockResult(uint32_t result, uint32_t error) {
   LockState state = ClusterManager::LockStateUnknown;
   if (result == kAcquired) {
      state = ClusterManager::LockStateLocked;
   } else if (result == kAcquireNothingToProtect) {
      state = ClusterManager::LockStateNoChange;
   } else if (error == EBUSY) {
      state = ClusterManager::LockStateBusy;
   }
   owner.AddDatastoreLockChange(*this, state, {}, {});
}

} // namespace Csi::Cluster
