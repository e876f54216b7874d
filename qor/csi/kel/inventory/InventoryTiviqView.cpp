// The VM-process watcher's calls into the inventory.
#include "qor/csi/kel/inventory/InventoryTiviqView.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/TiviqSupport.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <algorithm>

namespace Csi::Inventory {
namespace {

InventoryManagerImpl* TiviqInventoryImpl() {
   return static_cast<InventoryManagerImpl*>(GetInventoryManager());
}

// The stored record, kept alive past the inventory lock; null when the model lacks it.
Pelion::Ref<Vm> StoredTiviqVm(const std::string& vmId) {
   InventoryManagerImpl* manager = TiviqInventoryImpl();
   if (manager == nullptr) {
      return Pelion::Ref<Vm>();
   }
   QorLocker hold(manager->GetLock());
   return Pelion::Ref<Vm>(manager->FindVmLocked(vmId));
}

} // namespace

std::vector<std::string> InventoryTiviqView::GetLocalVmIds() {
   std::vector<std::string> ids;
   InventoryManager* manager = GetInventoryManager();
   if (manager == nullptr) {
      return ids;
   }
   InventoryManager::VmList vms;
   manager->GetVmsOnHost(kLocalHostId, vms);
   for (const Pelion::Ref<Vm>& vm : vms) {
      ids.push_back(vm->id);
   }
   std::sort(ids.begin(), ids.end());
   return ids;
}

bool InventoryTiviqView::ConnectTiviq(const std::string& vmId) {
   Pelion::Ref<Vm> vm = StoredTiviqVm(vmId);
   return vm && vm->CreateTiviqSupport();
}

TiviqInventory::SupportState InventoryTiviqView::GetTiviqSupportState(const std::string& vmId) {
   Pelion::Ref<Vm> vm = StoredTiviqVm(vmId);
   if (!vm || !vm->HasTiviqSupport()) {
      return SupportState::None;
   }
   return vm->IsTiviqSupportConnected() ? SupportState::Connected : SupportState::Disconnected;
}

void InventoryTiviqView::DestroyTiviqSupport(const std::string& vmId) {
   if (Pelion::Ref<Vm> vm = StoredTiviqVm(vmId)) {
      vm->DestroyTiviqSupport();
   }
}

// The record owns the support that asks, so it is alive; the model may have dropped it.
bool InventoryTiviqView::GetVm(Vm* vm, std::string& id, std::string& moId) {
   InventoryManagerImpl* manager = TiviqInventoryImpl();
   if (manager == nullptr || vm == nullptr) {
      return false;
   }
   QorLocker hold(manager->GetLock());
   if (manager->FindVmLocked(vm->id) != vm) {
      return false;
   }
   id = vm->id;
   moId = vm->localKovdMoId;
   if (moId.empty()) {
      const auto local = vm->hosts.find(kLocalHostId);
      if (local != vm->hosts.end()) {
         moId = local->second;
      }
   }
   return true;
}

void InventoryTiviqView::QueueVmStateChanges(
    const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) {
   if (InventoryManagerImpl* manager = TiviqInventoryImpl()) {
      manager->PostVmChanges(changes);
   }
}

void RegisterInventoryTiviqView() {
   SetTiviqInventory(std::make_shared<InventoryTiviqView>());
   TiviqSupport::Install();
}

} // namespace Csi::Inventory
