// The datastore record's power-off files: queued creations in request order with a time-out,
// cancellation, existence checks and removals.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetErrorText;

constexpr const char* kPowerOffFileName = ".AmbrineHA-poweroff";
// What older readers take of a power-off file.
constexpr size_t kPowerOffReadLimit = 512;
// Truncation removes what an earlier file held, so that no tail of a longer id remains behind the
// new one.
constexpr int kPowerOffFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
// The codes overlap: 0 is success for a creation and "exists" for a check, and 2 is failure for
// both. A callback must know which request it answers.
constexpr int kCreated = 0;
constexpr int kFailed = 2;
constexpr int kTimedOut = 3;
constexpr int kExists = 0;
constexpr int kNotFound = 1;
constexpr int kCheckFailed = 2;

// Runs from the thread pool without the datastore lock, on a list that no longer belongs to the
// record.
void TimeoutPowerOffCreates(
    const std::list<Pelion::Ref<ClusterDatastore::CreatePowerOffFileOp>>& ops) {
   for (const auto& op : ops) {
      LogAt(kLogWarning, "%1 Timeout of power-off file creation for %2", "[TimeoutPowerOffCreates]",
            op->vmPath);
      op->Finish(kTimedOut);
   }
}

} // namespace

ClusterDatastore::CreatePowerOffFileOp::CreatePowerOffFileOp(const std::string& vmPath,
                                                             const Callback& callback)
    : vmPath(vmPath), callback(callback) {}

void ClusterDatastore::CreatePowerOffFileOp::Finish(int result) {
   // The worker and the time-out can both finish the same op. The atomic exchange lets the first
   // one call back and drops the later result.
   if (callback && !completed.exchange(true)) {
      callback(vmPath, result);
   }
}

// Keeps the directory and swaps the file name: "vol/vm1/a.vmx" gives
// "vol/vm1/.AmbrineHA-poweroff". VMs configured in one directory therefore share one file. A path
// without a slash returns -1, which is no errno value, and leaves filePath as it was.
int ClusterDatastore::VmPathToPowerOffFilePath(const std::string& vmPath, std::string& filePath) {
   const size_t slash = vmPath.rfind('/');
   if (slash == std::string::npos) {
      LogAt(kLogError, "%1 Could not determine directory for %2",
            "[ClusterDatastore::VmPathToPowerOffFilePath]", vmPath);
      return -1;
   }
   filePath = vmPath.substr(0, slash + 1) + kPowerOffFileName;
   return 0;
}

void ClusterDatastore::ReportNotDone(const std::string& vmPath,
                                     const CreatePowerOffFileOp::Callback& done) {
   // Callers wait for their callback; a Kessa datastore has no files to wait for.
   if (done) {
      // Queued rather than called here, so the callback does not run inside the caller's own call,
      // where the caller may hold locks.
      owner.QueueWorkItem([vmPath, done] { done(vmPath, kFailed); });
   }
}

void ClusterDatastore::CreatePowerOffFile(const std::string& vmPath,
                                          const CreatePowerOffFileOp::Callback& done) {
   static const char* const kTag = "[ClusterDatastore::CreatePowerOffFile]";
   LogAt(kLogVerbose, "%1 vmPath %2", kTag, vmPath);
   if (type == kTypeKessa) {
      ReportNotDone(vmPath, done);
      return;
   }
   QorLocker hold(*datastoreLock);
   // One creation may be pending for each VM path, since the map is keyed by it; the first request
   // stands.
   if (pendingPowerOffCreates.count(vmPath) != 0) {
      LogAt(kLogError, "%1 %2 already pending", kTag, vmPath);
      return;
   }
   LogAt(kLogVerbose, "%1 Adding %2", kTag, vmPath);
   Pelion::Ref<CreatePowerOffFileOp> op(new CreatePowerOffFileOp(vmPath, done));
   // The map finds an op by path and the list keeps request order. Both hold the same op and must
   // change together under the lock.
   pendingPowerOffCreates.emplace(vmPath, op);
   _createPowerOffFileList.push_back(op);
   SchedulePowerOffWork();
}

// The caller must hold datastoreLock. While an item is queued or running, new requests rely on its
// loop to pick them up, so creations and removals for this datastore run one at a time.
void ClusterDatastore::SchedulePowerOffWork() {
   if (powerOffWorkQueued.IsUnderWay()) {
      return;
   }
   // Held by the item: one that throws or is dropped unrun lets the next request queue anew.
   const Csi::UnderWay::Hold work = powerOffWorkQueued.Begin(Csi::UnderWay::kNoDeadline);
   // The reference keeps the record alive until the work item is done with it.
   Pelion::Ref<ClusterDatastore> self(this);
   owner.QueueIoWork(false, path, [self, work] { self->ProcessPowerOffWork(); });
}

