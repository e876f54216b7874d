// Fuzz driver: a power-off file's content through the existence check of a VM that is about
// to be restarted. The first byte picks this cluster's fault-domain id (a short one or one of
// 600 bytes); the rest is the file. The check answers 0 exactly when the file holds that id and
// nothing else, and 1 otherwise; reading the file never fails it.
#include "fuzz/DatastoreOwnerSupport.h"
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "testsupport/ScratchDirectory.h"

#include <fstream>
#include <string>

namespace {

struct InlineOwner : KelFuzz::QuietDatastoreOwner {
   std::string GetFaultDomainId() override { return faultDomainId; }
   void QueueIoWork(bool, const std::string&, const Pelion::Functor<void>& work) override {
      work();
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override { work(); }

   std::string faultDomainId;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // One VM directory per process, removed with its file at exit.
   static const KelTest::ScratchDirectory vm;
   static const std::string& directory = vm.Path();
   static const bool installed = [] {
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      return true;
   }();
   (void)installed;
   static InlineOwner owner;
   owner.faultDomainId = size > 0 && (data[0] & 1) != 0 ? std::string(600, 'c') : "cluster-a1";
   const std::string content =
       size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
   {
      std::ofstream file(directory + "/.AmbrineHA-poweroff", std::ios::binary | std::ios::trunc);
      file << content;
      KelFuzz::Check(static_cast<bool>(file.flush()), "power-off file written");
   }
   Pelion::Ref<Csi::Cluster::ClusterDatastore> datastore(
       new Csi::Cluster::ClusterDatastore(owner, "/orfs/volumes/fuzz", 1, ""));
   int answer = -1;
   datastore->CheckIfPowerOffFileExists(directory + "/vm.cfg",
                                        [&](const std::string&, int result) { answer = result; });
   KelFuzz::Check(answer == (content == owner.faultDomainId ? 0 : 1),
                  "own id exactly, else not found");
   return 0;
}
