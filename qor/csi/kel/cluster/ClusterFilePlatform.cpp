// The operating system's calls beneath the datastore file layer.
#include "qor/csi/kel/cluster/ClusterFilePlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Csi::Cluster {

namespace {

// Passes each call straight to the system function of the same purpose, leaving result and errno
// untouched for the caller. It has no fields, so one instance can serve all threads. ListDirectory
// alone combines several calls and has to shape its own result and errno.
class PosixClusterFilePlatform final : public ClusterFilePlatform {
public:
   int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
   int Close(int descriptor) override { return close(descriptor); }
   int Flock(int descriptor, int operation) override { return flock(descriptor, operation); }
   int Ftruncate(int descriptor, off_t length) override { return ftruncate(descriptor, length); }
   off_t Lseek(int descriptor, off_t offset, int whence) override {
      return lseek(descriptor, offset, whence);
   }
   ssize_t Read(int descriptor, void* buffer, size_t length) override {
      return read(descriptor, buffer, length);
   }
   ssize_t Write(int descriptor, const void* buffer, size_t length) override {
      return write(descriptor, buffer, length);
   }
   int Fsync(int descriptor) override { return fsync(descriptor); }
   int Fstat(int descriptor, struct stat* out) override { return fstat(descriptor, out); }
   int Stat(const char* path, struct stat* out) override { return stat(path, out); }
   int Mkdir(const char* path, mode_t mode) override { return mkdir(path, mode); }
   int Unlink(const char* path) override { return unlink(path); }
   int Rename(const char* from, const char* to) override { return rename(from, to); }
   int ListDirectory(const char* path, std::vector<std::string>& names) override {
      DIR* directory = opendir(path);
      if (directory == nullptr) {
         return -1;
      }
      // readdir returns null both at the end of the directory and on failure; only errno tells
      // them apart, so it must be zero before the loop.
      errno = 0;
      while (const dirent* entry = readdir(directory)) {
         if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
         }
      }
      // Saved because closedir may change errno, and put back afterwards so that the caller sees
      // the error from reading. Names collected before a failure stay in `names`.
      const int error = errno;
      closedir(directory);
      errno = error;
      return error == 0 ? 0 : -1;
   }
};

} // namespace

ClusterFilePlatform& GetPosixClusterFilePlatform() {
   // The initialisation of a local static is thread safe, and since the object is never deleted,
   // references held by file layers stay valid until the process ends.
   static auto* platform = new PosixClusterFilePlatform();
   return *platform;
}

} // namespace Csi::Cluster
