// Path wrappers of the file-system calls.
#include "lib/misc/posix.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "lib/misc/posixInt.h"

namespace {

// Runs call(convertedPath) or returns failure when the path cannot be converted.
template <typename Result, typename Call>
Result WithPath(const char* pathName, Result failure, Call call) {
   char* path;
   if (!PosixConvertPath(pathName, &path)) {
      return failure;
   }
   Result result = call(path);
   PosixFree(path);
   return result;
}

} // namespace

int Posix_Open(const char* pathName, int flags, ...) {
   mode_t mode = 0;
   if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
      va_list ap;
      va_start(ap, flags);
      mode = static_cast<mode_t>(va_arg(ap, int));
      va_end(ap);
   }
   return WithPath(pathName, -1, [&](const char* path) { return open(path, flags, mode); });
}

FILE* Posix_Fopen(const char* pathName, const char* mode) {
   return WithPath(pathName, static_cast<FILE*>(nullptr),
                   [&](const char* path) { return fopen(path, mode); });
}

int Posix_Stat(const char* pathName, struct stat* statbuf) {
   return WithPath(pathName, -1, [&](const char* path) { return stat(path, statbuf); });
}

int Posix_Lstat(const char* pathName, struct stat* statbuf) {
   return WithPath(pathName, -1, [&](const char* path) { return lstat(path, statbuf); });
}

int Posix_Statfs(const char* pathName, struct statfs* statfsbuf) {
   return WithPath(pathName, -1, [&](const char* path) { return statfs(path, statfsbuf); });
}

int Posix_Rename(const char* fromPathName, const char* toPathName) {
   char* from;
   if (!PosixConvertPath(fromPathName, &from)) {
      return -1;
   }
   char* to;
   if (!PosixConvertPath(toPathName, &to)) {
      PosixFree(from);
      return -1;
   }
   int result = rename(from, to);
   PosixFree(from);
   PosixFree(to);
   return result;
}

int Posix_Unlink(const char* pathName) {
   return WithPath(pathName, -1, [](const char* path) { return unlink(path); });
}

int Posix_Rmdir(const char* pathName) {
   return WithPath(pathName, -1, [](const char* path) { return rmdir(path); });
}

int Posix_Mkdir(const char* pathName, mode_t mode) {
   return WithPath(pathName, -1, [&](const char* path) { return mkdir(path, mode); });
}

int Posix_Access(const char* pathName, int mode) {
   return WithPath(pathName, -1, [&](const char* path) { return access(path, mode); });
}

int Posix_EuidAccess(const char* pathName, int mode) {
   return WithPath(pathName, -1, [&](const char* path) { return euidaccess(path, mode); });
}

DIR* Posix_OpenDir(const char* pathName) {
   return WithPath(pathName, static_cast<DIR*>(nullptr),
                   [](const char* path) { return opendir(path); });
}

char* Posix_RealPath(const char* pathName) {
   return WithPath(pathName, static_cast<char*>(nullptr), [](const char* path) -> char* {
      char resolved[PATH_MAX];
      if (realpath(path, resolved) == nullptr) {
         return nullptr;
      }
      return PosixConvertToUtf8(resolved);
   });
}

char* Posix_ReadLink(const char* pathName) {
   return WithPath(pathName, static_cast<char*>(nullptr), [](const char* path) -> char* {
      for (size_t size = 2048;; size += 1024) {
         char* buffer = static_cast<char*>(malloc(size));
         if (buffer == nullptr) {
            return nullptr;
         }
         ssize_t length = readlink(path, buffer, size);
         if (length == -1) {
            PosixFree(buffer);
            return nullptr;
         }
         // A full buffer may hold a cut target: try again with more room.
         if (static_cast<size_t>(length) < size) {
            buffer[length] = '\0';
            char* result = PosixConvertToUtf8(buffer);
            PosixFree(buffer);
            return result;
         }
         free(buffer);
      }
   });
}
