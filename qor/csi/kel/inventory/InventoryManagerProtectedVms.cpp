// The master's protected-VM lists seeded into the model, and the placement's filter of VMs
// that are not to be protected.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "pelion/main/Alerts.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Inventory {

namespace {

constexpr const char* kInitProtectedTag = "[InventoryManagerImpl::InitProtectedVmList]";
constexpr const char* kFilterUnprotectedTag = "[InventoryManagerImpl::FilterUnprotectedVms]";

// Unknown, not cleared, where the list holds no value.
Csi::TriState<int64_t> KnownIfSet(const Pelion::Optional<int64_t>& value) {
   return value.IsSet() ? Csi::TriState<int64_t>::Of(*value) : Csi::TriState<int64_t>();
}

// A listed VM as the master learns it: protection from the list, power state unknown until
// a host reports it, and no host, so that it counts as made on the master.
Pelion::Ref<Csi::Notifications::VmStateChange> ProtectedListRecord(const ProtectedListVm& listed) {
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(listed.id));
   change->pwrState = int32_t(kPowerUnknown);
   change->memRes = KnownIfSet(listed.memRes);
   change->cpuRes = KnownIfSet(listed.cpuRes);
   change->overhead = listed.overhead;
   change->GlintCacheReservation = listed.GlintCacheReservation;
   change->ftPairCfg = Csi::TriState<std::string>(listed.ftPairCfg);
   change->isCptFt = listed.isCptFt;
   change->protected_ = Csi::ToFlag(listed.actualProtected);
   change->desireProtected = Csi::ToFlag(listed.actualProtected);
   return change;
}

} // namespace

void InventoryManagerImpl::InitProtectedVmList(const std::string& path,
                                               const std::vector<ProtectedListVm>& vms) {
   InvtLog(Pelion::Service::kLogVerbose, "%1 Adding %2 vms for datastore %3", kInitProtectedTag,
           vms.size(), path);
   if (vms.empty()) {
      return;
   }
   using Csi::Notifications::InitialProtectedList;
   using Csi::Notifications::Notification;
   Pelion::Ref<InitialProtectedList> list(new InitialProtectedList());
   list->path = path;
   VmChanges changes;
   for (const ProtectedListVm& listed : vms) {
      list->vmIds.push_back(listed.id);
      changes.push_back(ProtectedListRecord(listed));
   }
   // One serial queue: the list's listeners hear of it before its VMs reach the model.
   Pelion::Ref<Notification<InitialProtectedList>> notification(
       new Notification<InitialProtectedList>(list));
   Post([notification] { Notification<InitialProtectedList>::Notify(notification); });
   PostVmChanges(changes);
}

void InventoryManagerImpl::FilterUnprotectedVms(const std::map<std::string, int32_t>& in,
                                                std::map<std::string, int32_t>& out) {
   using Pelion::Service::kLogWarning;
   QorLocker hold(*inventoryLock);
   for (const auto& [id, value] : in) {
      const Vm* vm = FindVmLocked(id);
      if (vm == nullptr) {
         InvtLog(kLogWarning, "%1 VM ID %2: not in inventory, dropping %3 from list",
                 kFilterUnprotectedTag, id, value);
         continue;
      }
      if (vm->desireProtected) {
         out[id] = value;
         continue;
      }
      if (vm->vmType == kFtPrimary || vm->vmType == kFtSecondary) {
         const std::string pair = vm->ftPairCfg.IsSet() ? vm->ftPairCfg.GetValue() : "";
         if (!vm->ftPairCfg.IsSet() || pair == id) {
            InvtLog(kLogWarning, "%1 VM ID %2 is an FT VM but it has an invalid ftPairConfig: %3",
                    kFilterUnprotectedTag, id, pair);
         } else if (const Vm* pairVm = FindVmLocked(pair);
                    pairVm != nullptr && pairVm->desireProtected) {
            // The pair's protection stands for both halves.
            InvtLog(kLogWarning,
                    "%1 VM ID %2: not protected, but its FT pair %3 is protected. Assuming VM is "
                    "protected.",
                    kFilterUnprotectedTag, id, pair);
            out[id] = value;
            Pelion::Service::RaiseAlert("false", "qor/csi/kel/inventory/inventoryManager", 6108);
            continue;
         }
      }
      InvtLog(kLogWarning, "%1 VM ID %2: not protected, dropping %3 from list",
              kFilterUnprotectedTag, id, value);
   }
}

} // namespace Csi::Inventory
