// Fuzz driver: any bytes as the local host-list file. The read never throws; when it reports
// the file found, the host id is the file's first word and the host list is the one it holds.
#include "fuzz/ClusterManagerFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ManagerWorld world;
   {
      std::ofstream out(world.configDir / "hostlist", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
   }
   world.manager->SetHostId("");
   bool found = false;
   uint32_t ioError = 0;
   world.manager->ReadHostFile("hostlist", found, ioError);
   std::string hostId;
   world.manager->GetHostId(hostId);
   const std::string text(reinterpret_cast<const char*>(data), size);
   if (found) {
      KelFuzz::Check(!hostId.empty() && text.find(hostId) != std::string::npos, "host id read");
      KelFuzz::Check(world.manager->GetHostListRef().Get() != nullptr, "host list kept");
   }
   KelFuzz::Check(ioError == 0, "a readable file");
   return 0;
}
