// The VM monitor's configuration steps: reservations, static overhead, network cards and the
// datastores in use.
#include "qor/csi/kel/inventory/HalVmMonitor.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/vm/ConfigInfo/OverheadInfo.h"
#include "gen/tovan/vm/StorageInfo/UsageOnDatastore.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "gen/tovan/vm/device/VirtualDevice/FileBackingInfo.h"
#include "gen/tovan/vm/device/VirtualDisk.h"
#include "gen/tovan/vm/device/VirtualEthernetCard.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo/Port.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/OpaqueNetworkBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/ResourceAllocation.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/inventory/HalHostMonitor.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <memory>

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
namespace Device = Tovan::Vm::Device;

TriState<int64_t> ConfigReservationOf(const Tovan::ResourceAllocationInfo* allocation) {
   return allocation != nullptr && allocation->GetReservation().IsSet()
              ? TriState<int64_t>::Of(allocation->GetReservation().GetValue())
              : TriState<int64_t>::Null();
}

} // namespace

void HalVmMonitor::CalcVmStaticMemOverhead(const std::string& path, Tovan::Vm::ConfigInfo& config,
                                           Pelion::Optional<int64_t>& out) {
   const Tovan::Vm::ConfigInfo::OverheadInfo* initial = config.GetInitialOverhead();
   if (initial != nullptr && initial->GetInitialMemoryReservation().IsSet()) {
      out = initial->GetInitialMemoryReservation().GetValue();
      return;
   }
   try {
      reader->QueryStaticMemOverhead(&config, out);
   } catch (const Pelion::Exception& e) {
      InvtLog(kLogError, "%1 Failed to get static mem overhead for vm %2: %3. Setting to 0",
              "[CalcVmStaticMemOverhead]", path, e);
      out = int64_t(0);
   }
}

Pelion::Optional<int64_t> HalVmMonitor::CalcVmStaticMemOverhead(const std::string& path,
                                                                const std::string& moId) {
   InvtLog(kLogVerbose, "[HalVmMonitor::CalcVmStaticMemOverhead] for vm id %1", moId);
   const Pelion::Ref<Tovan::Vm::ConfigInfo> config = reader->GetConfig(moId);
   Pelion::Optional<int64_t> overhead;
   if (!config) {
      InvtLog(kLogVerbose,
              "[HalVmMonitor::CalcVmStaticMemOverhead] Can not calculate the static memory "
              "overhead for vm %1 because the vm config is missing.",
              moId);
      return overhead;
   }
   CalcVmStaticMemOverhead(path, *config, overhead);
   return overhead;
}

void HalVmMonitor::FillVnicReservations(DeviceList* devices, VmStateChange& state) {
   auto switches = std::make_shared<Csi::Inventory::DvsSwitchMap>();
   auto reservations = std::make_shared<Csi::Inventory::VnicResInfoMap>();
   for (size_t i = 0; devices != nullptr && i < devices->GetElements().size(); ++i) {
      const auto* card =
          dynamic_cast<const Device::VirtualEthernetCard*>(devices->GetElements()[i].Get());
      if (card == nullptr || card->GetBacking() == nullptr) {
         continue;
      }
      const Device::VirtualEthernetCard::ResourceAllocation* allocation =
          card->GetResourceAllocation();
      // The inventory keeps the low 32 bits.
      const uint32_t reservation = allocation != nullptr && allocation->GetReservation().IsSet()
                                       ? uint32_t(allocation->GetReservation().GetValue())
                                       : 0;
      const int32_t key = card->GetKey();
      if (const auto* port =
              dynamic_cast<const Device::VirtualEthernetCard::DistributedVirtualPortBackingInfo*>(
                  card->GetBacking())) {
         if (port->GetPort() == nullptr) {
            continue;
         }
         const std::string& uuid = port->GetPort()->GetSwitchUuid();
         (*reservations)[key] =
             new Csi::Inventory::VnicReservation(uuid, reservation, Csi::Inventory::kSwitchDvs);
         if (port->GetPort()->GetPortgroupKey().IsSet()) {
            (*switches)[key] = {port->GetPort()->GetPortgroupKey().GetValue(), uuid};
         }
      } else if (const auto* opaque =
                     dynamic_cast<const Device::VirtualEthernetCard::OpaqueNetworkBackingInfo*>(
                         card->GetBacking())) {
         (*reservations)[key] = new Csi::Inventory::VnicReservation(
             opaque->GetOpaqueNetworkId(), reservation, Csi::Inventory::kSwitchPloxa);
      }
   }
   state.dvsSwitchMap = std::shared_ptr<const Csi::Inventory::DvsSwitchMap>(switches);
   state.vnicResInfo = std::shared_ptr<const Csi::Inventory::VnicResInfoMap>(reservations);
}

