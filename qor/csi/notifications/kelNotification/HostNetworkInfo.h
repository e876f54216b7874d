// A host's network resources as the host record and its change record carry them.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi::Inventory {

// One distributed-switch proxy on the host.
class ProxySwitchInfo : public Pelion::ObjectImpl {
public:
   std::string dvsUuid;
   uint32_t numPortsAvailable = 0;
   // Device names of the physical NICs that are the proxy's uplinks.
   std::unordered_set<std::string> pnics;
};

// One physical NIC's share for VM traffic.
class PhysicalNicInfo : public Pelion::ObjectImpl {
public:
   // The low 32 bits of what the host agent reports; 0 when not reported.
   uint32_t availableBandwidth = 0;
   // Each the VM's managed-object id followed by the virtual NIC's key.
   std::unordered_set<std::string> vnics;
};

// By switch key.
using DvsSwitchInfoMap = std::unordered_map<std::string, Pelion::Ref<ProxySwitchInfo>>;
// Opaque-network id to physical NIC device names, in the host agent's order.
using PloxaNetworkInfoMap = std::map<std::string, std::vector<std::string>>;
// By physical NIC device name.
using PhysicalNicInfoMap = std::unordered_map<std::string, Pelion::Ref<PhysicalNicInfo>>;

} // namespace Csi::Inventory
