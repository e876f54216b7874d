// What the policies ask of the master's placement manager, which sits above them and
// registers itself at its start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Csi::Policies {

class PlacementAccess {
public:
   // VM configuration path to placement type.
   using VmTypeMap = std::map<std::string, int32_t>;

   virtual ~PlacementAccess() = default;
   virtual void AddVmToPlace(const VmTypeMap& vms) = 0;
   virtual void CancelVmPlacement(const VmTypeMap& vms) = 0;
};

// Thread safe. Without one, placements and cancellations go nowhere.
void SetPlacementAccess(std::shared_ptr<PlacementAccess> access);
std::shared_ptr<PlacementAccess> GetPlacementAccess();

} // namespace Csi::Policies
