// The VM monitor's steps for reservations, the runtime record and the guest's heartbeats,
// tools and application state.
#include "qor/csi/kel/inventory/HalVmMonitor.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/VirtualMachine/AppHeartbeatStatusType.h"
#include "gen/tovan/VirtualMachine/FaultToleranceState.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/vm/GuestInfo/AppStateType.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "ostra/CheckedCast.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "ostra/PropertyPath.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Tovan::VirtualMachine;

int32_t VmPowerStateOf(VirtualMachine::PowerState state) {
   return state == VirtualMachine::PowerState::poweredOn ? Csi::Inventory::kPoweredOn
                                                         : Csi::Inventory::kPoweredOff;
}

// The ordinal of a member's name; not set for a name outside the enumeration.
template <typename E> Pelion::Optional<int32_t> RuntimeEnumOrdinal(const std::string& name) {
   const auto* type = dynamic_cast<const Ostra::EnumType*>(Ostra::GetType<E>());
   if (type == nullptr || !type->HasName(name)) {
      return {};
   }
   return type->GetOrdinal(name);
}

template <typename E> int32_t RuntimeOrdinal(E value) {
   return static_cast<int32_t>(value);
}

// What a value's type is called, for log lines.
std::string RuntimeTypeName(const Ostra::Any* value) {
   return value != nullptr && value->GetType() != nullptr ? value->GetType()->GetName() : "null";
}

} // namespace

bool HalVmMonitor::HandleVmAllocationChange(const std::string&, const std::string&,
                                            const std::string& propPath, Ostra::Any* value,
                                            VmStateChange& state) {
   const bool cpu = Ostra::PropertyPath::IsPrefixOf(propPath, "config.cpuAllocation");
   TriState<int64_t>& field = cpu ? state.cpuRes : state.memRes;
   const bool whole = propPath == "config.cpuAllocation" || propPath == "config.memoryAllocation";
   const bool reservation = propPath == "config.cpuAllocation.reservation" ||
                            propPath == "config.memoryAllocation.reservation";
   if (value == nullptr) {
      if (whole || reservation) {
         field = TriState<int64_t>::Null();
      }
      return true;
   }
   Pelion::Optional<int64_t> given;
   if (whole) {
      const auto* allocation = Ostra::CheckedCast<Tovan::ResourceAllocationInfo>(value);
      if (allocation->GetReservation().IsSet()) {
         given = allocation->GetReservation().GetValue();
      }
   } else if (reservation) {
      // The object model boxes xsd:long as long long.
      given = Ostra::CheckedCast<Ostra::Primitive<long long>>(value)->GetValue();
   }
   if (!given.IsSet()) {
      return false;
   }
   field = TriState<int64_t>::Of(given.GetValue());
   return true;
}

bool HalVmMonitor::NeedsOverhead(const std::string& path, bool byLocalPowerState) {
   Pelion::Ref<Csi::Inventory::Vm> stored;
   if (!inventory.getVm(path, stored) || !stored) {
      return true;
   }
   if (byLocalPowerState) {
      return stored->localPowerState.IsSet() &&
             stored->localPowerState.GetValue() != Csi::Inventory::kPoweredOn;
   }
   return stored->powerState != Csi::Inventory::kPoweredOn;
}

bool HalVmMonitor::HandleVmRuntimeChange(const std::string& path, const std::string& moId,
                                         const std::string& propPath, Ostra::Any* value,
                                         VmStateChange& state) {
   if (propPath == "runtime") {
      const auto* runtime = Ostra::CheckedCast<Tovan::Vm::RuntimeInfo>(value);
      if (runtime == nullptr) {
         return false;
      }
      state.pwrState = VmPowerStateOf(runtime->GetPowerState());
      if (runtime->GetPowerState() == VirtualMachine::PowerState::poweredOn &&
          NeedsOverhead(path, true)) {
         const Pelion::Optional<int64_t> overhead = CalcVmStaticMemOverhead(path, moId);
         if (overhead.IsSet()) {
            state.overhead = overhead;
         }
      }
      if (runtime->GetFaultToleranceState().IsSet()) {
         state.ftState = RuntimeOrdinal(runtime->GetFaultToleranceState().GetValue());
      }
      if (runtime->GetCleanPowerOff().IsSet()) {
         state.cleanPwrOff = TriState<bool>::Of(runtime->GetCleanPowerOff().GetValue());
      }
      state.cnxState = RuntimeOrdinal(runtime->GetConnectionState());
      return true;
   }
   if (propPath == "runtime.powerState") {
      const auto* power = Ostra::CheckedCast<Ostra::Primitive<VirtualMachine::PowerState>>(value);
      if (power == nullptr) {
         return false;
      }
      state.pwrState = VmPowerStateOf(power->GetValue());
      if (power->GetValue() == VirtualMachine::PowerState::poweredOn &&
          NeedsOverhead(path, false)) {
         const Pelion::Optional<int64_t> overhead = CalcVmStaticMemOverhead(path, moId);
         if (overhead.IsSet()) {
            state.overhead = overhead;
         }
      }
      return true;
   }
   if (propPath == "runtime.faultToleranceState") {
      const auto* ft =
          Ostra::CheckedCast<Ostra::Primitive<VirtualMachine::FaultToleranceState>>(value);
      if (ft == nullptr) {
         return false;
      }
      state.ftState = RuntimeOrdinal(ft->GetValue());
      return true;
   }
   if (propPath == "runtime.cleanPowerOff") {
      const auto* clean = Ostra::CheckedCast<Ostra::Primitive<bool>>(value);
      state.cleanPwrOff =
          clean != nullptr ? TriState<bool>::Of(clean->GetValue()) : TriState<bool>::Null();
      return true;
   }
   if (propPath == "runtime.question") {
      if (value == nullptr) {
         return false;
      }
      Pelion::Ref<Csi::Inventory::Vm> stored;
      if (!inventory.getVm(path, stored) || !stored) {
         InvtLog(kLogError, "[HandleVmQuestion] Vm %1 does not exist in the inventory", path);
         return false;
      }
      Ostra::CheckedCast<Tovan::Vm::QuestionInfo>(value);
      Pelion::Ref<Csi::Notifications::ExecutionInterrupt> interrupt(
          new Csi::Notifications::ExecutionInterrupt(path));
      interrupt->question = value;
      inventory.postInterrupt(interrupt);
      return false;
   }
   if (propPath == "runtime.connectionState") {
      static const char* const kPrefix = "[VmStateChange::HandleVmConnectionState<T>]";
      const auto* type =
          value != nullptr ? dynamic_cast<const Ostra::EnumType*>(value->GetType()) : nullptr;
      if (type == nullptr) {
         InvtLog(kLogWarning, "%1 Connection state update is corrupted (not ENUM). Ingore",
                 kPrefix);
         return false;
      }
      try {
         state.cnxState = type->GetValueOrdinal(value);
      } catch (const Pelion::InvalidArgumentException& e) {
         InvtLog(kLogError, "%1 Ignoring invalid connection state: %2", kPrefix, e);
         return false;
      }
      return true;
   }
   return false;
}

