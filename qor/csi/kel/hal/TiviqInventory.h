// What the VM-process watcher asks of the inventory, which registers it at its start.
#pragma once

#include "pelion/core/Ref.h"

#include <memory>
#include <string>
#include <vector>

namespace Csi::Inventory {
class Vm;
}
namespace Csi::Notifications {
class VmStateChange;
}

// Called by the watcher with its lock held; the calls must not wait on the watcher.
class TiviqInventory {
public:
   enum class SupportState { None, Disconnected, Connected };

   virtual ~TiviqInventory() = default;
   // The ids of the local host's VMs, in the inventory's order.
   virtual std::vector<std::string> GetLocalVmIds() = 0;
   // The VM's ConnectTiviq: false for an unknown VM or one that has a support already, else
   // the result of the new support's TpxConnect (the support is kept either way). Lets
   // TpxConnect's exceptions through.
   virtual bool ConnectTiviq(const std::string& vmId) = 0;
   // Whether the VM has a support and, if so, what its IsConnected answers.
   virtual SupportState GetTiviqSupportState(const std::string& vmId) = 0;
   virtual void DestroyTiviqSupport(const std::string& vmId) = 0;
   // The id and the local host agent's managed-object id of the VM a support watches; false
   // when the inventory does not hold it.
   virtual bool GetVm(Csi::Inventory::Vm* vm, std::string& id, std::string& moId) = 0;
   // Into the queue of the inventory's VM state-change processing.
   virtual void QueueVmStateChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) = 0;
};

// Thread safe. Without one the watcher finds no VMs.
void SetTiviqInventory(std::shared_ptr<TiviqInventory> inventory);
std::shared_ptr<TiviqInventory> GetTiviqInventory();
