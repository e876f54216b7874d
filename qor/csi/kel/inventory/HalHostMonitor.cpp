// The host monitor's batches: the property table, the proxy switches and opaque networks.
#include "qor/csi/kel/inventory/HalHostMonitor.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <list>

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::HostStateChange;
using PropertyChange = Ostra::Core::PropertyCollector::Change;

template <typename T> const T* ValueOf(Ostra::Any* value) {
   const auto* boxed = Ostra::CheckedCast<Ostra::Primitive<T>>(value);
   return boxed != nullptr ? &boxed->GetValue() : nullptr;
}

// A reservation property; a null value says nothing.
void SetReservation(Ostra::Any* value, Pelion::Optional<int64_t>& field) {
   // The object model boxes xsd:long as long long.
   if (const long long* number = ValueOf<long long>(value)) {
      field = *number;
   }
}

Csi::TriState<int32_t> Limit(Ostra::Any* value) {
   const int32_t* number = ValueOf<int32_t>(value);
   return number != nullptr ? Csi::TriState<int32_t>::Of(*number) : Csi::TriState<int32_t>::Null();
}

} // namespace

HalHostMonitor::HalHostMonitor(ValueDecoder* decoder, Poster poster, std::string hostId)
    : decoder(decoder), poster(std::move(poster)), hostId(std::move(hostId)) {}

void HalHostMonitor::Notify(ObjectUpdates updates) {
   // The network configuration first, so that the switches of the same batch resolve their
   // NICs through it.
   std::list<const PropertyChange*> changes;
   for (const Pelion::Ref<Ostra::Any>& element : updates->GetElements()) {
      const auto* update =
          Ostra::CheckedCast<const Ostra::Core::PropertyCollector::ObjectUpdate>(element.Get());
      if (update == nullptr) {
         continue;
      }
      for (const Pelion::Ref<Ostra::Any>& item : update->GetChangeSet()->GetElements()) {
         const auto* change = Ostra::CheckedCast<const PropertyChange>(item.Get());
         if (change == nullptr) {
            continue;
         }
         if (change->GetName().GetText() == "config.network") {
            changes.push_front(change);
         } else {
            changes.push_back(change);
         }
      }
   }
   Pelion::Ref<HostStateChange> record;
   const auto Record = [&]() -> HostStateChange& {
      if (!record) {
         record = new HostStateChange(hostId);
      }
      return *record;
   };
   for (const PropertyChange* change : changes) {
      const std::string& path = change->GetName().GetText();
      Ostra::Any* value = change->GetVal();
      if (path == "summary.runtime.cpu.reservationUsedForVm") {
         SetReservation(value, Record().reservedCpu);
      } else if (path == "summary.runtime.cpu.unreservedForVm") {
         SetReservation(value, Record().unreservedCpu);
      } else if (path == "summary.runtime.memory.reservationUsedForVm") {
         SetReservation(value, Record().reservedMem);
      } else if (path == "summary.runtime.memory.unreservedForVm") {
         SetReservation(value, Record().unreservedMem);
      } else if (path == "config.network") {
         networkInfo = value;
      } else if (path == "config.network.proxySwitch") {
         Csi::Inventory::DvsSwitchInfoMap switches;
         if (value != nullptr) {
            for (const ProxySwitch& proxy : decoder->ProxySwitches(*value)) {
               HandleProxySwitch(proxy, switches[proxy.key]);
            }
         }
         Record().dvsSwitchInfoMap = switches;
      } else if (path == "config.network.opaqueNetwork") {
         Csi::Inventory::PloxaNetworkInfoMap networks;
         if (value != nullptr) {
            for (const OpaqueNetwork& network : decoder->OpaqueNetworks(*value)) {
               HandleOpaqueNetwork(network, networks[network.opaqueNetworkId]);
            }
         }
         Record().ploxaNetworkInfoMap = networks;
      } else if (path == "summary.config.product.version") {
         if (const std::string* version = ValueOf<std::string>(value)) {
            Record().version = *version;
         }
      } else if (path == "capability.maxHostSupportedVcpus") {
         Record().maxVCpu = Limit(value);
      } else if (path == "capability.maxHostRunningVms") {
         Record().maxVm = Limit(value);
      } else if (path == "runtime.inMaintenanceMode") {
         const bool* mode = ValueOf<bool>(value);
         Record().inMaintenanceMode = mode != nullptr ? Csi::ToFlag(*mode) : Csi::kFlagUnset;
      } else if (path == "runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo") {
         Csi::Inventory::PhysicalNicInfoMap nics;
         if (value != nullptr) {
            for (const PnicResource& resource : decoder->PnicResources(*value)) {
               Pelion::Ref<Csi::Inventory::PhysicalNicInfo> nic(
                   new Csi::Inventory::PhysicalNicInfo());
               if (resource.availableBandwidthForVMTraffic.IsSet()) {
                  nic->availableBandwidth =
                      uint32_t(resource.availableBandwidthForVMTraffic.GetValue());
               }
               for (const auto& [vmMoId, vnicKey] : resource.placedVirtualNics) {
                  nic->vnics.insert(vmMoId + vnicKey);
               }
               nics[resource.pnicDevice] = nic;
            }
         }
         Record().physicalNicInfoMap = nics;
      } else if (path == "runtime.GlintResourceRuntimeInfo") {
         const Pelion::Optional<int64_t> bytes =
             value != nullptr ? decoder->FreeForVmCache(*value) : Pelion::Optional<int64_t>();
         Record().GlintFreeCapacity = bytes.IsSet() ? GlintMiB(bytes.GetValue()) : 0;
      } else if (path == "runtime.kessaRuntimeInfo.membershipList" ||
                 path == "runtime.kessaRuntimeInfo.accessGenNo") {
         Record().KessaVmAccessibility = Csi::kFlagTrue;
      }
   }
   if (record) {
      poster(record);
   }
}

