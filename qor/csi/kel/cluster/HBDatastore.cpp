// This host's heartbeat file and power-on list on one of its heartbeat datastores.
#include "qor/csi/kel/cluster/HBDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::System::GetErrorText;
using Pelion::System::GetMonotonicTime;

// Held exclusively, so that the master can tell a live host by the open it is refused.
constexpr int kOpenFlags = kExclusiveOpenFlag | O_TRUNC | O_RDWR;
constexpr int kCreateFlags = kOpenFlags | O_CREAT;
static_assert(kOpenFlags == 0x10000202 && kCreateFlags == 0x10000242);
constexpr mode_t kFileMode = 0666;

ClusterFileIO& FileIO() {
   return *GetClusterFileIO();
}

std::string PowerOnListText(bool isolated, const std::set<std::string>& vms, uint64_t version) {
   std::ostringstream text;
   text << version << '\n' << (isolated ? '1' : '0') << '\n' << vms.size() << '\n';
   for (const std::string& vm : vms) {
      Csi::WriteString(vm, text);
      text << '\n';
   }
   return text.str();
}

} // namespace

int OpenOrCreateHeartbeatFile(const std::string& path, Pelion::Ref<ClusterFileIO::File>& file) {
   int error = FileIO().OpenFile(path, kOpenFlags, 0, file);
   if (error == ENOENT) {
      error = FileIO().OpenFile(path, kCreateFlags, kFileMode, file);
   }
   return error;
}

HBDatastore::HBDatastore(HBDatastoreOwner& owner, const HBDatastoreSettings& settings,
                         const std::string& hostId, const std::string& datastorePath)
    : owner(owner), settings(settings), hostId(hostId), datastorePath(datastorePath),
      ioInFlight("heartbeat work on " + datastorePath),
      hbDatastoreLock(new QorMutex("hbDatastoreLock", 2, false)) {}

void HBDatastore::Enable(ClusterDatastore& datastore) {
   LogAt(kLogVerbose, "HBDatastore::Enable: %1", datastore.GetPath());
   QorLocker hold(*hbDatastoreLock);
   if (datastoreType == 0) {
      datastoreType = datastore.GetType();
      headPartitionPath = datastore.GetHeadPartitionPath();
   }
   enabled = true;
}

void HBDatastore::Disable(bool removeFiles) {
   LogAt(kLogVerbose, "HBDatastore::Disable: %1 removeFiles %2", datastorePath, removeFiles);
   QorLocker hold(*hbDatastoreLock);
   if (enabled) {
      enabled = false;
      removeFilesPending = removeFiles && heartbeatFile;
      CleanUp();
   }
}

bool HBDatastore::IsHeartbeating() {
   QorLocker hold(*hbDatastoreLock);
   return enabled && heartbeatFile;
}

void HBDatastore::Heartbeat() {
   static constexpr const char* kTag = "[HBDatastore::Heartbeat]";
   QorLocker hold(*hbDatastoreLock);
   if (!enabled) {
      return;
   }
   const uint64_t now = GetMonotonicTime();
   const IOError::State error = GetIOErrorState();
   if (error.ioError != 0 && now - error.ioFailTime < settings.ioRetryTime) {
      return;
   }
   if (heartbeatFile) {
      if (ioInFlight.IsUnderWay()) {
         LogAt(kLogVerbose, "%1 Already heartbeating for %2", kTag, datastorePath);
      } else if (now >= nextHeartbeatTime) {
         QueueIo(&HBDatastore::DoHeartbeat);
      }
   } else if (iosInProgress < 1) {
      LogAt(kLogVerbose, "%1 Creating heartbeat file for %2", kTag, datastorePath);
      QueueIo(&HBDatastore::OpenHeartbeatFile);
   } else {
      LogAt(kLogVerbose, "%1 %2 ios in progress for %3", kTag, iosInProgress, datastorePath);
   }
}

