// The opaque switch that carries an opaque network: the first one whose NIC zones hold every
// zone of the network.
#include "gen/tovan/host/OpaqueSwitch/PhysicalNicZone.h"
#include "qor/csi/kel/hal/HalHost.h"

#include <algorithm>

using Pelion::Ref;

namespace {

bool SwitchHoldsZones(const Tovan::Host::OpaqueSwitch& candidate,
                      const std::vector<std::string>& zones) {
   Ostra::DataArray<Tovan::Host::OpaqueSwitch::PhysicalNicZone>* own = candidate.GetPnicZone();
   if (own == nullptr || own->GetLength() < zones.size()) {
      return false;
   }
   return std::all_of(zones.begin(), zones.end(), [own](const std::string& zone) {
      for (size_t i = 0; i < own->GetLength(); ++i) {
         if (own->Get(i) != nullptr && own->Get(i)->GetKey() == zone) {
            return true;
         }
      }
      return false;
   });
}

} // namespace

void HalHost::FindOpaqueSwitch(const Tovan::Host::NetworkInfo& info, const std::string& networkId,
                               const std::string& networkType,
                               Ref<Tovan::Host::OpaqueSwitch>& out) {
   out = nullptr;
   Ostra::DataArray<Tovan::Host::OpaqueNetworkInfo>* networks = info.GetOpaqueNetwork();
   Tovan::Host::OpaqueNetworkInfo* network = nullptr;
   for (size_t i = 0; networks != nullptr && i < networks->GetLength(); ++i) {
      Tovan::Host::OpaqueNetworkInfo* candidate = networks->Get(i);
      if (candidate != nullptr && candidate->GetOpaqueNetworkId() == networkId &&
          candidate->GetOpaqueNetworkType() == networkType) {
         network = candidate;
         break;
      }
   }
   if (network == nullptr || network->GetPnicZone() == nullptr ||
       network->GetPnicZone()->GetLength() == 0) {
      return;
   }
   const std::vector<std::string>& zones = network->GetPnicZone()->GetElements();
   Ostra::DataArray<Tovan::Host::OpaqueSwitch>* switches = info.GetOpaqueSwitch();
   for (size_t i = 0; switches != nullptr && i < switches->GetLength(); ++i) {
      Tovan::Host::OpaqueSwitch* candidate = switches->Get(i);
      if (candidate != nullptr && SwitchHoldsZones(*candidate, zones)) {
         out = candidate;
         return;
      }
   }
}