// Repeats until both queues are seen empty under one lock. A request added during a pass queues no
// item of its own and would be stranded if this ran just once.
void ClusterDatastore::ProcessPowerOffWork() {
   for (;;) {
      bool creations = false;
      bool removals = false;
      {
         QorLocker hold(*datastoreLock);
         creations = !_createPowerOffFileList.empty();
         removals = !powerOffFilesToRemove.empty();
         if (!creations && !removals) {
            // Still under the lock: a request from now on queues a new work item.
            powerOffWorkQueued.End();
            return;
         }
      }
      if (creations) {
         CreatePowerOffFiles();
      }
      if (removals) {
         RemovePowerOffFiles();
      }
   }
}

void ClusterDatastore::CreatePowerOffFiles() {
   static const char* const kTag = "[ClusterDatastore::CreatePowerOffFiles]";
   for (;;) {
      Pelion::Ref<CreatePowerOffFileOp> op;
      {
         QorLocker hold(*datastoreLock);
         if (_createPowerOffFileList.empty()) {
            return;
         }
         // The op stays at the front while its file is written, so that cancellation and the
         // time-out check can find it. From here on a cancel is refused with 2, and the time-out
         // counts from startTime.
         op = _createPowerOffFileList.front();
         op->inProgress = true;
         op->startTime = Pelion::System::GetMonotonicTime();
         LogAt(kLogVerbose, "%1 Creating power off file for %2", kTag, op->vmPath);
      }
      // Written without the lock, so CheckPowerOffFileTimeout can still act while the storage
      // hangs.
      const int error = WritePowerOffFile(*op);
      if (error == 0) {
         op->Finish(kCreated);
      }
      PowerOffOps failed;
      {
         QorLocker hold(*datastoreLock);
         if (error != 0) {
            LogAt(kLogVerbose, "%1 Failing %2 pending power offs because of error %3", kTag,
                  _createPowerOffFileList.size(), GetErrorText(error));
            // One failure fails the whole queue: with three requests waiting and the first write
            // failing, all three get kFailed and the other two files are not tried. The failed op
            // is itself in this list unless a time-out has already taken it.
            failed.swap(_createPowerOffFileList);
            pendingPowerOffCreates.clear();
         } else if (!_createPowerOffFileList.empty() && _createPowerOffFileList.front() == op) {
            // The front is checked because a time-out may have emptied the list during the write
            // and newer requests may have joined. Popping blindly would then drop a request that
            // has not been served.
            _createPowerOffFileList.pop_front();
            pendingPowerOffCreates.erase(op->vmPath);
         } else {
            LogAt(kLogVerbose,
                  "%1 Don't remove vm %2 from _createPowerOffFileList as it's different from the "
                  "first element",
                  kTag, op->vmPath);
         }
      }
      if (error != 0) {
         // Callbacks run after the lock is released, so they may call back into the record.
         for (const auto& dropped : failed) {
            dropped->Finish(kFailed);
         }
         return;
      }
   }
}

int ClusterDatastore::WritePowerOffFile(const CreatePowerOffFileOp& op) {
   static const char* const kTag = "[ClusterDatastore::CreatePowerOffFiles]";
   std::string filePath;
   if (VmPathToPowerOffFilePath(op.vmPath, filePath) != 0) {
      LogAt(kLogError, "%1 Error getting power off path for %2", kTag, op.vmPath);
      return -1;
   }
   ClusterFileIO& fileIO = *GetClusterFileIO();
   Pelion::Ref<ClusterFileIO::File> file;
   int error = fileIO.OpenFile(filePath, kPowerOffFileFlags, 0600, file);
   if (error != 0) {
      LogAt(kLogError, "%1 Error creating power off file at %2 error %3", kTag, filePath,
            GetErrorText(error));
      return error;
   }
   const std::string faultDomainId = owner.GetFaultDomainId();
   // A warning and no more: an id of 600 bytes is still written in full.
   if (faultDomainId.size() > kPowerOffReadLimit) {
      LogAt(kLogWarning, "%1 Fault domain id is too long: %2 - only first %3 bytes will be read in",
            kTag, faultDomainId, kPowerOffReadLimit);
   }
   error = fileIO.Write(*file, faultDomainId.data(), faultDomainId.size());
   if (error == 0) {
      // Success is reported once the data is flushed, so a created file is not just sitting in a
      // cache.
      error = fileIO.Fsync(*file);
   }
   if (error != 0) {
      LogAt(kLogError, "%1 Error writing to power off file %2: %3", kTag, filePath,
            GetErrorText(error));
      return error;
   }
   LogAt(kLogVerbose, "%1 Created power off file at %2", kTag, filePath);
   // Closed before the callback, so that what it starts may open the file again.
   file->Close();
   return 0;
}

