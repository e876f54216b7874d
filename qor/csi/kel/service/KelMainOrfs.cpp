// The daemon's datastore utilities, told the host agent's product by its connection.
#include "qor/csi/kel/service/KelMainOrfs.h"

#include "gen/tovan/AboutInfo.h"
#include "qor/csi/kel/cluster/OrfsLibraryLoader.h"
#include "qor/csi/kel/inventory/hal/HalCnx.h"
#include "qor/csi/kel/service/KelProcessFlags.h"

#include <mutex>

namespace {

class KelOrfsAgentInfo final : public Csi::Cluster::OrfsAgentInfo {
public:
   bool InSimulator() override { return Csi::IsQueltSimulator(); }
   bool GetProductInfo(std::string& version, std::string& build) override {
      Pelion::Ref<Tovan::AboutInfo> about;
      HalCnx::GetAboutInfo(about);
      if (!about) {
         return false;
      }
      version = about->GetVersion();
      build = about->GetBuild();
      return true;
   }
};

} // namespace

Csi::Cluster::OrfsUtils* Kel_InstallOrfsUtils() {
   static std::once_flag made;
   std::call_once(made, [] {
      // Never freed: the cluster manager and its work items use them until the process ends.
      static KelOrfsAgentInfo* const agent = new KelOrfsAgentInfo();
      Csi::Cluster::SetOrfsUtils(
          new Csi::Cluster::OrfsUtils(*agent, Csi::Cluster::GetSystemLibraryLoader()));
   });
   return Csi::Cluster::GetOrfsUtils().Get();
}