void HBDatastore::QueueIo(void (HBDatastore::*work)()) {
   // Held by the item: one that throws or is dropped unrun lets the next heartbeat be queued.
   const Csi::UnderWay::Hold held = ioInFlight.Begin(Csi::UnderWay::kNoDeadline);
   ++iosInProgress;
   const Pelion::Ref<HBDatastore> self(this);
   try {
      owner.QueueIoWork(GetIOError() != 0, datastorePath, [self, work, held] {
         try {
            (self.Get()->*work)();
         } catch (...) {
            self->AbandonIo(held);
            throw;
         }
      });
   } catch (...) {
      --iosInProgress;
      throw;
   }
}

void HBDatastore::AbandonIo(const Csi::UnderWay::Hold& held) {
   QorLocker hold(*hbDatastoreLock);
   // Still held: the step threw before its end, which gives its place back as this does.
   if (held.IsHeld()) {
      ioInFlight.End();
      EndIo();
   }
}

void HBDatastore::EndIo() {
   --iosInProgress;
   if (!enabled || GetIOError() != 0) {
      CleanUp();
   }
}

void HBDatastore::CleanUp() {
   if (iosInProgress != 0) {
      return;
   }
   const Pelion::Ref<HBDatastore> self(this);
   const bool retry = GetIOError() != 0;
   if (removeFilesPending) {
      removeFilesPending = false;
      ++iosInProgress;
      owner.QueueIoWork(retry, datastorePath,
                        [self, file = heartbeatFile, heartbeatPath = heartbeatFilePath,
                         powerOnPath = powerOnListPath] {
                           self->RemoveFilesWork(file, heartbeatPath, powerOnPath);
                        });
      heartbeatFile = nullptr;
   } else if (heartbeatFile) {
      ++iosInProgress;
      owner.QueueIoWork(retry, datastorePath,
                        [self, file = heartbeatFile] { self->CloseWork(file); });
      heartbeatFile = nullptr;
   }
}

void HBDatastore::OpenHeartbeatFile() {
   static constexpr const char* kTag = "[HBDatastore::OpenHeartbeatFile]";
   uint32_t type = 0;
   {
      QorLocker hold(*hbDatastoreLock);
      type = datastoreType;
   }
   Pelion::Ref<ClusterFileIO::File> file;
   clusterDirectory.clear();
   int error = CreateClusterDirectory(FileIO(), datastorePath, owner.GetFaultDomainId(), true,
                                      clusterDirectory);
   if (error == 0 && !IsValidFileNamePart(hostId)) {
      LogAt(kLogError, "%1 Invalid host id '%2' - no heartbeat on %3", kTag, hostId, datastorePath);
      error = EINVAL;
   } else if (error != 0) {
      LogAt(kLogError, "%1 Can't verify datastore path for datastore %2", kTag, datastorePath);
   } else {
      const std::string powerOnPath = GetPowerOnListFilePath(clusterDirectory, hostId);
      const std::string heartbeatPath = GetHeartbeatFilePath(clusterDirectory, hostId);
      {
         QorLocker hold(*hbDatastoreLock);
         powerOnListPath = powerOnPath;
         heartbeatFilePath = heartbeatPath;
      }
      // A power-on list from before never outlives a (re)start of heartbeating.
      error = FileIO().Unlink(powerOnPath);
      if (error == ENOENT) {
         error = 0;
      } else if (error != 0) {
         LogAt(kLogError, "%1 Remove of %2 failed with %3", kTag, powerOnPath, GetErrorText(error));
      }
      if (error == 0) {
         lastPowerOnListTime = 0;
         powerOnListVersion = 0;
         LogAt(kLogInfo, "%1 Creating heartbeat file %2 @ %3", kTag, heartbeatPath, datastorePath);
         error = OpenOrCreateHeartbeatFile(heartbeatPath, file);
         if (error != 0) {
            LogAt(kLogError, "%1 Failed to open/create file %2 on datastore %3 - will retry later",
                  kTag, heartbeatPath, datastorePath);
         } else if (type == kTypeOrfs) {
            nextHeartbeatTime = GetMonotonicTime() + settings.lockVerifyTime;
         } else {
            error = WriteHeartbeat(*file, heartbeatPath);
            nextHeartbeatTime = GetMonotonicTime() + settings.heartbeatWriteInterval;
         }
      }
   }
   Record(error);
   QorLocker hold(*hbDatastoreLock);
   if (file) {
      heartbeatFile = file;
   }
   ioInFlight.End();
   EndIo();
}

