// The datastore file layer: errno results, EINTR retries and one open per path.
#include "qor/csi/kel/cluster/ClusterFileIO.h"

#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

// Repeats a POSIX-style call while it fails with EINTR; the call's own result.
template <typename Call> auto Retry(Call call) {
   // errno is looked at only when the result is negative, because a successful call may leave an
   // old value there. A call that gives -1 with EINTR and then 512 yields 512; one that gives -1
   // with ENOSPC returns at once, with errno still set for the caller to read.
   for (;;) {
      auto result = call();
      if (result >= 0 || errno != EINTR) {
         return result;
      }
   }
}

std::mutex fileIOHolderLock;
Pelion::Ref<ClusterFileIO>& FileIOHolder() {
   // Allocated once and never deleted, so no destructor runs at process exit and threads still
   // working then can use the holder.
   static auto* holder = new Pelion::Ref<ClusterFileIO>();
   return *holder;
}

} // namespace

// Takes over a descriptor and a path that OpenFile has already entered in `openPaths`. The
// reference to the owner keeps the file layer alive until this File is gone, even when
// SetClusterFileIO has installed another layer meanwhile.
ClusterFileIO::File::File(int descriptor, const std::string& path, ClusterFileIO& owner)
    : descriptor(descriptor), path(path), owner(&owner) {}

int ClusterFileIO::File::Close() {
   // Lets OnLastReference follow an explicit Close harmlessly. A second pass could close a
   // descriptor number that has since been reused, and would forget a path that a newer File has
   // open.
   if (descriptor == -1) {
      return 0;
   }
   const int error = owner->CloseDescriptor(descriptor);
   if (error != 0) {
      Pelion::Service::Logger* logger = GetClusterLogger();
      if (logger->level >= kLogVerbose) {
         Pelion::Service::Log(logger, kLogVerbose,
                              "ClusterFileIO::File::Close of %1 returned error %2 - still closed",
                              path, Pelion::System::GetErrorText(error));
      }
   }
   descriptor = -1;
   // Comes after the descriptor is closed, so a new OpenFile of this path gets EBUSY until the old
   // descriptor and its flock are gone.
   owner->Forget(path);
   return error;
}

// The errno is dropped here, apart from the log entry Close writes; an owner that must know
// whether closing succeeded calls Close itself.
void ClusterFileIO::File::OnLastReference() {
   Close();
}

ClusterFileIO::ClusterFileIO(ClusterFilePlatform& platform) : platform(platform) {}

int ClusterFileIO::Stat(const std::string& path, struct stat& out) {
   return Retry([&] { return platform.Stat(path.c_str(), &out); }) < 0 ? errno : 0;
}

int ClusterFileIO::Mkdir(const std::string& path, mode_t mode) {
   return Retry([&] { return platform.Mkdir(path.c_str(), mode); }) < 0 ? errno : 0;
}

int ClusterFileIO::Unlink(const std::string& path) {
   return Retry([&] { return platform.Unlink(path.c_str()); }) < 0 ? errno : 0;
}

int ClusterFileIO::Rename(const std::string& from, const std::string& to) {
   return Retry([&] { return platform.Rename(from.c_str(), to.c_str()); }) < 0 ? errno : 0;
}

int ClusterFileIO::ListDirectory(const std::string& path, std::vector<std::string>& names) {
   return Retry([&] {
             // Emptied on each attempt, not just once: the platform call appends, so names left by
             // an interrupted listing would appear twice after the retry.
             names.clear();
             return platform.ListDirectory(path.c_str(), names);
          }) < 0
              ? errno
              : 0;
}

int ClusterFileIO::OpenFile(const std::string& path, int flags, mode_t mode,
                            Pelion::Ref<File>& out) {
   {
      std::lock_guard<std::mutex> hold(fileIOLock);
      // The insert tests and reserves the path in one step, so of two threads opening the same
      // path only one goes on. The reservation outlasts the lock and covers the slow open below.
      // Paths are compared as text: two spellings of one file count as two paths.
      if (!openPaths.insert(path).second) {
         Pelion::Service::Logger* logger = GetClusterLogger();
         if (logger->level >= kLogError) {
            Pelion::Service::Log(logger, kLogError, "ClusterFileIO::OpenFile: %1 is already open",
                                 path);
         }
         return EBUSY;
      }
   }
   int descriptor = -1;
   int error = 0;
   if ((flags & kExclusiveOpenFlag) != 0) {
      // The exclusive bit is taken out because the exclusion is done with flock instead; O_RDWR
      // with the bit set goes on as plain O_RDWR.
      error = OpenExclusive(path, flags & ~kExclusiveOpenFlag, mode, descriptor);
   } else {
      descriptor = Retry([&] { return platform.Open(path.c_str(), flags | O_CLOEXEC, mode); });
      error = descriptor < 0 ? errno : 0;
   }
   if (error != 0) {
      // Withdraws the reservation made above; otherwise each later open of this path would get
      // EBUSY although nobody has it open. `out` keeps its old value.
      Forget(path);
      return error;
   }
   // From here the File is responsible for the descriptor and the reservation, and gives both up
   // in Close.
   out = new File(descriptor, path, *this);
   return 0;
}

