// Virtual network cards as the host agent reports them in a VM's devices: on a distributed
// switch's port, or on an opaque network.
#pragma once

#include "gen/tovan/vm/device/VirtualEthernetCard.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo/Port.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/OpaqueNetworkBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/ResourceAllocation.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace InventoryTest {

// A card on a port of the switch `uuid`, in `portgroup` and with a bandwidth `reservation`
// when they are given.
inline Pelion::Ref<Tovan::Vm::Device::VirtualEthernetCard>
DvsCard(int32_t key, const std::string& uuid, const Pelion::Optional<std::string>& portgroup = {},
        const Pelion::Optional<long long>& reservation = {}) {
   using Card = Tovan::Vm::Device::VirtualEthernetCard;
   Pelion::Ref<Card> card(new Card());
   card->SetKey(key);
   Pelion::Ref<Card::DistributedVirtualPortBackingInfo> backing(
       new Card::DistributedVirtualPortBackingInfo());
   Pelion::Ref<Card::DistributedVirtualPortBackingInfo::Port> port(
       new Card::DistributedVirtualPortBackingInfo::Port());
   port->SetSwitchUuid(uuid);
   if (portgroup.IsSet()) {
      port->SetPortgroupKey(portgroup.GetValue());
   }
   backing->SetPort(port.Get());
   card->SetBacking(backing.Get());
   if (reservation.IsSet()) {
      Pelion::Ref<Card::ResourceAllocation> allocation(new Card::ResourceAllocation());
      allocation->SetReservation(reservation.GetValue());
      card->SetResourceAllocation(allocation.Get());
   }
   return card;
}

// A card on the opaque network `network`.
inline Pelion::Ref<Tovan::Vm::Device::VirtualEthernetCard> OpaqueCard(int32_t key,
                                                                      const std::string& network) {
   using Card = Tovan::Vm::Device::VirtualEthernetCard;
   Pelion::Ref<Card> card(new Card());
   card->SetKey(key);
   Pelion::Ref<Card::OpaqueNetworkBackingInfo> backing(new Card::OpaqueNetworkBackingInfo());
   backing->SetOpaqueNetworkId(network);
   card->SetBacking(backing.Get());
   return card;
}

} // namespace InventoryTest
