// The values a VM record and its change records carry: the VM's enumerations (32-bit, as a
// state-update message may carry any number), a network card's reservation and the shared maps.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/notifications/kelNotification/StringKey.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Csi::Inventory {

enum VmPowerState : int32_t { kPoweredOn = 0, kPoweredOff = 1, kPowerUnknown = 2 };
enum FtType : int32_t { kFtPrimary = 0, kFtSecondary = 1, kFtUnknown = 2, kNonFt = 3 };
enum PowerStateReason : int32_t { kUserAction = 0, kKelPowerOff = 1 };
enum SwitchType : int32_t { kSwitchDvs = 0, kSwitchPloxa = 1 };
// The management API's enumerations by ordinal.
using FtState = int32_t;
using ConnectionState = int32_t;
using GuestHeartbeatStatus = int32_t;
using AppHeartbeatStatus = int32_t;
using ToolsStatus = int32_t;
using AppState = int32_t;

// Empty for values outside the enumeration.
std::string PowerStateText(int32_t state);
std::string FtTypeText(int32_t type);
std::string PowerStateReasonText(int32_t reason);
// A number outside the enumeration prints as that number.
std::string SwitchTypeText(int32_t type);
std::string ConnectionStateText(int32_t state);

// The bandwidth reservation of one virtual network card.
class VnicReservation : public Pelion::ObjectImpl {
public:
   VnicReservation(std::string backingId, uint32_t reservation, int32_t switchType)
       : backingId(std::move(backingId)), reservation(reservation), switchType(switchType) {}

   // The distributed switch's UUID, or the opaque network's id.
   const std::string backingId;
   const uint32_t reservation;
   const int32_t switchType;
};

// Per network card device key: the port's portgroup key and the switch's UUID.
using DvsSwitchMap = std::map<int32_t, std::pair<std::string, std::string>>;
using VnicResInfoMap = std::map<int32_t, Pelion::Ref<VnicReservation>>;
// Per host-agent datastore id: true when the datastore holds no virtual disk (swap only).
using DatastoresInUseMap = std::map<std::shared_ptr<Csi::StringKey>, bool, Csi::StringKeyLess>;

} // namespace Csi::Inventory
