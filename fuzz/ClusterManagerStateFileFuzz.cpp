// Fuzz driver: any bytes as a compressed state file of the cluster configuration, the VM
// metadata or the key-value store (the first byte picks which). The read never throws; an
// object is handed out only when the read says so, and then it is of the file's type.
#include "fuzz/ClusterManagerFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

#include <fstream>

namespace {

template <typename T>
void ReadAs(KelFuzz::ManagerWorld& world, const char* name, uint32_t type, const uint8_t* data,
            size_t size) {
   {
      std::ofstream out(world.configDir / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
   }
   bool ok = false;
   uint32_t ioError = 0;
   Pelion::Ref<T> object;
   Pelion::Ref<Csi::Cluster::KELData> record;
   world.manager->ReadPersistentObject(name, type, true, ok, ioError, object, record);
   KelFuzz::Check(ok == bool(object), "an object exactly when read");
   KelFuzz::Check(ioError == 0, "a readable file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ManagerWorld world;
   if (size == 0) {
      return 0;
   }
   switch (data[0] % 3) {
   case 0:
      ReadAs<Csi::ConfigInfoEx>(world, "clusterconfig", 1, data + 1, size - 1);
      break;
   case 1:
      ReadAs<Csi::VirtualMachineMetadata>(world, "vmmetadata", 2, data + 1, size - 1);
      break;
   default:
      ReadAs<Csi::KvStore>(world, "kvstore", 3, data + 1, size - 1);
      break;
   }
   return 0;
}
