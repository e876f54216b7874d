// Fuzz driver: a partitioned slave's power-on list as the master parses it. What parses,
// written back in the list's own form, parses to the same list.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include <sstream>
#include <string>

using Csi::Cluster::ClusterDatastore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string text(reinterpret_cast<const char*>(data), size);
   ClusterDatastore::PowerOnList list;
   if (!ClusterDatastore::ParsePowerOnList(text, list)) {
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
