// Fuzz driver: a protected-VM list file's bytes through the reader that a newly locked
// datastore runs. Whatever the bytes, the reader ends with one of its four results; an
// accepted list has an image that agrees with itself, every slot it freed reads back as a
// free slot, and a second read finds nothing more to free. A header that counts more slots
// than a slave could send its master is refused as invalid on a file (sparse) as long as the
// header says, before anything is allocated for it.
#include "fuzz/DatastoreOwnerSupport.h"
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Pelion::Ref;

std::string Contents(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Ref<ClusterDatastore::ProtectedListInfo> Read(ClusterDatastore& datastore, const std::string& path,
                                              int& result) {
   Ref<ClusterFileIO::File> file;
   KelFuzz::Check(Csi::Cluster::GetClusterFileIO()->OpenFile(
                      path, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file) == 0,
                  "the list opens");
   Ref<ClusterDatastore::ProtectedListInfo> image(
       new ClusterDatastore::ProtectedListInfo(path, file.Get()));
   int error = -1;
   datastore.ReadProtectedListFile(*image, result, error);
   KelFuzz::Check(result >= 0 && result <= 3, "one of the four results");
   KelFuzz::Check(result == 3 || error == 0, "an errno only when nothing was read");
   return image;
}

// The reader asks nothing of the cluster manager.
struct NoOwner : KelFuzz::QuietDatastoreOwner {
   void QueueIoWork(bool, const std::string&, const Pelion::Functor<void>&) override {}
   void QueueWorkItem(const Pelion::Functor<void>&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ScratchFile scratch;
   static const bool installed = [] {
      Csi::Cluster::SetClusterFileIO(new ClusterFileIO());
      return true;
   }();
   (void)installed;
   const std::string& path = scratch.Write(data, size);
   const std::string input(reinterpret_cast<const char*>(data), size);
   static NoOwner owner;
   Ref<ClusterDatastore> datastore(new ClusterDatastore(owner, "/orfs/volumes/fuzz", 1, ""));

   const size_t block = Csi::Cluster::kProtectedListBlockSize;
   if (size >= block) {
      Csi::Cluster::ProtectedListBlock head;
      std::copy(data, data + block, head.begin());
      const uint64_t slots = Csi::Cluster::DecodeProtectedListHeader(head).slotCount;
      if (slots > Csi::Cluster::kAcquireDatastoreReplyMaxEntries) {
         const uint64_t length = std::max<uint64_t>(size, (slots + 1) * block);
         KelFuzz::Check(truncate(path.c_str(), static_cast<off_t>(length)) == 0, "list sized");
         int result = -1;
         Ref<ClusterDatastore::ProtectedListInfo> image = Read(*datastore, path, result);
         KelFuzz::Check(result != 0 && image->slots.empty(), "too many slots: refused, none made");
         return 0;
      }
   }

   int result = -1;
   Ref<ClusterDatastore::ProtectedListInfo> image = Read(*datastore, path, result);
   if (result != 0) {
      return 0;
   }
   size_t held = 0;
   for (const auto& slot : image->slots) {
      held += slot ? 1 : 0;
   }
   KelFuzz::Check(held == image->pathMap.size(), "one path per held slot");
   for (const auto& [cfgPath, slot] : image->pathMap) {
      KelFuzz::Check(slot < image->slots.size() && image->slots[slot], "paths name held slots");
      KelFuzz::Check(cfgPath.size() <= Csi::Cluster::kProtectedListMaxPathLength, "short paths");
   }
   image = nullptr;

   const std::string once = Contents(path);
   KelFuzz::Check(once.size() == input.size(), "the reader never changes the file's size");
   const Csi::Cluster::ProtectedListBlock free = Csi::Cluster::EncodeFreeProtectedListSlot();
   const std::string freeBlock(reinterpret_cast<const char*>(free.data()), free.size());
   for (size_t offset = block; offset + block <= once.size(); offset += block) {
      const std::string now = once.substr(offset, block);
      KelFuzz::Check(now == input.substr(offset, block) || now == freeBlock,
                     "a slot is kept or freed");
   }

   image = Read(*datastore, path, result);
   KelFuzz::Check(result == 0, "an accepted list is accepted again");
   image = nullptr;
   KelFuzz::Check(Contents(path) == once, "a second read frees nothing");
   return 0;
}
