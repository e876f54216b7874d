// What the host-agent monitors read through the adapter: the datastore monitor's reader over
// the datastore proxy, and the host monitor's decoder of the management API's network values.
#pragma once

#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/HalHostMonitor.h"

namespace Csi::Inventory {

// Each answer is a call of the host agent; false when the proxy's read failed (it logged why).
class HalDatastoreReader : public Csi::HalDsMonitor::DatastoreReader {
public:
   bool GetDatastoreInfo(const std::string& id, Csi::HalDsMonitor::DatastoreInfo& out) override;
   bool GetSummary(const std::string& id, Pelion::Ref<Tovan::Datastore::Summary>& out) override;
   bool GetHostMount(const std::string& id, Pelion::Ref<Tovan::Datastore::HostMount>& out) override;
};

// Values of another type than the property's throw Pelion::TypeMismatchException.
class HalHostValues : public Csi::HalHostMonitor::ValueDecoder {
public:
   std::map<std::string, std::string> PhysicalNics(const Ostra::Any& networkInfo) override;
   std::vector<Csi::HalHostMonitor::ProxySwitch> ProxySwitches(const Ostra::Any& value) override;
   std::vector<Csi::HalHostMonitor::OpaqueNetwork> OpaqueNetworks(const Ostra::Any& value) override;
   std::vector<std::string>
   OpaqueSwitchNicKeys(const Ostra::Any& networkInfo,
                       const Csi::HalHostMonitor::OpaqueNetwork& network) override;
   std::vector<Csi::HalHostMonitor::PnicResource> PnicResources(const Ostra::Any& value) override;
   Pelion::Optional<int64_t> FreeForVmCache(const Ostra::Any& value) override;
};

} // namespace Csi::Inventory