// Returns 0 if the request was taken back, 1 if none is pending and 2 if its write has begun.
// Kessa datastores queue nothing, so they answer 0. A cancelled op gets no callback; the return
// value is the answer.
int ClusterDatastore::CancelPowerOffFileCreation(const std::string& vmPath) {
   static const char* const kTag = "[ClusterDatastore::CancelPowerOffFileCreation]";
   if (type == kTypeKessa) {
      return 0;
   }
   QorLocker hold(*datastoreLock);
   LogAt(kLogVerbose, "%1 Canceling %2", kTag, vmPath);
   const auto pending = pendingPowerOffCreates.find(vmPath);
   if (pending == pendingPowerOffCreates.end()) {
      LogAt(kLogVerbose, "%1 %2 not found", kTag, vmPath);
      return 1;
   }
   if (pending->second->inProgress) {
      LogAt(kLogVerbose, "%1 %2 in progress", kTag, vmPath);
      return 2;
   }
   LogAt(kLogVerbose, "%1 %2 canceled", kTag, vmPath);
   // This separate reference keeps the op valid while both containers let go of it.
   const Pelion::Ref<CreatePowerOffFileOp> op = pending->second;
   _createPowerOffFileList.remove(op);
   pendingPowerOffCreates.erase(pending);
   return 0;
}

void ClusterDatastore::CheckPowerOffFileTimeout() {
   const uint64_t timeout = owner.GetPowerOffFileCreateTimeout();
   if (type == kTypeKessa || timeout == 0) {
      return;
   }
   auto timedOut = std::make_shared<PowerOffOps>();
   {
      QorLocker hold(*datastoreLock);
      // Creations run one at a time from the front, so the front's age decides for all. With a
      // time-out of 30,000,000, an age of exactly that passes and one microsecond more expires the
      // queue, including requests not yet begun.
      if (_createPowerOffFileList.empty() || !_createPowerOffFileList.front()->inProgress ||
          Pelion::System::GetMonotonicTime() - _createPowerOffFileList.front()->startTime <=
              timeout) {
         return;
      }
      LogAt(kLogVerbose, "%1 Power-off file creation timeout for %2",
            "[ClusterDatastore::CheckPowerOffFileTimeout]",
            _createPowerOffFileList.front()->vmPath);
      // The stuck write is not interrupted. When it returns, CreatePowerOffFiles finds its op gone
      // from the front, and its late result is dropped if the time-out has been reported first.
      timedOut->swap(_createPowerOffFileList);
      pendingPowerOffCreates.clear();
   }
   // Goes to the thread pool and not the I/O queue, where a worker may be stuck in the very write
   // that timed out.
   owner.QueueWorkItem([timedOut] { TimeoutPowerOffCreates(*timedOut); });
}

void ClusterDatastore::CheckIfPowerOffFileExists(const std::string& vmPath,
                                                 const CreatePowerOffFileOp::Callback& done) {
   if (type == kTypeKessa) {
      ReportNotDone(vmPath, done);
      return;
   }
   Pelion::Ref<ClusterDatastore> self(this);
   // Each check posts its own item and does not go through SchedulePowerOffWork.
   owner.QueueIoWork(false, path,
                     [self, vmPath, done] { self->CheckIfPowerOffFileExistsWork(vmPath, done); });
}

