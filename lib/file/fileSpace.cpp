// Free space and capacity of the file system that holds a path.
#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/log/log.h"
#include "lib/misc/posix.h"

namespace {

constexpr uint64_t kFailure = ~static_cast<uint64_t>(0);

// statfs of path, or of the nearest existing parent when ascending is allowed.
bool StatfsOf(const char* path, bool ascend, struct statfs* sfs) {
   char* fullPath = File_FullPath(path);
   if (fullPath == nullptr) {
      return false;
   }
   bool ok;
   for (;;) {
      ok = Posix_Statfs(fullPath, sfs) == 0;
      if (ok || errno != ENOENT || !ascend || strcmp(fullPath, "/") == 0) {
         break;
      }
      char* slash = strrchr(fullPath, '/');
      slash[slash == fullPath ? 1 : 0] = '\0'; // parent, keeping the root's "/"
   }
   int err = errno;
   free(fullPath);
   errno = err;
   return ok;
}

} // namespace

uint64_t File_GetFreeSpace(const char* path, bool doNotAscend) {
   struct statfs sfs;
   if (!StatfsOf(path, !doNotAscend, &sfs)) {
      Warning("%s: Couldn't statfs %s\n", "File_GetFreeSpace", path);
      return kFailure;
   }
   return static_cast<uint64_t>(sfs.f_bavail) * static_cast<uint64_t>(sfs.f_bsize);
}

uint64_t File_GetCapacity(const char* path) {
   struct statfs sfs;
   if (!StatfsOf(path, true, &sfs)) {
      Warning("FILE: %s: Couldn't statfs\n", "File_GetCapacity");
      return kFailure;
   }
   return static_cast<uint64_t>(sfs.f_blocks) * static_cast<uint64_t>(sfs.f_bsize);
}
