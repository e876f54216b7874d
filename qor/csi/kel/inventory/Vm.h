// The inventory's record of one VM, kept under the path of its configuration file.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/kel/hal/TiviqSupport.h"
#include "qor/csi/kel/inventory/InventoryObjBase.h"
#include "qor/csi/notifications/kelNotification/TriState.h"
#include "qor/csi/notifications/kelNotification/VmValues.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

namespace Csi::Inventory {

// Written only on the inventory's update queue under its lock; readers get copies, which
// share the three maps (a report replaces a map whole, never edits it) and never carry the
// VM-process connection. The values are those of a new record.
class Vm : public InventoryObjBase {
public:
   using VnicReservation = Csi::Inventory::VnicReservation;

   Vm() = default;
   explicit Vm(std::string id) : id(std::move(id)) {}
   Vm(const Vm& other);

   const std::string& GetKey() const override { return id; }
   void SetKey(const std::string& key) override { id = key; }

   // 0 unless powered on; else the hosts listed, less the local host when it reports the VM
   // not powered on there.
   int32_t GetPowerOnCount() const;
   // The hosts listed, without the local host when it reports the VM not powered on there.
   void GetPoweredOnHosts(std::unordered_set<std::string>& out) const;
   // False, keeping the existing one, when there is a connection already; otherwise whether
   // a new one connected (it is kept either way).
   bool CreateTiviqSupport();
   void DestroyTiviqSupport();
   bool HasTiviqSupport() const { return tiviqSupport != nullptr; }
   // What the connection answers; false without one.
   bool IsTiviqSupportConnected() { return tiviqSupport && tiviqSupport->IsConnected(); }

   int32_t vmType = kFtUnknown;
   int32_t powerState = kPowerUnknown;
   // Empty while the local host agent does not know the VM.
   std::string localKovdMoId;
   std::string id;
   Pelion::Optional<std::string> ftPairCfg;
   Pelion::Optional<uint32_t> numCpu;
   bool actualProtected = false;
   bool desireProtected = false;
   // Host id to the VM's managed-object id there.
   std::map<std::string, std::string> hosts;
   int64_t memRes = 0;
   int64_t overhead = 0;
   int64_t cpuRes = 0;
   TriStateFlag cleanPowerOff = kFlagUnset;
   TriStateFlag isCptFt = kFlagUnset;
   TriStateFlag onlineStandby = kFlagUnset;
   TriStateFlag guestKernelCrashed = kFlagUnset;
   Pelion::Optional<int32_t> localPowerState;
   FtState ftState = 0;
   Pelion::Optional<ToolsStatus> toolsStatus;
   Pelion::Optional<GuestHeartbeatStatus> guestHB;
   Pelion::Optional<AppHeartbeatStatus> appHB;
   Pelion::Optional<AppState> appState;
   Pelion::Optional<ConnectionState> connectionState;
   // MiB.
   int64_t GlintCacheReservation = 0;
   std::shared_ptr<const DvsSwitchMap> dvsSwitchMap;
   std::shared_ptr<const VnicResInfoMap> vnicResInfo;
   std::shared_ptr<const DatastoresInUseMap> datastoresInUse;

protected:
   ~Vm() override;

private:
   std::unique_ptr<TiviqSupport> tiviqSupport;
};

} // namespace Csi::Inventory