void HBDatastore::DoHeartbeat() {
   static constexpr const char* kTag = "[HBDatastore::DoHeartbeat]";
   Pelion::Ref<ClusterFileIO::File> file;
   std::string heartbeatPath;
   std::string powerOnPath;
   uint32_t type = 0;
   {
      QorLocker hold(*hbDatastoreLock);
      file = heartbeatFile;
      heartbeatPath = heartbeatFilePath;
      powerOnPath = powerOnListPath;
      type = datastoreType;
   }
   int error = 0;
   const std::string directory = GetClusterDirPath(datastorePath, owner.GetFaultDomainId());
   // A new fault-domain id: the files belong in the new directory, which the next attempt
   // opens; the old one saw no failure.
   const bool directoryChanged = directory != clusterDirectory;
   if (directoryChanged) {
      LogAt(kLogInfo, "%1 kel path for datastore %2 changed from %3 to %4", kTag, datastorePath,
            clusterDirectory, directory);
   } else {
      const uint64_t now = GetMonotonicTime();
      bool isolated = false;
      std::set<std::string> vms;
      uint64_t version = 0;
      // A time of 0 means the list has not been written since the file was opened.
      if ((lastPowerOnListTime == 0 ||
           now - lastPowerOnListTime > settings.powerOnListWriteInterval) &&
          owner.GetPowerOnList(powerOnListVersion, isolated, vms, version)) {
         const int written = WritePowerOnList(powerOnPath, isolated, vms, version);
         if (written == 0) {
            {
               QorLocker hold(*hbDatastoreLock);
               isolatedWritten = isolated;
            }
            powerOnListVersion = version;
            lastPowerOnListTime = now;
         } else if (written != EBUSY) {
            LogAt(kLogVerbose, "%1 Failed to write vm list file %2", kTag, powerOnPath);
            error = written;
         }
      }
      if (error == 0 && type != kTypeOrfs) {
         error = WriteHeartbeat(*file, heartbeatPath);
         nextHeartbeatTime = now + settings.heartbeatWriteInterval;
      } else if (error == 0) {
         const Pelion::Ref<OrfsUtils> orfs = GetOrfsUtils();
         int64_t delayMs = -1;
         error = orfs ? orfs->VerifyFileLock(*file, delayMs) : ENOENT;
         if (error != 0) {
            LogAt(kLogError, "%1 Lock verify for file %2 failed: %3", kTag, heartbeatPath,
                  GetErrorText(error));
         } else {
            nextHeartbeatTime = now + (delayMs >= 0 ? static_cast<uint64_t>(delayMs) * 1000
                                                    : settings.lockVerifyTime);
         }
      }
      Record(error);
   }
   Pelion::Ref<ClusterFileIO::File> closing;
   {
      QorLocker hold(*hbDatastoreLock);
      if (error != 0 || directoryChanged) {
         closing = heartbeatFile;
         heartbeatFile = nullptr;
         removeFilesPending = false;
      }
   }
   file = nullptr;
   if (closing) {
      closing->Close();
   }
   QorLocker hold(*hbDatastoreLock);
   ioInFlight.End();
   EndIo();
}

void HBDatastore::RemoveFilesWork(const Pelion::Ref<ClusterFileIO::File>& file,
                                  const std::string& heartbeatPath,
                                  const std::string& powerOnPath) {
   RemoveHbFiles(file.Get(), heartbeatPath, powerOnPath);
   QorLocker hold(*hbDatastoreLock);
   EndIo();
}

