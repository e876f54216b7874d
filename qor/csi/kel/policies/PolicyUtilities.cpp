// FT pairs seen by the policies: which halves to restart, and how; and the VMs a datastore's
// recovery brings back.
#include "qor/csi/kel/policies/PolicyUtilities.h"

#include "gen/tovan/event/EventEx.h"
#include "ostra/Array.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "pelion/main/Alerts.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

#include <memory>
#include <mutex>

namespace Csi::Policies::Utilities {

namespace {

using Csi::Inventory::Vm;

bool IsOffOrUnknown(const Vm& vm) {
   return vm.powerState == Csi::Inventory::kPoweredOff ||
          vm.powerState == Csi::Inventory::kPowerUnknown;
}

// The nine values of a placement line: the tag, then each half's id, power state, type and
// FT state.
void LogPair(const char* format, const Vm& vm, const Vm& pair) {
   LogAt(kLogInfo, format, "[Policies::Utilities::GetVmPlacement]", vm.id,
         Csi::Inventory::PowerStateText(vm.powerState), Csi::Inventory::FtTypeText(vm.vmType),
         FaultToleranceStateText(vm.ftState), pair.id,
         Csi::Inventory::PowerStateText(pair.powerState), Csi::Inventory::FtTypeText(pair.vmType),
         FaultToleranceStateText(pair.ftState));
}

std::mutex& HealthCheckMutex() {
   static std::mutex mutex;
   return mutex;
}

HostComponentHealthCheck& HealthCheckSlot() {
   static HostComponentHealthCheck* check = new HostComponentHealthCheck();
   return *check;
}

bool IsHostComponentHealthyForVm(const std::string& hostId, const std::string& vmId) {
   HostComponentHealthCheck check;
   {
      std::lock_guard<std::mutex> hold(HealthCheckMutex());
      check = HealthCheckSlot();
   }
   return !check || check(hostId, vmId);
}

bool UsesOneOf(const Csi::Inventory::DatastoresInUseMap& inUse,
               const std::set<std::string>& datastores) {
   for (const auto& entry : inUse) {
      if (entry.first != nullptr && datastores.count(entry.first->GetText()) != 0) {
         return true;
      }
   }
   return false;
}

} // namespace

std::string FaultToleranceStateText(int32_t state) {
   static const char* const kNames[] = {"notConfigured", "disabled", "enabled",
                                        "needSecondary", "starting", "running"};
   return state >= 0 && state < 6 ? kNames[state] : std::to_string(state);
}

FtVmPairResult GetFtVmPair(const std::string& vmId, Pelion::Ref<Vm>& vm, Pelion::Ref<Vm>& pair) {
   constexpr char tag[] = "[Policies::Utilities::GetFtVmPair]";
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   if (inventory == nullptr || !inventory->GetFtVm(vmId, vm)) {
      return kNotAnFtVm;
   }
   if (!vm->ftPairCfg.IsSet()) {
      LogAt(kLogError, "%1 FT VM ID %2: does not have information about its FT pair.", tag, vmId);
      return kFtPairUnrecorded;
   }
   if (!inventory->GetVm(vm->ftPairCfg.GetValue(), pair)) {
      LogAt(kLogError, "%1 VM ID %2: FT pair %3 is not in inventory.", tag, vmId,
            vm->ftPairCfg.GetValue());
      return kFtPairNotInInventory;
   }
   return kFtPairFound;
}

bool GetVmPlacement(const std::string& vmId, std::vector<std::string>& vms,
                    bool& restartSecondary) {
   Pelion::Ref<Vm> vm, pair;
   vms.clear();
   restartSecondary = false;
   if (GetFtVmPair(vmId, vm, pair) != kFtPairFound) {
      vms.push_back(vmId);
      return true;
   }
   if (IsOffOrUnknown(*vm) && IsOffOrUnknown(*pair)) {
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') are both off/unknown. Returning placement "
              "requests for both halves of the pair.",
              *vm, *pair);
      vms = {vm->id, pair->id};
      return true;
   }
   const bool vmOn = vm->powerState == Csi::Inventory::kPoweredOn;
   const bool pairOn = pair->powerState == Csi::Inventory::kPoweredOn;
   if (vmOn && pairOn) {
      const bool vmNeeds = vm->ftState == kFtNeedSecondary;
      const bool pairNeeds = pair->ftState == kFtNeedSecondary;
      if (!vmNeeds && !pairNeeds) {
         LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 "
                 "(power state='%7', type='%8', ft state='%9') are powered on and not in need "
                 "secondary state. Not returning any placement requests.",
                 *vm, *pair);
         return false;
      }
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') or its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') is in need secondary state. Returning a "
              "placement request for the one that is in need secondary state.",
              *vm, *pair);
      if (vmNeeds && pairNeeds) {
         Pelion::Service::RaiseAlert(
             "(ftVmState == Tovan::VirtualMachine::needSecondary) xor (ftPairVmState == "
             "Tovan::VirtualMachine::needSecondary)",
             "qor/csi/kel/policies/policyUtilities", 148);
      }
      vms.push_back(vmNeeds ? vm->id : pair->id);
      restartSecondary = true;
      return true;
   }
   const auto enabledOrNeeds = [](const Vm& half) {
      return half.ftState == kFtEnabled || half.ftState == kFtNeedSecondary;
   };
   if (!enabledOrNeeds(*vm) && !enabledOrNeeds(*pair)) {
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') differ in power state. However neither "
              "needs a secondary or is enabled, so not returning any placement requests.",
              *vm, *pair);
      return false;
   }
   LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') or its pair VM %6 (power "
           "state='%7', type='%8', ft state='%9') differ in power state. Returning a placement "
           "request to restart the one that is not powered on as a FT secondary.",
           *vm, *pair);
   vms.push_back(vmOn ? vm->id : pair->id);
   restartSecondary = true;
   return true;
}