void HalVmMonitor::GetDiskDatastores(Tovan::Vm::ConfigInfo* config,
                                     std::unordered_set<std::string>& out) {
   if (config == nullptr || config->GetHardware() == nullptr) {
      return;
   }
   const DeviceList* devices = config->GetHardware()->GetDevice();
   for (size_t i = 0; devices != nullptr && i < devices->GetElements().size(); ++i) {
      const auto* disk = dynamic_cast<const Device::VirtualDisk*>(devices->GetElements()[i].Get());
      if (disk == nullptr) {
         continue;
      }
      const auto* file =
          dynamic_cast<const Device::VirtualDevice::FileBackingInfo*>(disk->GetBacking());
      if (file != nullptr && file->GetDatastore() != nullptr) {
         out.insert(file->GetDatastore()->GetId());
      }
   }
}

bool HalVmMonitor::HandleVmConfigChange(const std::string& path, const std::string& moId,
                                        const std::string& propPath, Ostra::Any* value,
                                        VmStateChange& state) {
   Pelion::Ref<Tovan::Vm::ConfigInfo> config;
   if (propPath == "config") {
      config = Ostra::CheckedCast<Tovan::Vm::ConfigInfo>(value);
   } else {
      config = reader->GetConfig(moId);
   }
   if (!config) {
      return false;
   }
   if (!state.overhead.IsSet()) {
      Pelion::Optional<int64_t> overhead;
      CalcVmStaticMemOverhead(path, *config, overhead);
      if (overhead.IsSet()) {
         state.overhead = overhead;
      }
   }
   const Tovan::Vm::VirtualHardware* hardware = config->GetHardware();
   FillVnicReservations(hardware != nullptr ? hardware->GetDevice() : nullptr, state);
   if (hardware != nullptr) {
      state.numCpu = uint32_t(hardware->GetNumCPU());
   }
   state.cpuRes = ConfigReservationOf(config->GetCpuAllocation());
   state.memRes = ConfigReservationOf(config->GetMemoryAllocation());
   if (config->GetFtInfo() != nullptr && !ApplyFtInfo(path, config->GetFtInfo(), state)) {
      InvtLog(kLogError, "%1 Invalid ftInfo for vm %2 with host vmid (%3)",
              "[HalVmMonitor::HandleVmConfigChange]", path, moId);
   }
   state.GlintCacheReservation = config->GetGlintCacheReservation().IsSet()
                                     ? GlintMiB(config->GetGlintCacheReservation().GetValue())
                                     : 0;
   return true;
}

bool HalVmMonitor::HandleVmDatastoresChange(const std::string& moId, Ostra::Any* value,
                                            Tovan::Vm::ConfigInfo* config, VmStateChange& state) {
   static const char* const kPrefix = "[HalVmMonitor::HandleVmDatastoresChange]";
   if (value == nullptr) {
      InvtLog(kLogWarning, "%1 Datastore usage is NULL for %2", kPrefix, moId);
      return false;
   }
   const bool swapOnlyCheck = QorConfig::GetBool(true, "kel.enableSwapOnlyCheck");
   using Usages = Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>;
   const auto* usages = dynamic_cast<const Usages*>(value);
   if (usages == nullptr) {
      InvtLog(kLogError,
              "%1 Datastore usage update is corrupted for %2 (no usageOnDatastore) Ignore the "
              "change.",
              kPrefix, moId);
      return false;
   }
   std::unordered_set<std::string> disks;
   if (swapOnlyCheck) {
      Pelion::Ref<Tovan::Vm::ConfigInfo> held(config);
      if (!held) {
         held = reader->GetConfig(moId);
      }
      if (!held) {
         try {
            held = reader->FetchConfig(moId);
         } catch (const Pelion::Exception& e) {
            InvtLog(kLogWarning,
                    "%1 Failed to get config for vm %2 : %3Skipping the check for swap datastores",
                    kPrefix, moId, e);
         }
      }
      GetDiskDatastores(held.Get(), disks);
   }
   auto inUse = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   for (size_t i = 0; i < usages->GetElements().size(); ++i) {
      const auto* usage = dynamic_cast<const Tovan::Vm::StorageInfo::UsageOnDatastore*>(
          usages->GetElements()[i].Get());
      // An entry without its datastore names nothing the inventory could mark.
      if (usage == nullptr || usage->GetDatastore() == nullptr) {
         InvtLog(kLogError, "%1 Ignoring invalid datastore usage value: %2, for %3", kPrefix,
                 "entry " + std::to_string(i) + " without a datastore", moId);
         return false;
      }
      const std::string& id = usage->GetDatastore()->GetId();
      (*inUse)[std::make_shared<Csi::StringKey>(id)] = disks.count(id) == 0;
   }
   state.datastoresInUse = inUse;
   return true;
}

} // namespace Csi