int ClusterFileIO::OpenExclusive(const std::string& path, int flags, mode_t mode, int& descriptor) {
   // Close-on-exec: a child that kept the descriptor would keep the lock after our close.
   const int fd =
       Retry([&] { return platform.Open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, mode); });
   if (fd < 0) {
      return errno;
   }
   int error = 0;
   // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the thread. That failure
   // becomes EBUSY, the same answer as for a path already open in this process.
   if (Retry([&] { return platform.Flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
      error = errno == EWOULDBLOCK ? EBUSY : errno;
   } else if ((flags & O_TRUNC) != 0 && Retry([&] { return platform.Ftruncate(fd, 0); }) < 0) {
      error = errno;
   }
   if (error != 0) {
      // `error` was saved beforehand because closing may overwrite errno. The result of this close
      // is ignored so that the caller learns the first failure; closing also gives up the flock
      // when it was the truncation that failed.
      CloseDescriptor(fd);
      return error;
   }
   descriptor = fd;
   return 0;
}

int ClusterFileIO::CloseDescriptor(int descriptor) {
   // Not retried: after an interrupted close the descriptor is gone already, and a second
   // close could hit one another thread has just been given.
   if (platform.Close(descriptor) < 0 && errno != EINTR) {
      return errno;
   }
   return 0;
}

// Takes `fileIOLock` itself, so it must be called without that lock held: the mutex is not
// recursive.
void ClusterFileIO::Forget(const std::string& path) {
   std::lock_guard<std::mutex> hold(fileIOLock);
   openPaths.erase(path);
}

int ClusterFileIO::Seek(File& file, uint64_t offset, int whence) {
   const off_t position = static_cast<off_t>(offset);
   return Retry([&] { return platform.Lseek(file.descriptor, position, whence); }) < 0 ? errno : 0;
}

int ClusterFileIO::Fsync(File& file) {
   return Retry([&] { return platform.Fsync(file.descriptor); }) < 0 ? errno : 0;
}

int ClusterFileIO::Fstat(File& file, struct stat& out) {
   return Retry([&] { return platform.Fstat(file.descriptor, &out); }) < 0 ? errno : 0;
}

int ClusterFileIO::Read(File& file, void* buffer, size_t length, size_t& bytesRead) {
   bytesRead = 0;
   auto* bytes = static_cast<char*>(buffer);
   // One read may deliver less than asked. For a length of 100, reads of 60 and 40 finish the
   // loop; in a file with 60 bytes left, 60 and then 0 end it with `bytesRead` at 60 and result 0.
   // After an error `bytesRead` still counts what came before it.
   while (bytesRead < length) {
      const ssize_t got = Retry(
          [&] { return platform.Read(file.descriptor, bytes + bytesRead, length - bytesRead); });
      if (got < 0) {
         return errno;
      }
      if (got == 0) {
         break;
      }
      bytesRead += static_cast<size_t>(got);
   }
   return 0;
}

int ClusterFileIO::Write(File& file, const void* buffer, size_t length) {
   const auto* bytes = static_cast<const char*>(buffer);
   size_t written = 0;
   // Continues after a short write from the first byte not yet taken. On an error the earlier
   // bytes stay in the file and their number is not reported.
   while (written < length) {
      const ssize_t put =
          Retry([&] { return platform.Write(file.descriptor, bytes + written, length - written); });
      if (put < 0) {
         return errno;
      }
      if (put == 0) {
         // Without this a write that keeps taking nothing would loop forever.
         return EIO;
      }
      written += static_cast<size_t>(put);
   }
   return 0;
}

Pelion::Ref<ClusterFileIO> GetClusterFileIO() {
   std::lock_guard<std::mutex> hold(fileIOHolderLock);
   // The returned reference is copied while the lock is held, so a concurrent SetClusterFileIO
   // cannot release the object in the middle of the copy.
   return FileIOHolder();
}

void SetClusterFileIO(ClusterFileIO* fileIO) {
   // Declared outside the locked block so that the old layer's reference is released after the
   // mutex is unlocked, and no destructor runs under it.
   Pelion::Ref<ClusterFileIO> replaced;
   {
      std::lock_guard<std::mutex> hold(fileIOHolderLock);
      replaced = FileIOHolder();
      FileIOHolder() = fileIO;
   }
}

} // namespace Csi::Cluster
