// The operating system's calls beneath the datastore file layer.
#include "qor/csi/kel/cluster/ClusterFilePlatform.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Csi::Cluster {

namespace {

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
};

} // namespace

ClusterFilePlatform& GetPosixClusterFilePlatform() {
   static auto* platform = new PosixClusterFilePlatform();
   return *platform;
}

} // namespace Csi::Cluster
