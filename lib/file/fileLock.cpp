// FileLock_Lock and FileLock_Unlock: the host kernel's lock or the portable protocol.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/file/fileLock.h"
#include "lib/file/fileLockInt.h"
#include "lib/log/err.h"
#include "lib/log/panic.h"
#include "lib/misc/filePath.h"
#include "lib/misc/hostType.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/user/msg.h"

namespace {

// Hands out lock tokens and takes them back. Locking normalises the path, then gets a token either
// from the host kernel, through an open lock file, or from the portable protocol. The token
// records which of the two made it, and unlocking follows that record instead of asking for the
// host type again. Failures travel as error numbers to the two public functions, which turn them
// into messages.
void AppendLockError(MsgList** msgs, int err) {
   // A timed-out wait arrives as 0, which names no error, so it is shown as EAGAIN.
   int shown = err == 0 ? EAGAIN : err;
   MsgList_Append(msgs, "@&!*@*@(msg.fileLock.posix)A file locking error (%d) has occurred: %s.",
                  shown, Err_Errno2String(shown));
}

FileLockToken* LockHostKernel(const char* pathName, bool exclusive, int* err) {
   char* lockPath = Str_SafeAsprintf(nullptr, "%s.lck", pathName);
   FileLockToken* token = static_cast<FileLockToken*>(Util_SafeCalloc(1, sizeof *token));
   uint32_t access = (exclusive ? FILEIO_OPEN_ACCESS_WRITE : FILEIO_OPEN_ACCESS_READ) |
                     FILEIO_OPEN_LOCK_KERNEL_ALIAS;
   if (FileIO_Create(&token->lockFd, lockPath, access, FILEIO_ACTION_OPEN_CREATE, 0600) !=
       FILEIO_SUCCESS) {
      *err = errno;
      // errno was copied first, because a later library call may change it.
      free(token);
      token = nullptr;
   } else {
      token->signature = FILELOCK_TOKEN_SIGNATURE;
      token->portable = false;
      token->pathName = Util_SafeStrdup(pathName);
   }
   free(lockPath);
   return token;
}

int UnlockHostKernel(FileLockToken* token) {
   if (FileIO_CloseAndUnlink(&token->lockFd) == FILEIO_SUCCESS) {
      return 0;
   }
   // ENOENT and EBUSY from this step count as a successful release.
   return errno == ENOENT || errno == EBUSY ? 0 : errno;
}

} // namespace

char* FileLockNormalizePath(const char* filePath) {
   if (filePath == nullptr) {
      return nullptr;
   }
   char* dir = nullptr;
   char* base = nullptr;
   // Only the directory part goes through File_FullPath; the last component is appended as
   // written.
   File_GetPathName(filePath, &dir, &base);
   // A file directly in "/" has an empty directory part, which must not mean the cwd.
   char* fullDir = File_FullPath(*dir == '\0' && File_IsFullPath(filePath) ? "/" : dir);
   char* result = nullptr;
   if (fullDir != nullptr) {
      size_t length = strlen(fullDir);
      // The root already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" give
      // "/tmp/a".
      bool hasSlash = length > 0 && fullDir[length - 1] == '/';
      result = Str_SafeAsprintf(nullptr, "%s%s%s", fullDir, hasSlash ? "" : "/", base);
   }
   free(fullDir);
   free(dir);
   free(base);
   return result;
}

FileLockToken* FileLock_Lock(const char* filePath, bool readOnly, uint32_t msecMaxWait, int* err,
                             MsgList** msgs) {
   int ignored;
   if (err == nullptr) {
      err = &ignored;
   }
   *err = 0;
   char* pathName = FileLockNormalizePath(filePath);
   FileLockToken* token = nullptr;
   if (pathName == nullptr) {
      *err = EINVAL;
   } else if (HostType_OSIsHostKernel()) {
      token = LockHostKernel(pathName, !readOnly, err);
   } else {
      token = FileLockIntrinsicPortable(pathName, !readOnly, msecMaxWait, err);
   }
   free(pathName);
   if (token == nullptr) {
      AppendLockError(msgs, *err);
   }
   return token;
}

bool FileLock_Unlock(FileLockToken* token, int* err, MsgList** msgs) {
   VERIFY(token != nullptr && token->signature == FILELOCK_TOKEN_SIGNATURE);
   int result = token->portable ? FileUnlockIntrinsicPortable(token) : UnlockHostKernel(token);
   // The marker is a static array, recognised by its address; any other member path is a heap
   // string that the token owns.
   if (token->portable && token->memberFilePath != fileLockImplicitReadToken) {
      free(token->memberFilePath);
   }
   // The token is freed whatever the release gave, so a caller must not use it again after false.
   free(token->pathName);
   token->signature = 0;
   free(token);
   if (err != nullptr) {
      *err = result;
   }
   if (result != 0) {
      AppendLockError(msgs, result);
   }
   return result == 0;
}
