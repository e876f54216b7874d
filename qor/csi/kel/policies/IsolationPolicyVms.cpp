// Which of this host's VMs the isolation response acts on, and how, grouped by datastore.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"

namespace Csi::Policies {

namespace {

namespace Inventory = Csi::Inventory;

// Selects the VMs of this host that the isolation response acts on: powered on, not part of an FT
// pair, and with an effective response of "powerOff" or "shutdown". GetIsolationResponseInfo walks
// the inventory, asks GetVmIsolationResponse for each remaining VM and files it under its
// datastore's path. GetVmIsolationResponse lays the VM's own settings over the cluster defaults.
// No VM is touched here; the one outward effect is an event for a VM whose disabled restart
// priority suppressed its response.
constexpr char kIsolationVmsTag[] = "[LocalIsolationPolicy::GetIsolationResponseInfo]";

std::string IsolationOptionalText(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? value.GetValue() : std::string();
}

} // namespace

// Adds to `out` without clearing it, and leaves it unchanged when there is no inventory.
void LocalIsolationPolicy::GetIsolationResponseInfo(IsolationResponseInfo& out) {
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   if (inventory == nullptr) {
      return;
   }
   Inventory::InventoryManager::VmList vms;
   inventory->GetVmsOnHost(inventory->GetHostId(), vms);
   for (const Pelion::Ref<Inventory::Vm>& vm : vms) {
      const std::string& path = vm->id;
      if (vm->powerState != Inventory::kPoweredOn) {
         LogAt(kLogVerbose, "%1 VM %2 is poweredOff. Ignored for host isolation", kIsolationVmsTag,
               path);
         continue;
      }
      if (vm->vmType == Inventory::kFtPrimary || vm->vmType == Inventory::kFtSecondary) {
         LogAt(kLogInfo, "%1 VM %2 is enabled for FT. Ignored for host isolation", kIsolationVmsTag,
               path);
         continue;
      }
      bool disabledByPriority = false;
      const std::string response = GetVmIsolationResponse(path, disabledByPriority);
      LogAt(kLogVerbose, "%1 Isolation response for VM %2 is %3", kIsolationVmsTag, path, response);
      // Set only if the priority took away a response. Priority "disabled" with "shutdown" posts
      // the event; with "none" there was nothing to suppress and no event is posted. In both cases
      // the returned "none" drops the VM at the next test.
      if (disabledByPriority) {
         LogAt(kLogVerbose,
               "%1 VM %2 restart priority is disabled, so no isolation action will occur.",
               kIsolationVmsTag, path);
         VmOperations::PostVmHaEvent(path, "com.zembla.brl.HA.VMIsHADisabledIsolationEvent",
                                     "info");
      }
      // Written as a list of accepted values, so an empty or unknown response also leaves the VM
      // running.
      if (response != "powerOff" && response != "shutdown") {
         continue;
      }
      const std::string datastorePath = Csi::GetDatastorePath(path);
      Pelion::Ref<VmIsolationInfo> info(new VmIsolationInfo(vm, response));
      // The subscript creates a null entry for a path seen for the first time, which the test
      // below uses to tell a new datastore from a known one. It has to be a reference: the record
      // assigned later must land in the map.
      Pelion::Ref<DatastoreIsolationInfo>& datastore = out.datastores[datastorePath];
      if (datastore) {
         datastore->vms.push_back(info);
         continue;
      }
      datastore = new DatastoreIsolationInfo();
      datastore->vms.push_back(info);
      Pelion::Ref<Inventory::Datastore> known;
      // If the lookup fails, the type stays Unsupported and the VM stays listed; ProcessDatastore
      // then applies the short recheck interval.
      if (inventory->GetDatastore(datastorePath, known) && known) {
         datastore->datastoreType = known->type;
      } else {
         LogAt(kLogWarning, "%1 Could not find datastore for %2!", kIsolationVmsTag, path);
      }
   }
}

std::string LocalIsolationPolicy::GetVmIsolationResponse(const std::string& vmPath,
                                                         bool& disabledByPriority) {
   // Cleared first so that the early returns for agent VMs leave it false.
   disabledByPriority = false;
   Pelion::Ref<Tovan::Cluster::RuvoVmSettings> defaults;
   clusterConfigCache->GetClusterVmDefaults(defaults);
   SharedPerVmSettings perVm;
   clusterConfigCache->GetPerVmSettings(perVm);
   // Points into the map that perVm holds, so it is usable only while perVm is in scope.
   Tovan::Cluster::RuvoVmSettings* own = nullptr;
   if (perVm) {
      const auto found = perVm->find(vmPath);
      if (found != perVm->end()) {
         own = found->second.Get();
      }
   }
   const std::string defaultResponse =
       defaults ? IsolationOptionalText(defaults->GetIsolationResponse()) : std::string();
   std::string hostName;
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   if (inventory != nullptr && inventory->GetAgentVmHost(vmPath, hostName)) {
      // An agent VM follows only its response: its restart priority means nothing here.
      if (own == nullptr || !own->GetIsolationResponse().IsSet()) {
         return "none";
      }
      const std::string& response = own->GetIsolationResponse().GetValue();
      return response == "clusterIsolationResponse" ? defaultResponse : response;
   }
   std::string priority =
       defaults ? IsolationOptionalText(defaults->GetRestartPriority()) : std::string();
   std::string response = defaultResponse;
   if (own != nullptr) {
      const Pelion::Optional<std::string>& ownPriority = own->GetRestartPriority();
      // An unset priority and "clusterRestartPriority" both keep the cluster's value, so a cluster
      // default of "disabled" also applies to a VM that sets no priority itself.
      if (ownPriority.IsSet() && ownPriority.GetValue() != "clusterRestartPriority") {
         priority = ownPriority.GetValue();
      }
      const std::string ownResponse = IsolationOptionalText(own->GetIsolationResponse());
      if (ownResponse != "clusterIsolationResponse") {
         response = ownResponse;
      }
   }
   // Tested after both overrides, because the flag depends on the final response. With a cluster
   // default of "powerOff", an own response of "shutdown" and own priority "disabled", the result
   // is "none" with the flag set.
   if (priority == "disabled") {
      disabledByPriority = response != "none";
      return "none";
   }
   return response;
}

} // namespace Csi::Policies
