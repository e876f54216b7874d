// The cluster manager's lock reports turned into datastore records on the update queue.
#include "qor/csi/kel/inventory/DsLockStatusRecords.h"

#include "lib/log/panic.h"

namespace Csi::Inventory {

namespace {

// Translates a round of lock states from the cluster manager into datastore change records and
// posts them to the update queue. LockStatusRecords does the mapping without touching the model,
// and UpdateDatastoreLockStatus hands over its result.
constexpr const char* kLockStatusTag = "[InventoryManagerImpl::UpdateDatastoreLockStatus]";

} // namespace

InventoryManagerImpl::DsChanges LockStatusRecords(const InventoryManager::LockStates& states) {
   using Csi::Cluster::ClusterManager;
   namespace Kind = Csi::Notifications;
   InventoryManagerImpl::DsChanges records;
   for (const auto& [path, state] : states) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 Lock state change to %2 for datastore %3",
              kLockStatusTag, int32_t(state), path);
      int32_t type = 0;
      switch (state) {
      case ClusterManager::LockStateNoChange:
         InvtLog(Pelion::Service::kLogVerbose, "%1 Ignoring lockstate change(%2) on datastore(%3)",
                 kLockStatusTag, int32_t(state), path);
         // No record is made for this state, so the result can be shorter than the input: Locked,
         // NoChange and Busy for three paths give two records, Locked and LockedRemotely.
         continue;
      case ClusterManager::LockStateLocked:
         type = Kind::Locked;
         break;
      case ClusterManager::LockStateBusy:
         type = Kind::LockedRemotely;
         break;
      case ClusterManager::LockStateUnlocked:
         type = Kind::Unlocked;
         break;
      case ClusterManager::LockStateUnknown:
         type = Kind::LockError;
         break;
      default:
         // A state outside the five handled above is treated as a fatal programming error, so a
         // new lock state needs its own case here.
         Panic("NOT_REACHED %s:%d\n", "qor/csi/kel/inventory/inventoryManager", 3468);
      }
      records.push_back(new Kind::DsStateChange(path, type, int32_t(Unsupported),
                                                Pelion::Optional<std::string>()));
   }
   return records;
}

void InventoryManagerImpl::UpdateDatastoreLockStatus(const LockStates& states) {
   // An empty round is queued too.
   PostDsChanges(LockStatusRecords(states));
}

} // namespace Csi::Inventory
