// The inventory's record of one host of the cluster, kept under its id.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/kel/inventory/InventoryObjBase.h"
#include "qor/csi/notifications/kelNotification/HostNetworkInfo.h"

#include <cstdint>
#include <string>

namespace Csi::Inventory {

// Written only under the inventory lock; readers get copies. The values are a new record's.
class Host : public InventoryObjBase {
public:
   using ProxySwitchInfo = Csi::Inventory::ProxySwitchInfo;
   using PhysicalNicInfo = Csi::Inventory::PhysicalNicInfo;

   explicit Host(std::string id) : id(std::move(id)) {}
   Host(const Host& other) = default;

   const std::string& GetKey() const override { return id; }
   void SetKey(const std::string& key) override { id = key; }

   std::string id;
   // Left alone by the host monitor and the host change record.
   std::string hostString;
   // A csi.SlaveInfo.SlaveState value.
   int32_t state = 0;
   int64_t unreservedMem = 0;
   int64_t unreservedCpu = 0;
   int64_t reservedMem = 0;
   int64_t reservedCpu = 0;
   int32_t kovdPort = -1;
   DvsSwitchInfoMap dvsSwitchInfoMap;
   PloxaNetworkInfoMap ploxaNetworkInfoMap;
   PhysicalNicInfoMap physicalNicInfoMap;
   // Of the power-on list last processed while the host was partitioned or isolated.
   uint64_t powerOnListVersion = 0;
   std::string version;
   Pelion::Optional<int32_t> maxVCpu{0};
   Pelion::Optional<int32_t> maxVm{0};
   bool inMaintenanceMode = true;
   // MiB.
   int64_t GlintFreeCapacity = 0;

protected:
   ~Host() override = default;
};

} // namespace Csi::Inventory
