// The local host object's property updates, turned into one host change record per batch.
#pragma once

#include "ostra/Any.h"
#include "pelion/core/Optional.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Csi {

class HalHostMonitor : public Singleton<HalHostMonitor>, public HalMonitor {
public:
   struct ProxySwitch {
      std::string key;
      std::string dvsUuid;
      uint32_t numPortsAvailable = 0;
      // Keys of the physical NICs that are its uplinks.
      std::vector<std::string> pnicKeys;
   };
   struct OpaqueNetwork {
      std::string opaqueNetworkId;
      std::vector<std::string> pnicZones;
   };
   struct PnicResource {
      std::string pnicDevice;
      Pelion::Optional<int64_t> availableBandwidthForVMTraffic;
      // Each the VM's managed-object id and the virtual NIC's key.
      std::vector<std::pair<std::string, std::string>> placedVirtualNics;
   };
   // Reads the host agent's composite network and flash-cache values.
   class ValueDecoder {
   public:
      virtual ~ValueDecoder() = default;
      // Physical NIC key to device name, of a "config.network" value.
      virtual std::map<std::string, std::string> PhysicalNics(const Ostra::Any& networkInfo) = 0;
      virtual std::vector<ProxySwitch> ProxySwitches(const Ostra::Any& value) = 0;
      virtual std::vector<OpaqueNetwork> OpaqueNetworks(const Ostra::Any& value) = 0;
      // The NIC keys of the opaque switch that serves the network's id and zones.
      virtual std::vector<std::string> OpaqueSwitchNicKeys(const Ostra::Any& networkInfo,
                                                           const OpaqueNetwork& network) = 0;
      virtual std::vector<PnicResource> PnicResources(const Ostra::Any& value) = 0;
      // "freeForVmCache" in bytes.
      virtual Pelion::Optional<int64_t> FreeForVmCache(const Ostra::Any& value) = 0;
   };
   using Poster = std::function<void(const Pelion::Ref<Csi::Notifications::HostStateChange>&)>;

   // `decoder` must outlive the monitor; `hostId` is the record's host.
   HalHostMonitor(ValueDecoder* decoder, Poster poster, std::string hostId);

   // Runs on the adapter's update loop only, so the cached network needs no lock.
   void Notify(ObjectUpdates updates) override;
   void HandleProxySwitch(const ProxySwitch& proxySwitch,
                          Pelion::Ref<Csi::Inventory::ProxySwitchInfo>& out);
   void HandleOpaqueNetwork(const OpaqueNetwork& network, std::vector<std::string>& pnics);

protected:
   ~HalHostMonitor() override = default;

private:
   void DeviceNames(const std::vector<std::string>& keys, std::vector<std::string>& out);

   ValueDecoder* const decoder;
   const Poster poster;
   const std::string hostId;
   // The last "config.network"; null until the first.
   Pelion::Ref<Ostra::Any> networkInfo;
};

// Bytes to MiB, a part of a MiB counting as one.
inline int64_t GlintMiB(int64_t bytes) {
   return (bytes + 1048575) >> 20;
}

} // namespace Csi
