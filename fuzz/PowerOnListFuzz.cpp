// Fuzz driver: a partitioned slave's power-on list as the master parses it. What parses,
// written back in the list's own form, parses to the same list. Read from a datastore's file
// the list is what the parse gives, and the same file grown (sparse) past what one agent
// message carries is refused unread, whatever its size.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Csi::Cluster::ClusterDatastore;

namespace {

// The list of host "fuzz" in a scratch directory, the input as its bytes.
class ListFile {
public:
   ListFile() {
      char name[] = "/tmp/kel-fuzz-poweron-XXXXXX";
      KelFuzz::Check(mkdtemp(name) != nullptr, "scratch directory made");
      directory = name;
      path = directory + "/fuzz-poweron";
   }
   ~ListFile() {
      std::remove(path.c_str());
      rmdir(directory.c_str());
   }
   ListFile(const ListFile&) = delete;
   ListFile& operator=(const ListFile&) = delete;

   void Write(const uint8_t* data, size_t size, off_t length) {
      FILE* file = std::fopen(path.c_str(), "wb");
      // An empty input has no data to write.
      KelFuzz::Check(file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
                         std::fclose(file) == 0,
                     "list file written");
      KelFuzz::Check(truncate(path.c_str(), length) == 0, "list file sized");
   }
   // status as CheckPowerOnList gives it; its errno must be 0 for a file that is there.
   int Check(ClusterDatastore::PowerOnList& list) {
      int status = -1;
      int error = -1;
      ClusterDatastore::CheckPowerOnList(directory, "fuzz", 0, list, status, error);
      KelFuzz::Check(error == 0, "a list that is there reads without an errno");
      return status;
   }

private:
   std::string directory;
   std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool installed = [] {
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      return true;
   }();
   (void)installed;
   static ListFile file;
   const std::string text(reinterpret_cast<const char*>(data), size);
   ClusterDatastore::PowerOnList list;
   const bool parsed = ClusterDatastore::ParsePowerOnList(text, list);

   ClusterDatastore::PowerOnList read;
   file.Write(data, size, static_cast<off_t>(size));
   const int status = file.Check(read);
   KelFuzz::Check(status == (parsed ? 0 : 2), "the file reads as its text parses");
   KelFuzz::Check(!parsed || (read.version == list.version && read.isolated == list.isolated &&
                              read.vms == list.vms),
                  "to the same list");
   const uint64_t most = MsgLib::kMaxMsgLength;
   for (const uint64_t length : {most + 1, most + 1 + size, uint64_t(1) << 40}) {
      ClusterDatastore::PowerOnList kept;
      kept.version = 77;
      file.Write(data, size, static_cast<off_t>(length));
      KelFuzz::Check(file.Check(kept) == 2, "a list larger than a message is refused");
      KelFuzz::Check(kept.version == 77 && kept.vms.empty() && kept.modTime == 0,
                     "and nothing of it is taken");
   }

   if (!parsed) {
      KelFuzz::Check(list.vms.empty(), "a refused list names no VM");
      return 0;
   }
   std::ostringstream again;
   again << list.version << '\n' << (list.isolated ? 1 : 0) << '\n' << list.vms.size() << '\n';
   for (const std::string& vm : list.vms) {
      Csi::WriteString(vm, again);
      again << '\n';
   }
   ClusterDatastore::PowerOnList reread;
   KelFuzz::Check(ClusterDatastore::ParsePowerOnList(again.str(), reread), "written back parses");
   KelFuzz::Check(reread.version == list.version && reread.isolated == list.isolated &&
                      reread.vms == list.vms,
                  "to the same list");
   return 0;
}
