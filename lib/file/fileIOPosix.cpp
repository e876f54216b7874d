// FileIO over POSIX descriptors: open, read, write, seek, sizes, sync and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/file/fileIOInt.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostType.h"
#include "lib/misc/id.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"

namespace {

// Read and write move at most a signed 32-bit count per call.
void CheckLength(size_t length, int line) {
   if (length > static_cast<size_t>(INT32_MAX)) {
      Panic("VERIFY %s:%d\n", "zindle/lib/file/fileIOPosix", line);
   }
}

} // namespace

FileIOResult FileIO_Open(FileIODescriptor* fd, const char* path, uint32_t access,
                         FileIOOpenAction action) {
   return FileIO_Create(fd, path, access, action, 0600);
}

FileIOResult FileIO_Create(FileIODescriptor* fd, const char* path, uint32_t access,
                           FileIOOpenAction action, int mode) {
   VERIFY(fd != nullptr);
   FileIO_Invalidate(fd);
   if (path == nullptr) {
      errno = EFAULT;
      return FILEIO_GENERIC;
   }

   bool hostKernel = HostType_OSIsHostKernel();
   access = FileIONormalizeAccessFor(access, hostKernel);
   fd->fileName = Util_SafeStrdup(path);

   FileIOResult result = FILEIO_SUCCESS;
   int posix = -1;
   if (access & FILEIO_OPEN_LOCK_ADVISORY) {
      result = FileIO_Lock(fd, access);
   }
   if (result == FILEIO_SUCCESS) {
      int flags = FileIOOpenFlags(access, action, hostKernel);
      fd->flags = access;

      uid_t previous = (uid_t)-1;
      if (access & FILEIO_OPEN_PRIVILEGED) {
         previous = Id_BeginSuperUser();
      }
      posix = Posix_Open(path, flags, mode);
      if (access & FILEIO_OPEN_PRIVILEGED) {
         int openErrno = errno;
         Id_EndSuperUser(previous);
         errno = openErrno;
      }

      if (posix != -1 && (access & FILEIO_OPEN_DELETE_ASAP) && Posix_Unlink(path) != 0) {
         int unlinkErrno = errno;
         close(posix);
         posix = -1;
         errno = unlinkErrno;
      }
      if (posix != -1) {
         fd->posix = posix;
         return FILEIO_SUCCESS;
      }
      result = FileIOErrno2Result(errno);
   }

   int savedErrno = errno;
   FileIO_Unlock(fd);
   free(fd->fileName);
   FileIO_Invalidate(fd);
   errno = savedErrno;
   return result;
}

FileIOResult FileIO_Write(FileIODescriptor* fd, const void* buffer, size_t length, size_t* done) {
   VERIFY(fd != nullptr);
   CheckLength(length, 1215);
   const char* bytes = static_cast<const char*>(buffer);
   size_t written = 0;
   FileIOResult result = FILEIO_SUCCESS;
   while (written < length) {
      ssize_t n = write(fd->posix, bytes + written, length - written);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         result = FileIOErrno2Result(errno);
         break;
      }
      written += static_cast<size_t>(n);
   }
   if (done != nullptr) {
      *done = written;
   }
   return result;
}

FileIOResult FileIO_Read(FileIODescriptor* fd, void* buffer, size_t length, size_t* done) {
   VERIFY(fd != nullptr);
   CheckLength(length, 1278);
   char* bytes = static_cast<char*>(buffer);
   size_t got = 0;
   FileIOResult result = FILEIO_SUCCESS;
   while (got < length) {
      ssize_t n = read(fd->posix, bytes + got, length - got);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         int readErrno = errno;
         result = FileIOErrno2Result(readErrno);
         if (result == FILEIO_GENERIC) {
            Log("read failed, errno=%d, %s\n", readErrno, Err_Errno2String(readErrno));
         }
         errno = readErrno;
         break;
      }
      if (n == 0) {
         result = FILEIO_EOF;
         break;
      }
      got += static_cast<size_t>(n);
   }
   if (done != nullptr) {
      *done = got;
   }
   return result;
}

