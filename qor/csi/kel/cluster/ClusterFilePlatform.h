// The system calls beneath the datastore file layer, behind a seam that tests replace to make
// the file system fail.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace Csi::Cluster {

// POSIX-style: each call answers as its system call does (-1 with errno set on failure) and
// does not retry; the file layer above retries EINTR. Implementations are thread safe.
class ClusterFilePlatform {
public:
   virtual int Open(const char* path, int flags, mode_t mode) = 0;
   virtual int Close(int descriptor) = 0;
   virtual int Flock(int descriptor, int operation) = 0;
   virtual int Ftruncate(int descriptor, off_t length) = 0;
   virtual off_t Lseek(int descriptor, off_t offset, int whence) = 0;
   virtual ssize_t Read(int descriptor, void* buffer, size_t length) = 0;
   virtual ssize_t Write(int descriptor, const void* buffer, size_t length) = 0;
   virtual int Fsync(int descriptor) = 0;
   virtual int Fstat(int descriptor, struct stat* out) = 0;
   virtual int Stat(const char* path, struct stat* out) = 0;
   virtual int Mkdir(const char* path, mode_t mode) = 0;
   virtual int Unlink(const char* path) = 0;
   virtual int Rename(const char* from, const char* to) = 0;
   // The names in the directory, "." and ".." left out.
   virtual int ListDirectory(const char* path, std::vector<std::string>& names) = 0;

protected:
   ~ClusterFilePlatform() = default;
};

// The operating system's calls; one for the process, never released.
ClusterFilePlatform& GetPosixClusterFilePlatform();

} // namespace Csi::Cluster