void SetHostComponentHealthCheck(HostComponentHealthCheck check) {
   std::lock_guard<std::mutex> hold(HealthCheckMutex());
   HealthCheckSlot() = std::move(check);
}

void GetHealthyVmsOnDatastores(const std::set<std::string>& datastores,
                               std::set<std::string>& vms) {
   constexpr char tag[] = "[Csi::Policies::Utilities::GetHealthyVmsOnDatastores]";
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   if (datastores.empty() || inventory == nullptr) {
      return;
   }
   const std::string hostId = inventory->GetHostId();
   Csi::Inventory::InventoryManager::VmList local;
   inventory->GetVmsOnHost(hostId, local);
   for (const Pelion::Ref<Vm>& vm : local) {
      if (vm->vmType == Csi::Inventory::kFtSecondary) {
         continue;
      }
      if (vm->datastoresInUse == nullptr || vm->datastoresInUse->empty()) {
         LogAt(kLogError, "%1 Empty datastoresInUse for VM %2", tag, vm->id);
         continue;
      }
      if (UsesOneOf(*vm->datastoresInUse, datastores) &&
          IsHostComponentHealthyForVm(hostId, vm->id)) {
         vms.insert(vm->id);
      }
   }
}

Pelion::Ref<Tovan::Event::EventEx>
MakeDatastoreFailureClearedEvent(const std::string& datastoreId, const std::set<std::string>& vms) {
   Pelion::Ref<Ostra::KeyAnyValue> vmList(new Ostra::KeyAnyValue());
   vmList->SetKey("vmList");
   vmList->SetValue(
       new Ostra::Array<std::string>(std::vector<std::string>(vms.begin(), vms.end())));
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   arguments->Append(vmList.Get());
   Pelion::Ref<Tovan::Event::EventEx> event = Csi::PostEventEx(
       "", "com.zembla.brl.HA.VmcpStorageFailureCleared", "info", arguments.Get(), nullptr);
   Csi::SetEventDatastore(event.Get(), datastoreId);
   return event;
}

void SendDatastoreFailureClearedEventToBRL(const std::string& datastoreId,
                                           const std::string& /*datastorePath*/) {
   std::set<std::string> vms;
   GetHealthyVmsOnDatastores({datastoreId}, vms);
   Pelion::Ref<Tovan::Event::EventEx> event = MakeDatastoreFailureClearedEvent(datastoreId, vms);
   if (Pelion::Ref<Csi::EventManager> manager = Csi::GetEventManager()) {
      manager->PostEvent(event.Get());
   }
   LogAt(kLogVerbose,
         "%1 datastore %2 access failure cleared, and it is accessible now. Due to this "
         "accessibility change, %3 VMs recovered from datastore access failure",
         "[Csi::Policies::Utilities::SendDatastoreFailureClearedEventToBRL]", datastoreId,
         vms.size());
}

} // namespace Csi::Policies::Utilities