int64_t FileIO_Seek(const FileIODescriptor* fd, int64_t offset, FileIOSeekOrigin origin) {
   VERIFY(fd != nullptr);
   int whence;
   switch (origin) {
   case FILEIO_SEEK_BEGIN:
      whence = SEEK_SET;
      break;
   case FILEIO_SEEK_CURRENT:
      whence = SEEK_CUR;
      break;
   case FILEIO_SEEK_END:
      whence = SEEK_END;
      break;
   default:
      NOT_REACHED();
   }
   return lseek(fd->posix, offset, whence);
}

bool FileIO_Truncate(FileIODescriptor* fd, uint64_t size) {
   VERIFY(fd != nullptr);
   return ftruncate(fd->posix, static_cast<off_t>(size)) == 0;
}

FileIOResult FileIO_Sync(const FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   return fsync(fd->posix) == 0 ? FILEIO_SUCCESS : FILEIO_GENERIC;
}

FileIOResult FileIO_Close(FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   bool failed = close(fd->posix) != 0;
   int closeErrno = errno;
   FileIO_Unlock(fd);
   free(fd->fileName);
   FileIO_Invalidate(fd);
   errno = closeErrno;
   return failed ? FILEIO_GENERIC : FILEIO_SUCCESS;
}

FileIOResult FileIO_CloseAndUnlink(FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   char* name = Util_SafeStrdup(fd->fileName);
   FileIOResult result = FileIO_Close(fd);
   int savedErrno = errno;
   if (File_UnlinkIfExists(name) != 0) {
      if (result == FILEIO_SUCCESS) { // keep the first failure's errno
         savedErrno = errno;
      }
      result = FILEIO_GENERIC;
   }
   free(name);
   errno = savedErrno;
   return result;
}

int64_t FileIO_GetSize(const FileIODescriptor* fd) {
   VERIFY(fd != nullptr);
   struct stat st;
   return fstat(fd->posix, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t FileIO_GetSizeByPath(const char* path) {
   struct stat st;
   return Posix_Stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

namespace {

FileIOResult AllocSize(int statResult, const struct stat& st, uint64_t* logicalBytes,
                       uint64_t* allocedBytes) {
   if (statResult != 0) {
      return FileIOErrno2Result(errno);
   }
   if (logicalBytes != nullptr) {
      *logicalBytes = static_cast<uint64_t>(st.st_size);
   }
   if (allocedBytes != nullptr) {
      *allocedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
   }
   return FILEIO_SUCCESS;
}

} // namespace

FileIOResult FileIO_GetAllocSize(const FileIODescriptor* fd, uint64_t* logicalBytes,
                                 uint64_t* allocedBytes) {
   VERIFY(fd != nullptr);
   struct stat st;
   int statResult = fstat(fd->posix, &st);
   return AllocSize(statResult, st, logicalBytes, allocedBytes);
}

FileIOResult FileIO_GetAllocSizeByPath(const char* path, uint64_t* logicalBytes,
                                       uint64_t* allocedBytes) {
   struct stat st;
   int statResult = Posix_Stat(path, &st);
   return AllocSize(statResult, st, logicalBytes, allocedBytes);
}

FileIOResult FileIO_Access(const char* path, int mode) {
   if (path == nullptr) {
      errno = EFAULT;
      return FILEIO_GENERIC;
   }
   int posixMode = F_OK;
   if (mode & FILEIO_ACCESS_READ) {
      posixMode |= R_OK;
   }
   if (mode & FILEIO_ACCESS_WRITE) {
      posixMode |= W_OK;
   }
   if (mode & FILEIO_ACCESS_EXEC) {
      posixMode |= X_OK;
   }
   return Posix_Access(path, posixMode) == 0 ? FILEIO_SUCCESS : FILEIO_GENERIC;
}

int FileIO_PrivilegedPosixOpen(const char* path, int flags) {
   if (path == nullptr) {
      errno = EFAULT;
      return -1;
   }
   if (geteuid() == 0) {
      return Posix_Open(path, flags, 0);
   }
   uid_t previous = Id_BeginSuperUser();
   int fd = Posix_Open(path, flags, 0);
   int openErrno = errno;
   Id_EndSuperUser(previous);
   errno = openErrno;
   return fd;
}
