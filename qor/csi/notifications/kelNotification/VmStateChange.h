// A change of a VM's state, protection, FT role, reservations, networking or datastores.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/TriState.h"
#include "qor/csi/notifications/kelNotification/VmValues.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Csi::Notifications {

// Every field starts not set. Filled by its maker, then read; SaveToInventory may adjust it.
class VmStateChange : public Change {
public:
   // The empty record a state-update reader fills.
   VmStateChange() = default;
   explicit VmStateChange(std::string id) : id(std::move(id)) {}

   // An empty record read from a message body; false when the body does not read.
   static bool FromString(const std::string& text, Pelion::Ref<VmStateChange>& out);

   // The host, the local power flag, the protection fields and the connection state do not
   // travel.
   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 7; }
   std::string GetText() const override;
   bool SaveToInventory() override;
   virtual bool SaveToInventory(bool& vnicReservationDecreased);

   std::string id;
   Pelion::Optional<int32_t> pwrState;
   TriStateFlag pwrLocalHost = kFlagUnset;
   Pelion::Optional<int32_t> pwrStateReason;
   Pelion::Optional<int32_t> ftState;
   TriState<std::string> ftPairCfg;
   Pelion::Optional<int32_t> vmType;
   TriStateFlag isCptFt = kFlagUnset;
   TriState<bool> cleanPwrOff;
   TriState<int64_t> memRes;
   TriState<int64_t> cpuRes;
   Pelion::Optional<int64_t> overhead;
   TriStateFlag removed = kFlagUnset;
   TriStateFlag protected_ = kFlagUnset;
   TriStateFlag desireProtected = kFlagUnset;
   Pelion::Optional<std::shared_ptr<const Csi::Inventory::DvsSwitchMap>> dvsSwitchMap;
   Pelion::Optional<std::shared_ptr<const Csi::Inventory::VnicResInfoMap>> vnicResInfo;
   Pelion::Optional<uint32_t> numCpu;
   // The VM's id on the reporting host's host agent.
   std::string moId;
   // The reporting host; empty when the change was made on this host.
   std::string host;
   TriStateFlag unProtectReq = kFlagUnset;
   Pelion::Optional<int32_t> cnxState;
   // Null: not reported.
   std::shared_ptr<const Csi::Inventory::DatastoresInUseMap> datastoresInUse;
   // MiB.
   Pelion::Optional<int64_t> GlintCacheReservation;

protected:
   ~VmStateChange() override = default;
};

// A change of the VM's guest or application heartbeat, tools status, guest kernel crash or
// online-standby flag.
class VmHeartbeatStateChange : public Change {
public:
   VmHeartbeatStateChange() = default;
   VmHeartbeatStateChange(std::string id, const Pelion::Optional<int32_t>& guestHB,
                          TriStateFlag guestKernelCrashed, const Pelion::Optional<int32_t>& appHB,
                          const Pelion::Optional<int32_t>& toolsStatus, TriStateFlag onlineStandby)
       : id(std::move(id)), guestHB(guestHB), guestKernelCrashed(guestKernelCrashed), appHB(appHB),
         toolsStatus(toolsStatus), onlineStandby(onlineStandby) {}

   static bool FromString(const std::string& text, Pelion::Ref<VmHeartbeatStateChange>& out);

   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 8; }
   bool SaveToInventory() override;

   std::string id;
   Pelion::Optional<int32_t> guestHB;
   TriStateFlag guestKernelCrashed = kFlagUnset;
   Pelion::Optional<int32_t> appHB;
   Pelion::Optional<int32_t> toolsStatus;
   TriStateFlag onlineStandby = kFlagUnset;
   // The reporting host, set by the master from the connection; empty when the change was made
   // on this host. Does not travel.
   std::string host;

protected:
   ~VmHeartbeatStateChange() override = default;
};

// A change of the application state the guest reports.
class VmAppStateChange : public Change {
public:
   VmAppStateChange() = default;
   VmAppStateChange(std::string id, const Pelion::Optional<int32_t>& appState)
       : id(std::move(id)), appState(appState) {}

   static bool FromString(const std::string& text, Pelion::Ref<VmAppStateChange>& out);

   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 9; }
   bool SaveToInventory() override;

   std::string id;
   Pelion::Optional<int32_t> appState;
   // As for the heartbeat record.
   std::string host;

protected:
   ~VmAppStateChange() override = default;
};

} // namespace Csi::Notifications
