// A datastore change record applied to the inventory, with the inventory lock held.
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {
namespace {

using Csi::Notifications::DsStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
namespace Kind = Csi::Notifications;

const char* MoIdText(const DsStateChange& change) {
   return change.kovdMoId.IsSet() ? change.kovdMoId.GetValue().c_str() : "<unset>";
}

} // namespace

bool ApplyDsStateChange(DsStateChange& change, InventoryManagerImpl& manager) {
   const bool local = change.host.empty();
   const std::string reporter = local ? std::string(kLocalHostId) : change.host;
   const bool master = manager.IsMaster();
   bool suppress = local;
   const char* opName = "";

   switch (change.changeType) {
   case Kind::Added: {
      Pelion::Ref<Datastore> added(new Datastore());
      added->path = change.path;
      added->mountHosts.insert(reporter);
      if (change.kovdMoId.IsSet()) {
         added->kovdMoId = change.kovdMoId.GetValue();
      }
      added->type = change.dsType.IsSet() ? change.dsType.GetValue() : int32_t(Unsupported);
      added->headPartitionPath = change.headPartitionPath;
      InventoryManager::DatastoreList list{added};
      manager.AddDatastoresLocked(list, reporter);
      if (local) {
         Datastore* stored = manager.FindDatastoreLocked(change.path);
         if (manager.IsDatastoreDisabled(change.path)) {
            if (stored != nullptr && stored->localAddNotified) {
               InvtLog(kLogError, "Resetting localAddNotified flag to false for %1", change.path);
               stored->localAddNotified = false;
            }
         } else {
            InvtLog(kLogVerbose, "Setting localAddNotified flag to true for %1", change.path);
            if (stored != nullptr) {
               stored->localAddNotified = true;
            }
            suppress = false;
         }
      } else {
         suppress = false;
      }
      opName = "add";
      break;
   }
   case Kind::Removed:
   case Kind::Unmounted: {
      if (local) {
         Datastore* stored = manager.FindDatastoreLocked(change.path);
         // A remove of a datastore the inventory never held has nothing to undo for listeners.
         if (stored == nullptr || !stored->localAddNotified) {
            InvtLog(kLogInfo,
                    "Datastore %1 had a suppressed ADD that was not notified, suppressing remove",
                    change.path);
         } else {
            InvtLog(kLogVerbose, "Resetting localAddNotified flag to false for %1", change.path);
            stored->localAddNotified = false;
            suppress = false;
         }
      } else {
         suppress = false;
      }
      if (manager.RemoveDatastoreLocked(change.path, reporter) && master) {
         change.changeType = Kind::Removed;
      }
      opName = "remove";
      break;
   }
   case Kind::Locked:
   case Kind::Unlocked: {
      const bool locking = change.changeType == Kind::Locked;
      Datastore* stored = manager.FindDatastoreLocked(change.path);
      if (stored != nullptr && stored->locked != locking && master) {
         InvtLog(kLogVerbose,
                 locking ? "%1 reported datastore %2 is now locked"
                         : "%1 reported datastore %2 is now unlocked",
                 reporter, change.path);
         stored->locked = locking;
      }
      suppress = false;
      break;
   }
   case Kind::Disabled:
      opName = "disable";
      suppress = false;
      break;
   case Kind::LockedRemotely:
      opName = "locked remotely";
      suppress = false;
      break;
   case Kind::LockError:
      opName = "locked error";
      suppress = false;
      break;
   case Kind::Enabled: {
      Datastore* stored = manager.FindDatastoreLocked(change.path);
      if (stored != nullptr && stored->mountHosts.count(reporter) != 0) {
         change.changeType = Kind::Added;
         change.accessible = Csi::ToFlag(stored->accessibleHosts.count(reporter) != 0);
         change.kovdMoId = stored->kovdMoId;
         InvtLog(kLogInfo, "%1 reported datastore %2 (kovdMoId %3) enabled. Treat as ADD ",
                 reporter, change.path, stored->kovdMoId);
         stored->localAddNotified = true;
         suppress = false;
      } else {
         opName = "enable";
         suppress = true;
      }
      break;
   }
   case Kind::Updated:
      suppress = local && manager.IsDatastoreDisabled(change.path);
      break;
   default:
      // Not one the system's writers make: neither applied nor passed on.
      InvtLog(kLogError, "%1 Unknown change type %2 for datastore %3",
              "[DsStateChange::SaveToInventory]", change.changeType, change.path);
      return false;
   }

   if (*opName != '\0') {
      InvtLog(kLogVerbose, "Processing %1 update for %2 (%3) from %4", opName, change.path,
              MoIdText(change), reporter);
   }

   Datastore* stored = manager.FindDatastoreLocked(change.path);
   bool accessibilityChanged = false;
   if (Csi::IsFlagSet(change.accessible) && stored != nullptr) {
      const bool accessible = change.accessible == Csi::kFlagTrue;
      if (accessible != (stored->accessibleHosts.count(reporter) != 0)) {
         if (accessible) {
            InvtLog(kLogInfo, "Datastore (%1) is accessible to %2.", change.path, reporter);
            stored->accessibleHosts.insert(reporter);
         } else {
            InvtLog(kLogInfo, "Datastore (%1) is inaccessible to %2.", change.path, reporter);
            stored->accessibleHosts.erase(reporter);
         }
         accessibilityChanged = true;
      }
   }
   bool reasonChanged = false;
   if (change.inaccessibleReason.IsSet() && stored != nullptr) {
      if (change.inaccessibleReason.ToOptional() == stored->inaccessibleReason) {
         change.inaccessibleReason.Unset();
      } else {
         InvtLog(kLogInfo, "Datastore (%1) has inaccessibleReason %2 for %3.", change.path,
                 Csi::TriStateText(change.inaccessibleReason), reporter);
         stored->inaccessibleReason = change.inaccessibleReason.ToOptional();
         reasonChanged = true;
      }
   }
   if (!accessibilityChanged && !reasonChanged && change.changeType == Kind::Updated) {
      InvtLog(kLogInfo, "Unset _accessible for datastore (%1).", change.path);
      change.accessible = Csi::kFlagUnset;
   }
   return !suppress;
}

} // namespace Csi::Inventory