void HBDatastore::CloseWork(const Pelion::Ref<ClusterFileIO::File>& file) {
   file->Close();
   QorLocker hold(*hbDatastoreLock);
   EndIo();
}

int HBDatastore::WriteHeartbeat(ClusterFileIO::File& file, const std::string& path) {
   static constexpr const char* kTag = "[HBDatastore::WriteHeartbeat]";
   int error = FileIO().Seek(file, 0, SEEK_SET);
   if (error != 0) {
      LogAt(kLogError, "%1 Seek for file %2 failed: %3", kTag, path, GetErrorText(error));
      return error;
   }
   uint8_t bytes[8];
   StoreLE64(bytes, GetMonotonicTime());
   error = FileIO().Write(file, bytes, sizeof bytes);
   if (error != 0) {
      LogAt(kLogError, "%1 Write to file %2 failed: %3", kTag, path, GetErrorText(error));
      return error;
   }
   // The content only makes each write change the file's time, which is what readers judge.
   FileIO().Fsync(file);
   return 0;
}

int HBDatastore::WritePowerOnList(const std::string& path, bool isolated,
                                  const std::set<std::string>& vms, uint64_t version) {
   static constexpr const char* kTag = "[HBDatastore::WritePowerOnList]";
   LogAt(kLogVerbose, "%1 Writing power-on-list @ %2 with %3 vms isolated=%4", kTag, path,
         vms.size(), isolated ? 1 : 0);
   Pelion::Ref<ClusterFileIO::File> file;
   int error = FileIO().OpenFile(path, kOpenFlags, 0, file);
   if (error == EBUSY) {
      // Another host holds it, as the master does while it reads it.
      return EBUSY;
   }
   if (error == ENOENT) {
      error = FileIO().OpenFile(path, kCreateFlags, kFileMode, file);
      if (error != 0) {
         LogAt(kLogError, "%1 Creation of power-on-list file %2 failed: %3", kTag, path,
               GetErrorText(error));
         return error;
      }
   } else if (error != 0) {
      LogAt(kLogError, "%1 Open of power-on-list file %2 failed: %3", kTag, path,
            GetErrorText(error));
      return error;
   }
   const std::string text = PowerOnListText(isolated, vms, version);
   error = FileIO().Write(*file, text.data(), text.size());
   if (error != 0) {
      LogAt(kLogError, "%1 Write to power-on-list file %2 failed: %3", kTag, path,
            GetErrorText(error));
   } else {
      error = FileIO().Fsync(*file);
      if (error != 0) {
         LogAt(kLogError, "%1 Sync of power-on-list file %2 failed: %3", kTag, path,
               GetErrorText(error));
      }
   }
   const int closed = file->Close();
   return error != 0 ? error : closed;
}

int HBDatastore::RemoveHbFiles(ClusterFileIO::File* file, const std::string& heartbeatPath,
                               const std::string& powerOnPath) {
   static constexpr const char* kTag = "[RemoveHbFiles]";
   static constexpr const char* kFailed =
       "%1 Failed to remove file %2 with error %3 - will retry later";
   int error = 0;
   if (!powerOnPath.empty()) {
      LogAt(kLogVerbose, "%1 Removing %2", kTag, powerOnPath);
      error = FileIO().Unlink(powerOnPath);
      if (error == ENOENT) {
         error = 0;
      } else if (error != 0) {
         LogAt(kLogError, kFailed, kTag, powerOnPath, GetErrorText(error));
      }
   }
   // Releases this host's hold on the heartbeat file.
   if (file != nullptr) {
      file->Close();
   }
   if (error != 0) {
      return error;
   }
   LogAt(kLogVerbose, "%1 Removing %2", kTag, heartbeatPath);
   error = FileIO().Unlink(heartbeatPath);
   if (error != 0) {
      LogAt(kLogError, kFailed, kTag, heartbeatPath, GetErrorText(error));
   }
   return error;
}

} // namespace Csi::Cluster
