// The datastore-failure-cleared event and the VMs it names.
#include "qor/csi/kel/policies/DatastoreFailureCleared.h"

#include "gen/nalva/KeyAnyValue.h"
#include "gen/tovan/event/EventEx.h"
#include "ostra/Array.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

#include <vector>

namespace Csi::Policies::Utilities {

// Finds the local VMs that use given datastores and reports them in one event when a datastore's
// access failure clears. The sender calls the finder with a single id, packs the result as the
// "vmList" argument, ties the event to the datastore and posts it. The finder selects by datastore
// use alone and adds to `out` without emptying it first.
void GetHealthyVmsOnDatastores(const std::set<std::string>& datastoreIds,
                               std::set<std::string>& out) {
   if (datastoreIds.empty()) {
      return;
   }
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   Csi::Inventory::InventoryManager::VmList vms;
   inventory->GetVmsOnHost(inventory->GetHostId(), vms);
   for (const Pelion::Ref<Csi::Inventory::Vm>& vm : vms) {
      if (vm->vmType == Csi::Inventory::kFtSecondary) {
         continue;
      }
      // Without datastore data no match is possible, so the VM is logged and left out while the
      // search goes on.
      if (!vm->datastoresInUse || vm->datastoresInUse->empty()) {
         LogAt(kLogError, "%1 Empty datastoresInUse for VM %2",
               "[Csi::Policies::Utilities::GetHealthyVmsOnDatastores]", vm->id);
         continue;
      }
      for (const auto& [datastore, noDisks] : *vm->datastoresInUse) {
         // Entries with a null key are passed over.
         if (datastore && datastoreIds.count(datastore->GetText()) != 0) {
            out.insert(vm->id);
            // One match is enough; the VM's other datastores can't change the result.
            break;
         }
      }
   }
}

// The path is not part of the event: the datastore argument names the datastore.
void SendDatastoreFailureClearedEventToBRL(const std::string& datastoreId, const std::string&) {
   std::set<std::string> vms;
   GetHealthyVmsOnDatastores({datastoreId}, vms);
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   Pelion::Ref<Ostra::KeyAnyValue> vmList(new Ostra::KeyAnyValue());
   vmList->SetKey("vmList");
   // Copied from a set, so the ids are sorted and occur once each.
   Pelion::Ref<Ostra::Array<std::string>> ids(
       new Ostra::Array<std::string>(std::vector<std::string>(vms.begin(), vms.end())));
   vmList->SetValue(ids.Get());
   arguments->Append(vmList.Get());
   Pelion::Ref<Tovan::Event::EventEx> event = Csi::PostEventEx(
       "", "com.zembla.brl.HA.VmcpStorageFailureCleared", "info", arguments.Get(), nullptr);
   Csi::SetEventDatastore(event.Get(), datastoreId);
   if (Pelion::Ref<Csi::EventManager> manager = Csi::GetEventManager()) {
      manager->PostEvent(event.Get());
   }
   // Logged even when there was no event manager to post to.
   LogAt(kLogVerbose,
         "%1 datastore %2 access failure cleared, and it is accessible now. Due to this "
         "accessibility change, %3 VMs recovered from datastore access failure",
         "[Csi::Policies::Utilities::SendDatastoreFailureClearedEventToBRL]", datastoreId,
         vms.size());
}

} // namespace Csi::Policies::Utilities