void HalVmMonitor::HandleVmGuestHeartbeatChange(Ostra::Any* value,
                                                VmHeartbeatStateChange& heartbeat) {
   const auto* status = Ostra::CheckedCast<Ostra::Primitive<Tovan::ManagedEntity::Status>>(value);
   heartbeat.guestHB = status != nullptr ? RuntimeOrdinal(status->GetValue())
                                         : RuntimeOrdinal(Tovan::ManagedEntity::Status::gray);
}

bool HalVmMonitor::HandleVmGuestKernelCrashedChange(const std::string& moId, Ostra::Any* value,
                                                    VmHeartbeatStateChange& heartbeat) {
   const auto* crashed = Ostra::CheckedCast<Ostra::Primitive<bool>>(value);
   if (crashed == nullptr) {
      heartbeat.guestKernelCrashed = kFlagFalse;
      return false;
   }
   heartbeat.guestKernelCrashed = Csi::ToFlag(crashed->GetValue());
   InvtLog(kLogVerbose, "%1 GuestKernelCrashed is %2 for VM %3",
           "[HalVmMonitor::HandleVmGuestKernelCrashedChange]",
           crashed->GetValue() ? "true" : "false", moId);
   return true;
}

bool HalVmMonitor::HandleTpxtoolsStatusChange(const std::string& path, const std::string& moId,
                                              const std::string& propPath, Ostra::Any* value,
                                              VmHeartbeatStateChange& heartbeat) {
   if (value == nullptr) {
      return false;
   }
   const auto* status = dynamic_cast<Ostra::Primitive<Tovan::Vm::GuestInfo::ToolsStatus>*>(value);
   if (status == nullptr) {
      InvtLog(kLogError,
              "%1 Ignoring invalid tools status: %2, propPath: %3, VmId: %4, cfgPath: %5",
              "[HalVmMonitor::HandleTpxtoolsStatusChange]", RuntimeTypeName(value), propPath, moId,
              path);
      return false;
   }
   heartbeat.toolsStatus = RuntimeOrdinal(status->GetValue());
   return true;
}

bool HalVmMonitor::HandleVmAppHeartbeatChange(const Pelion::Optional<std::string>& text,
                                              VmHeartbeatStateChange& heartbeat) {
   static const char* const kPrefix = "[HalVmMonitor::HandleVmAppHeartbeatChange]";
   if (!text.IsSet()) {
      return false;
   }
   if (text.GetValue().empty()) {
      InvtLog(kLogWarning, "%1 Ignoring empty app heartbeat status", kPrefix);
      return false;
   }
   const Pelion::Optional<int32_t> ordinal =
       RuntimeEnumOrdinal<VirtualMachine::AppHeartbeatStatusType>(text.GetValue());
   if (!ordinal.IsSet()) {
      InvtLog(kLogError, "%1 Ignoring invalid app heartbeat status: %2", kPrefix, text.GetValue());
      return false;
   }
   heartbeat.appHB = ordinal;
   return true;
}

bool HalVmMonitor::HandleVmAppStateChange(const Pelion::Optional<std::string>& text,
                                          Csi::Notifications::VmAppStateChange& application) {
   static const char* const kPrefix = "[HalVmMonitor::HandleVmAppStateChange]";
   if (!text.IsSet()) {
      return false;
   }
   if (text.GetValue().empty()) {
      InvtLog(kLogWarning, "%1 Ignoring empty app state", kPrefix);
      return false;
   }
   const Pelion::Optional<int32_t> ordinal =
       RuntimeEnumOrdinal<Tovan::Vm::GuestInfo::AppStateType>(text.GetValue());
   if (!ordinal.IsSet()) {
      InvtLog(kLogWarning, "%1 Ignoring unknown app state: %2", kPrefix, text.GetValue());
      return false;
   }
   application.appState = ordinal;
   return true;
}

} // namespace Csi
