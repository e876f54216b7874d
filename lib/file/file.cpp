// Existence and type tests, attributes and deletion of paths.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/file/fileInt.h"
#include "lib/misc/filePath.h"
#include "lib/misc/posix.h"
#include "lib/string/str.h"

namespace {

FileType TypeOfMode(mode_t mode) {
   if (S_ISREG(mode)) {
      return FILE_TYPE_REGULAR;
   }
   if (S_ISDIR(mode)) {
      return FILE_TYPE_DIRECTORY;
   }
   if (S_ISBLK(mode)) {
      return FILE_TYPE_BLOCKDEVICE;
   }
   if (S_ISCHR(mode)) {
      return FILE_TYPE_CHARDEVICE;
   }
   if (S_ISLNK(mode)) {
      return FILE_TYPE_SYMLINK;
   }
   return FILE_TYPE_UNCERTAIN;
}

// A relative link target names a file relative to the link's own directory.
char* LinkTargetPath(const char* linkPath, const char* target) {
   if (File_IsFullPath(target)) {
      return Str_SafeAsprintf(nullptr, "%s", target);
   }
   const char* slash = strrchr(linkPath, '/');
   if (slash == nullptr) {
      return Str_SafeAsprintf(nullptr, "%s", target);
   }
   return Str_SafeAsprintf(nullptr, "%.*s%s", static_cast<int>(slash + 1 - linkPath), linkPath,
                           target);
}

} // namespace

int FileAttributes(const char* path, FileData* data) {
   struct stat st;
   if (Posix_Stat(path, &st) == -1) {
      return errno;
   }
   if (data != nullptr) {
      data->fileAccessTime = st.st_atime;
      data->fileStatusChangeTime = st.st_ctime;
      data->fileModificationTime = st.st_mtime;
      data->fileSize = static_cast<uint64_t>(st.st_size);
      data->fileType = TypeOfMode(st.st_mode);
      data->fileMode = st.st_mode;
      data->fileOwner = st.st_uid;
      data->fileGroup = st.st_gid;
   }
   return 0;
}

bool File_Exists(const char* path) {
   return FileIO_Access(path, FILEIO_ACCESS_EXISTS) == FILEIO_SUCCESS;
}

bool File_IsDirectory(const char* path) {
   FileData data;
   return FileAttributes(path, &data) == 0 && data.fileType == FILE_TYPE_DIRECTORY;
}

bool File_IsSymLink(const char* path) {
   struct stat st;
   return Posix_Lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t File_GetSize(const char* path) {
   if (path == nullptr) {
      errno = EFAULT;
      return -1;
   }
   FileData data;
   return FileAttributes(path, &data) == 0 ? static_cast<int64_t>(data.fileSize) : -1;
}

int64_t File_GetModTime(const char* path) {
   FileData data;
   return FileAttributes(path, &data) == 0 ? data.fileModificationTime : -1;
}

int FileDeletion(const char* path, bool handleLink) {
   if (handleLink) {
      char* target = Posix_ReadLink(path);
      if (target != nullptr) {
         char* targetPath = LinkTargetPath(path, target);
         int err = Posix_Unlink(targetPath) == 0 ? 0 : errno;
         free(targetPath);
         free(target);
         if (err != 0 && err != ENOENT) {
            return err;
         }
         // Then the link itself, so that a successful unlink leaves no dangling link.
      } else if (errno != EINVAL) {
         return errno;
      }
   }
   return Posix_Unlink(path) == 0 ? 0 : errno;
}

int File_Unlink(const char* path) {
   int err = FileDeletion(path, true);
   if (err != 0) {
      errno = err;
      return -1;
   }
   return 0;
}

int File_UnlinkIfExists(const char* path) {
   int err = FileDeletion(path, true);
   if (err != 0 && err != ENOENT) {
      errno = err;
      return -1;
   }
   return 0;
}
