// The VM change records' text form and their hand-over to the inventory.
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/notifications/kelNotification/InventoryApplier.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

// Builds the one-line text of a VM change and passes the VM, heartbeat and application records to
// the registered inventory applier. GetText appends to a single stream through small helpers that
// skip unset fields, so the line shows mostly what the change carries. The SaveToInventory methods
// keep no state of their own and return the applier's answer.
const char* BoolText(bool value) {
   return value ? "true" : "false";
}

// The label brings its own leading blank and equals sign, so an unset flag leaves no trace in the
// line.
void PutFlag(std::ostringstream& out, const char* label, TriStateFlag flag) {
   if (IsFlagSet(flag)) {
      out << label << BoolText(flag == kFlagTrue);
   }
}

template <typename T>
void PutTriState(std::ostringstream& out, const char* label, const TriState<T>& value) {
   // Not set and null stay distinguishable: an unset memRes prints nothing, a null one "
   // memRes=(null)" and a value of 512 " memRes=512".
   if (!value.IsSet()) {
      return;
   }
   out << label;
   if (value.IsNull()) {
      out << "(null)";
   } else if constexpr (std::is_same_v<T, bool>) {
      out << BoolText(value.GetValue());
   } else {
      out << value.GetValue();
   }
}

template <typename T>
void PutOptional(std::ostringstream& out, const char* label, const Pelion::Optional<T>& value) {
   if (value.IsSet()) {
      out << label << value.GetValue();
   }
}

} // namespace

std::string VmStateChange::GetText() const {
   std::ostringstream out;
   out << "id=" << id;
   // An empty moId is left out, while id and host are printed even when empty.
   if (!moId.empty()) {
      out << " moId=" << moId;
   }
   out << " host=" << host;
   PutFlag(out, " removed=", removed);
   // Enumerated fields go through their own text functions; PutOptional would stream the raw value
   // instead.
   if (pwrState.IsSet()) {
      out << " pwrState=" << Csi::Inventory::PowerStateText(pwrState.GetValue());
   }
   if (pwrStateReason.IsSet()) {
      out << " pwrStateReason=" << Csi::Inventory::PowerStateReasonText(pwrStateReason.GetValue());
   }
   PutTriState(out, " cleanPwrOff=", cleanPwrOff);
   PutFlag(out, " pwrLocalHost=", pwrLocalHost);
   PutFlag(out, " protected=", protected_);
   PutFlag(out, " desireProtected=", desireProtected);
   PutFlag(out, " unProtectReq=", unProtectReq);
   if (cnxState.IsSet()) {
      out << " cnxState=" << Csi::Inventory::ConnectionStateText(cnxState.GetValue());
   }
   PutTriState(out, " memRes=", memRes);
   PutTriState(out, " cpuRes=", cpuRes);
   PutOptional(out, " overhead=", overhead);
   if (vmType.IsSet()) {
      out << " type=" << Csi::Inventory::FtTypeText(vmType.GetValue());
   }
   PutOptional(out, " ftState=", ftState);
   PutTriState(out, " ftPaircfg=", ftPairCfg);
   PutFlag(out, " isCptFt=", isCptFt);
   // Two tests are needed: the optional may be unset, or set to a null pointer, which the loop
   // must not dereference. A map that is present but empty still prints its label.
   if (dvsSwitchMap.IsSet() && dvsSwitchMap.GetValue()) {
      out << " dvsSwitchMap=";
      for (const auto& [key, port] : *dvsSwitchMap.GetValue()) {
         out << " [" << key << " : " << port.first << " : " << port.second << "]";
      }
   }
   if (vnicResInfo.IsSet() && vnicResInfo.GetValue()) {
      out << " vnicResInfo=";
      for (const auto& [key, reservation] : *vnicResInfo.GetValue()) {
         out << " [" << key << " : " << reservation->backingId << " : " << reservation->reservation
             << " : " << Csi::Inventory::SwitchTypeText(reservation->switchType) << "]";
      }
   }
   PutOptional(out, " numCpu=", numCpu);
   PutOptional(out, " GlintCacheReservation=", GlintCacheReservation);
   // Here an empty map prints nothing, not even the label, unlike the two maps above.
   if (datastoresInUse && !datastoresInUse->empty()) {
      out << " datastoresInUse:";
      for (const auto& [key, swapOnly] : *datastoresInUse) {
         // The map's ordering admits a null key, so it is written as an empty string instead of
         // being dereferenced.
         Csi::WriteString(key ? key->GetText() : std::string(), out);
         if (swapOnly) {
            out << " SwapOnly";
         }
      }
   }
   return out.str();
}

bool VmStateChange::SaveToInventory() {
   // For callers with no interest in the network card reservations: the applier still needs
   // somewhere to report them, and the answer is dropped.
   bool ignored = false;
   return SaveToInventory(ignored);
}

bool VmStateChange::SaveToInventory(bool& vnicReservationDecreased) {
   return GetInventoryApplier().Apply(*this, vnicReservationDecreased);
}

bool VmHeartbeatStateChange::SaveToInventory() {
   // The static type of *this selects the Apply overload, so each record class needs its own
   // definition of this otherwise identical body.
   return GetInventoryApplier().Apply(*this);
}

bool VmAppStateChange::SaveToInventory() {
   return GetInventoryApplier().Apply(*this);
}

} // namespace Csi::Notifications
