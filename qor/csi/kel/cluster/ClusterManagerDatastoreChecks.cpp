// The main loop's datastore steps: the periodic checks of the master and of other hosts, the
// lock changes handed to the inventory, and the start of the heartbeat-datastore clean-up.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <exception>
#include <map>
#include <vector>

namespace Csi::Cluster {

using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

bool ClusterManagerImpl::DatastoreCheckDue() {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   if (now - lastDatastoreCheck < uint64_t(settings.datastoreCheckTimeUs)) {
      return false;
   }
   lastDatastoreCheck = now;
   return true;
}

// `datastores` changes only on the main loop, which may read it without the lock.
void ClusterManagerImpl::CheckSlaveDatastores() {
   for (const auto& entry : datastores) {
      entry.second->CheckLockTimers();
   }
}

void ClusterManagerImpl::CheckMasterDatastores() {
   ClusterInventory* inventory = GetClusterInventory();
   ClusterDatastore::PathSet nowProtected;
   ClusterDatastore::PathSet nowUnprotected;
   for (const auto& entry : datastores) {
      ClusterDatastore::PathSet protectRequested;
      ClusterDatastore::PathSet unprotectRequested;
      ClusterDatastore::PathSet protectedVms;
      ClusterDatastore::PathSet unprotectedVms;
      entry.second->CheckMasterDatastore(protectedVms, unprotectedVms, protectRequested,
                                         unprotectRequested);
      if (inventory != nullptr && !protectRequested.empty()) {
         inventory->SetVmsDesiredProtection(protectRequested, true);
      }
      if (inventory != nullptr && !unprotectRequested.empty()) {
         inventory->SetVmsDesiredProtection(unprotectRequested, false);
      }
      nowProtected.merge(protectedVms);
      nowUnprotected.merge(unprotectedVms);
   }
   if (inventory != nullptr && !nowProtected.empty()) {
      inventory->AddProtectedVms(nowProtected);
   }
   if (inventory != nullptr && !nowUnprotected.empty()) {
      inventory->UnprotectVms(nowUnprotected);
   }
}

void ClusterManagerImpl::ProcessDatastoreLockChanges() {
   LockChangeMap changes;
   {
      QorLocker hold(*changeListLock);
      changes.swap(pendingLockChanges);
   }
   UpdateInventoryDatastoreLocks(changes);
}

void ClusterManagerImpl::UpdateInventoryDatastoreLocks(const LockChangeMap& changes) {
   if (changes.empty()) {
      return;
   }
   std::map<std::string, LockState> states;
   for (const auto& [path, change] : changes) {
      states[path] = LockState(change->state);
   }
   LogAt(kLogVerbose, "Updating inventory manager with %1 datastores", states.size());
   ClusterInventory* inventory = GetClusterInventory();
   if (inventory == nullptr) {
      return;
   }
   inventory->UpdateDatastoreLockStatus(states);
   for (const auto& [path, change] : changes) {
      if (change->state == LockStateLocked) {
         std::vector<ProtectedVmRecord> vms;
         ClusterDatastore::PathSet protect;
         ClusterDatastore::PathSet unprotect;
         // A datastore released since the change has nothing to hand over.
         if (!change->datastore->GetProtectedVms(vms, protect, unprotect)) {
            continue;
         }
         inventory->InitProtectedVmList(path, vms);
         inventory->SetVmsDesiredProtection(protect, true);
         inventory->SetVmsDesiredProtection(unprotect, false);
      } else if (change->state == LockStateUnlocked) {
         inventory->UnprotectVms(change->setA);
         inventory->SetVmsDesiredProtection(change->setB, false);
      }
   }
}

void ClusterManagerImpl::ScheduleHbDatastoreCleanup(const Pelion::Ref<ClusterHostList>& list) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   const uint64_t interval = uint64_t(settings.hbDatastoreCleanupIntervalUs);
   if (hbDatastoreCleanup.IsUnderWay() ||
       (hbDatastoreCleanupStarted && now - lastHbDatastoreCleanup <= interval)) {
      return;
   }
   // The next cleanup is due after the interval: one still stuck then (hung datastore I/O)
   // no longer keeps it from starting.
   Csi::UnderWay::Hold running = hbDatastoreCleanup.Begin(interval);
   if (!running) {
      return;
   }
   const std::string faultDomainId = GetFaultDomainId();
   // The hold goes with the item, however it ends: run, thrown or refused.
   try {
      Csi::QueueWorkItem([running, list, faultDomainId] {
         if (list && list->GetList() != nullptr) {
            HBDatastore::CleanupStaleFiles(*list->GetList(), faultDomainId);
         }
      });
   } catch (const std::exception& e) {
      LogAt(kLogWarning, "[ClusterManagerImpl::ScheduleHbDatastoreCleanup] Not started: %1",
            e.what());
      return;
   }
   hbDatastoreCleanupStarted = true;
   lastHbDatastoreCleanup = now;
}

} // namespace Csi::Cluster