void HalHostMonitor::DeviceNames(const std::vector<std::string>& keys,
                                 std::vector<std::string>& out) {
   const std::map<std::string, std::string> nics = decoder->PhysicalNics(*networkInfo);
   for (const std::string& key : keys) {
      const auto found = nics.find(key);
      if (found != nics.end()) {
         out.push_back(found->second);
      }
   }
}

void HalHostMonitor::HandleProxySwitch(const ProxySwitch& proxySwitch,
                                       Pelion::Ref<Csi::Inventory::ProxySwitchInfo>& out) {
   out = new Csi::Inventory::ProxySwitchInfo();
   out->dvsUuid = proxySwitch.dvsUuid;
   out->numPortsAvailable = proxySwitch.numPortsAvailable;
   if (proxySwitch.pnicKeys.empty()) {
      return;
   }
   if (!networkInfo) {
      InvtLog(Pelion::Service::kLogError,
              "[HalHostMonitor::HandleProxySwitch] cannot process update for switch %1 since "
              "have no cached copy of NetworkInfo. Ignore pnic update.",
              proxySwitch.dvsUuid);
      return;
   }
   std::vector<std::string> devices;
   DeviceNames(proxySwitch.pnicKeys, devices);
   out->pnics.insert(devices.begin(), devices.end());
}

void HalHostMonitor::HandleOpaqueNetwork(const OpaqueNetwork& network,
                                         std::vector<std::string>& pnics) {
   if (!networkInfo) {
      InvtLog(Pelion::Service::kLogError,
              "[HalHostMonitor::HandleOpaqueNetwork] Since NetworkInfo is not cached for ploxa "
              "opaque network %1, ignore pnic update.",
              network.opaqueNetworkId);
      return;
   }
   DeviceNames(decoder->OpaqueSwitchNicKeys(*networkInfo, network), pnics);
}

} // namespace Csi
