// The ORFS utilities' questions to the agent.
#include "qor/csi/kel/inventory/InventoryOrfsAgentInfo.h"

#include "gen/tovan/AboutInfo.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/service/KelProcessFlags.h"

namespace Csi::Inventory {

bool InventoryOrfsAgentInfo::InSimulator() {
   return Csi::IsQueltSimulator();
}

bool InventoryOrfsAgentInfo::GetProductInfo(std::string& version, std::string& build) {
   InventoryManager* inventory = GetInventoryManager();
   if (inventory == nullptr) {
      return false;
   }
   Pelion::Ref<Tovan::AboutInfo> about;
   inventory->GetHostAgentAbout(about);
   if (!about) {
      return false;
   }
   version = about->GetVersion();
   build = about->GetBuild();
   return true;
}

Csi::Cluster::OrfsUtils* CreateOrfsUtils(Csi::Cluster::OrfsLibraryLoader& loader) {
   static InventoryOrfsAgentInfo* const agent = new InventoryOrfsAgentInfo();
   Pelion::Ref<Csi::Cluster::OrfsUtils> utils(new Csi::Cluster::OrfsUtils(*agent, loader));
   Csi::Cluster::SetOrfsUtils(utils.Get());
   return utils.Get();
}

} // namespace Csi::Inventory
