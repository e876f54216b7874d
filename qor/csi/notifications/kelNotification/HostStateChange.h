// A host's new values on their way to the inventory. Each field is optional; applying the
// record says whether anything changed and whether the host's capacity grew.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/HostNetworkInfo.h"
#include "qor/csi/notifications/kelNotification/TriState.h"

#include <cstdint>
#include <string>

namespace Csi::Notifications {

class HostStateChange : public Change {
public:
   // The empty record a state-update reader fills.
   HostStateChange() = default;
   explicit HostStateChange(std::string hostId) : hostId(std::move(hostId)) {}

   // An empty record read from a message body; false when the body does not read.
   static bool FromString(const std::string& text, Pelion::Ref<HostStateChange>& out);

   // Neither the host id nor the state travels: the master knows the sender.
   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 11; }
   bool SaveToInventory() override;

   std::string hostId;
   bool removed = false;
   // A csi.SlaveInfo.SlaveState value.
   Pelion::Optional<int32_t> state;
   Pelion::Optional<int64_t> reservedMem;
   Pelion::Optional<int64_t> reservedCpu;
   Pelion::Optional<int64_t> unreservedMem;
   Pelion::Optional<int64_t> unreservedCpu;
   // Set by SaveToInventory.
   bool capacityIncreased = false;
   Pelion::Optional<int32_t> kovdPort;
   Pelion::Optional<Csi::Inventory::DvsSwitchInfoMap> dvsSwitchInfoMap;
   Pelion::Optional<Csi::Inventory::PloxaNetworkInfoMap> ploxaNetworkInfoMap;
   Pelion::Optional<std::string> version;
   TriState<int32_t> maxVCpu;
   TriState<int32_t> maxVm;
   TriStateFlag inMaintenanceMode = kFlagUnset;
   // Only true means something: the distributed storage's VM accessibility may have changed.
   TriStateFlag KessaVmAccessibility = kFlagUnset;
   Pelion::Optional<Csi::Inventory::PhysicalNicInfoMap> physicalNicInfoMap;
   // MiB.
   Pelion::Optional<int64_t> GlintFreeCapacity;

protected:
   ~HostStateChange() override = default;
};

} // namespace Csi::Notifications