void ClusterDatastore::CheckIfPowerOffFileExistsWork(const std::string& vmPath,
                                                     const CreatePowerOffFileOp::Callback& done) {
   static const char* const kTag = "[ClusterDatastore::CheckIfPowerOffFileExistsWork]";
   const auto answer = [&](int result) {
      if (done) {
         done(vmPath, result);
      }
   };
   LogAt(kLogVerbose, "%1 Checking for %2", kTag, vmPath);
   std::string filePath;
   if (VmPathToPowerOffFilePath(vmPath, filePath) != 0) {
      LogAt(kLogError, "%1 Error getting power off path for %2", kTag, vmPath);
      answer(kCheckFailed);
      return;
   }
   ClusterFileIO& fileIO = *GetClusterFileIO();
   Pelion::Ref<ClusterFileIO::File> file;
   int error = fileIO.OpenFile(filePath, O_RDONLY, 0, file);
   // A missing file is a definite answer. Other open errors say nothing about whether it exists,
   // so they are answered with kCheckFailed.
   if (error == ENOENT) {
      LogAt(kLogVerbose, "%1 %2 not found", kTag, filePath);
      answer(kNotFound);
      return;
   }
   if (error != 0) {
      LogAt(kLogError, "%1 Error opening power off file at %2 error %3", kTag, filePath,
            GetErrorText(error));
      answer(kCheckFailed);
      return;
   }
   // One byte more than the id, so that a longer content never matches.
   const std::string faultDomainId = owner.GetFaultDomainId();
   std::string content(faultDomainId.size() + 1, '\0');
   size_t got = 0;
   error = fileIO.Read(*file, content.data(), content.size(), got);
   file->Close();
   if (error != 0) {
      LogAt(kLogError, "%1 Failed to read power off file %2: %3", kTag, filePath,
            GetErrorText(error));
      answer(kCheckFailed);
      return;
   }
   // Cuts off the unread zero bytes. For an id of 3 bytes the buffer has 4: a matching file yields
   // 3 and compares equal, which the trailing zero would prevent.
   content.resize(got);
   if (content == faultDomainId) {
      LogAt(kLogVerbose, "%1 %2 exists", kTag, filePath);
      answer(kExists);
      return;
   }
   LogAt(kLogInfo,
         "%1 Found stale power off file for %2 with faultDomainId=%3 - treating as not found", kTag,
         filePath, content);
   answer(kNotFound);
}

void ClusterDatastore::RemovePowerOffFile(const std::string& vmPath) {
   if (type == kTypeKessa) {
      return;
   }
   QorLocker hold(*datastoreLock);
   // The request is dropped, not kept until the datastore is accessible again.
   if (!accessible) {
      LogAt(kLogWarning,
            "%1 Can't remove power off file for %2 because datastore is not accessible",
            "[ClusterDatastore::RemovePowerOffFile]", vmPath);
      return;
   }
   // Duplicates are harmless: the second removal finds no file, which counts as done.
   powerOffFilesToRemove.push_back(vmPath);
   SchedulePowerOffWork();
}

void ClusterDatastore::RemovePowerOffFiles() {
   std::list<std::string> aborted;
   for (;;) {
      std::string vmPath;
      {
         QorLocker hold(*datastoreLock);
         if (powerOffFilesToRemove.empty()) {
            break;
         }
         // The path stays queued while its file is removed. New requests join at the back, so the
         // entry popped afterwards is still this one.
         vmPath = powerOffFilesToRemove.front();
      }
      const bool done = RemovePowerOffFileWork(vmPath);
      QorLocker hold(*datastoreLock);
      powerOffFilesToRemove.pop_front();
      if (!done) {
         // A failure gives up the rest without a retry. With three paths queued and the second
         // failing, the first is removed, the second is popped and the third is logged as aborted.
         aborted.swap(powerOffFilesToRemove);
         break;
      }
   }
   for (const std::string& vmPath : aborted) {
      LogAt(kLogWarning, "%1 Aborting remove of %2", "[ClusterDatastore::RemovePowerOffFiles]",
            vmPath);
   }
}

bool ClusterDatastore::RemovePowerOffFileWork(const std::string& vmPath) {
   static const char* const kTag = "[ClusterDatastore::RemovePowerOffFileWork]";
   std::string filePath;
   int error = VmPathToPowerOffFilePath(vmPath, filePath);
   if (error == 0) {
      error = GetClusterFileIO()->Unlink(filePath);
      if (error == ENOENT) {
         // The file being gone is the wanted result, so it must not count as a failure and abort
         // the removals behind it.
         return true;
      }
   }
   if (error != 0) {
      LogAt(kLogWarning, "%1 Removal of %2 failed with error %3", kTag,
            filePath.empty() ? vmPath : filePath, error);
      return false;
   }
   LogAt(kLogVerbose, "%1 Removed power off file %2", kTag, filePath);
   return true;
}

} // namespace Csi::Cluster
