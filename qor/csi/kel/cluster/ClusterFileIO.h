// The layer through which every file on a shared datastore is opened, read and written.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterFilePlatform.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Csi::Cluster {

// The host file system's exclusive-open flag in the callers' open flags: while one process
// holds a file opened with it, another open with it gets EBUSY.
constexpr int kExclusiveOpenFlag = 0x10000000;

// Every operation returns 0 or an errno value and never throws; system calls interrupted by
// a signal are repeated. A path is open at most once in the process: a second OpenFile of it
// gets EBUSY without touching the file system. Thread safe; the operations on one File are
// not, its owner runs them one at a time.
class ClusterFileIO : public Pelion::ObjectImpl {
public:
   // One open file. Releasing the last reference to an open File closes it.
   class File : public Pelion::ObjectImpl {
   public:
      // 0 at once when already closed. A failing close is logged and the file counts as
      // closed all the same; its errno is returned.
      int Close();
      // -1 once closed.
      int GetDescriptor() const { return descriptor; }
      const std::string& GetPath() const { return path; }

   private:
      friend class ClusterFileIO;
      File(int descriptor, const std::string& path, ClusterFileIO& owner);
      ~File() override = default;
      void OnLastReference() override;

      int descriptor;
      const std::string path;
      const Pelion::Ref<ClusterFileIO> owner;
   };

   explicit ClusterFileIO(ClusterFilePlatform& platform = GetPosixClusterFilePlatform());

   int Stat(const std::string& path, struct stat& out);
   int Mkdir(const std::string& path, mode_t mode);
   int Unlink(const std::string& path);
   int Rename(const std::string& from, const std::string& to);
   // The entry names of a directory, in the file system's order, into `names` (emptied first).
   int ListDirectory(const std::string& path, std::vector<std::string>& names);
   // With kExclusiveOpenFlag the file is opened without truncation, locked with a
   // non-blocking exclusive flock (held by another: closed again, EBUSY), and only then
   // truncated when the flags ask for it, so a refused open never changes the holder's file.
   int OpenFile(const std::string& path, int flags, mode_t mode, Pelion::Ref<File>& out);
   // The offset is an unsigned 64-bit position.
   int Seek(File& file, uint64_t offset, int whence);
   int Fsync(File& file);
   int Fstat(File& file, struct stat& out);
   // Reads until `length` bytes are in or the file ends; the end is no error, `bytesRead`
   // (set to 0 first) tells how much came.
   int Read(File& file, void* buffer, size_t length, size_t& bytesRead);
   // Writes until every byte is out; a write that takes no byte gives EIO.
   int Write(File& file, const void* buffer, size_t length);

private:
   ~ClusterFileIO() override = default;

   // The descriptor with its flock, truncated when asked; or an errno.
   int OpenExclusive(const std::string& path, int flags, mode_t mode, int& descriptor);
   int CloseDescriptor(int descriptor);
   void Forget(const std::string& path);

   ClusterFilePlatform& platform;
   // "fileIOLock": held only to test and change the set, never across a system call.
   std::mutex fileIOLock;
   std::set<std::string> openPaths;
};

// The process's file layer, made by the cluster manager's initialisation (or a test), which
// replaces any earlier one; null until then. Thread safe.
Pelion::Ref<ClusterFileIO> GetClusterFileIO();
void SetClusterFileIO(ClusterFileIO* fileIO);

} // namespace Csi::Cluster
