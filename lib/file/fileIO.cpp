// FileIO result texts, error mapping, access-flag normalisation and the advisory lock.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "lib/file/fileIO.h"
#include "lib/file/fileIOInt.h"
#include "lib/file/fileLock.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostType.h"

namespace {

const char* const kResultTexts[] = {
    "@&!*@*@(msg.fileio.success)Success",
    "@&!*@*@(msg.fileio.cancel)The operation was cancelled by the user",
    "@&!*@*@(msg.fileio.generic)Error",
    "@&!*@*@(msg.fileio.exists)The file already exists",
    "@&!*@*@(msg.fileio.lock)Failed to lock the file",
    "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file",
    "@&!*@*@(msg.fileio.notfound)Could not find the file",
    "@&!*@*@(msg.fileio.noPerm)Insufficient permission to access the file",
    "@&!*@*@(msg.fileio.namelong)The file name is too long",
    "@&!*@*@(msg.fileio.fBig)The file is too large",
    "@&!*@*@(msg.fileio.noSpc)There is no space left on the device",
    "@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
};

// The hypervisor kernel's own open flags; Linux has no such flags.
constexpr int kHostKernelOpenShared = 0x8000000;
constexpr int kHostKernelOpenLock = 0x10000000;

// The FileIO flag values are those of the original open(2) flags; keep them in step.
static_assert(O_DSYNC == 0x1000 && O_DIRECT == 0x4000 && O_NONBLOCK == 0x800 && O_EXCL == 0x80 &&
              O_APPEND == 0x400 && O_NOFOLLOW == 0x20000);

constexpr uint32_t kLockWaitMsec = 2500;

} // namespace

const char* FileIO_MsgError(FileIOResult code) {
   if (code >= FILEIO_SUCCESS && code < FILEIO_NOT_IMPLEMENTED) {
      return kResultTexts[code];
   }
   if (code == FILEIO_NOT_IMPLEMENTED) {
      Panic("NOT_IMPLEMENTED %s:%d\n", "zindle/lib/file/fileIO", 149);
   }
   Warning("%s: bad code %d\n", "FileIO_MsgError", static_cast<int>(code));
   return "@&!*@*@(msg.fileio.unknown)Unknown error";
}

FileIOResult FileIOErrno2Result(int error) {
   switch (error) {
   case EFBIG:
      return FILEIO_FBIG;
   case ENAMETOOLONG:
      return FILEIO_NAMELONG;
   case EDQUOT:
      return FILEIO_DQUOT;
   case ENOSPC:
      return FILEIO_NOSPC;
   case EACCES:
      return FILEIO_NOPERM;
   case EEXIST:
      return FILEIO_EXISTS;
   case ENOENT:
      return FILEIO_NOTFOUND;
   default:
      Log("%s: Unexpected errno=%d, %s\n", "FileIOErrno2Result", error, Err_Errno2String(error));
      return FILEIO_GENERIC;
   }
}

uint32_t FileIONormalizeAccessFor(uint32_t access, bool hostKernel) {
   if (access & FILEIO_OPEN_LOCK_KERNEL_ALIAS) {
      access = (access & ~FILEIO_OPEN_LOCK_KERNEL_ALIAS) | FILEIO_OPEN_LOCK_KERNEL;
   }
   if (access & FILEIO_OPEN_LOCK_BEST) {
      access = (access & ~FILEIO_OPEN_LOCK_BEST) |
               (hostKernel ? FILEIO_OPEN_LOCK_KERNEL : FILEIO_OPEN_LOCK_ADVISORY);
   }
   return access;
}

uint32_t FileIONormalizeAccess(uint32_t access) {
   return FileIONormalizeAccessFor(access, HostType_OSIsHostKernel());
}

int FileIOOpenFlags(uint32_t access, FileIOOpenAction action, bool hostKernel) {
   int flags = 0;
   if (hostKernel) {
      if (access & FILEIO_OPEN_KERNEL_SHARED) {
         flags = kHostKernelOpenShared;
      } else if (access & FILEIO_OPEN_LOCK_KERNEL) {
         flags = kHostKernelOpenLock;
      } else {
         flags = access & FILEIO_OPEN_KERNEL_PASSTHROUGH;
      }
   }

   if ((access & FILEIO_OPEN_ACCESS_READ) && (access & FILEIO_OPEN_ACCESS_WRITE)) {
      flags |= O_RDWR;
   } else if (access & FILEIO_OPEN_ACCESS_WRITE) {
      flags |= O_WRONLY;
   } else {
      flags |= O_RDONLY;
   }
   if (access & FILEIO_OPEN_SYNC) {
      flags |= O_DSYNC;
   }
   if (access & FILEIO_OPEN_UNBUFFERED) {
      flags |= O_DIRECT;
   }
   if (access & FILEIO_OPEN_NONBLOCK) {
      flags |= O_NONBLOCK;
   }
   if ((access & FILEIO_OPEN_EXCLUSIVE_READ) && (access & FILEIO_OPEN_EXCLUSIVE_WRITE)) {
      flags |= O_EXCL;
   }
   if (access & FILEIO_OPEN_APPEND) {
      flags |= O_APPEND;
   }
   if (access & FILEIO_OPEN_NOFOLLOW) {
      flags |= O_NOFOLLOW;
   }

   switch (action) {
   case FILEIO_ACTION_OPEN:
      break;
   case FILEIO_ACTION_OPEN_EMPTY:
      flags |= O_TRUNC;
      break;
   case FILEIO_ACTION_OPEN_CREATE:
      flags |= O_CREAT;
      break;
   case FILEIO_ACTION_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
   case FILEIO_ACTION_CREATE_EMPTY:
      flags |= O_CREAT | O_TRUNC;
      break;
   default:
      NOT_REACHED();
   }
   return flags;
}

void FileIO_Invalidate(FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   memset(fd, 0, sizeof *fd);
   fd->posix = -1;
}

bool FileIO_IsValid(const FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   return fd->posix != -1;
}

FileIOResult FileIO_Lock(FileIODescriptor* fd, uint32_t access) {
   VERIFY(fd != nullptr);
   access = FileIONormalizeAccess(access);
   if (access & FILEIO_OPEN_LOCK_KERNEL) {
      return FILEIO_LOCK;
   }
   if (!(access & FILEIO_OPEN_LOCK_ADVISORY)) {
      return FILEIO_SUCCESS;
   }

   int err = 0;
   fd->lockToken = FileLock_Lock(fd->fileName, !(access & FILEIO_OPEN_ACCESS_WRITE), kLockWaitMsec,
                                 &err, nullptr);
   if (fd->lockToken != nullptr) {
      return FILEIO_SUCCESS;
   }
   Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", fd->fileName,
           err == 0 ? "Lock timed out" : Err_Errno2String(err));
   switch (err) {
   case EACCES:
      return FILEIO_NOPERM;
   case 0:
   case EROFS:
      return FILEIO_LOCK;
   case ENOENT:
      return FILEIO_NOTFOUND;
   case ENAMETOOLONG:
      return FILEIO_NAMELONG;
   default:
      return FILEIO_GENERIC;
   }
}

FileIOResult FileIO_Unlock(FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   if (fd->lockToken == nullptr) {
      return FILEIO_SUCCESS;
   }
   int err = 0;
   bool unlocked = FileLock_Unlock(fd->lockToken, &err, nullptr);
   fd->lockToken = nullptr;
   if (!unlocked) {
      Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock", fd->fileName,
              Err_Errno2String(err));
      return FILEIO_GENERIC;
   }
   return FILEIO_SUCCESS;
}
