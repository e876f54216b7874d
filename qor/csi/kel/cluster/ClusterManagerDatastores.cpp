// The cluster manager's datastores: the inventory's datastore and VM notifications worked off
// under a time budget, the datastore set, lock changes, the VMs powered on here, this host's
// heartbeat datastores and the names on a datastore.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <vector>

namespace Csi::Cluster {

using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

const char* const kAddDatastoreTag = "[ClusterManagerImpl::AddDatastore]";
const char* const kRemoveDatastoreTag = "[ClusterManagerImpl::RemoveDatastore]";

// Kinds of a datastore change.
bool IsAddKind(int32_t kind) {
   return kind == 2;
}
// The three sets of kinds don't overlap. A kind in none of them, such as 4 or 6, is passed over by
// ProcessDsStateNotification.
bool IsRemoveKind(int32_t kind) {
   return kind == 0 || kind == 1 || kind == 5;
}
bool IsAccessibilityKind(int32_t kind) {
   return kind == 3 || kind == 7 || kind == 8 || kind == 9;
}

} // namespace

// Only queues; the work is done later by ProcessDsAndVmNotifications. Both overloads append to the
// same list, with just one of the two references set, so datastore and VM notifications are worked
// off in the order in which they came.
bool ClusterManagerImpl::Handle(const Pelion::Ref<DsNotification>& notification) {
   QorLocker hold(*changeListLock);
   pendingDsVmNotifications.push_back({notification, nullptr});
   notificationsPending = true;
   return true;
}

bool ClusterManagerImpl::Handle(const Pelion::Ref<VmNotification>& notification) {
   QorLocker hold(*changeListLock);
   pendingDsVmNotifications.push_back({nullptr, notification});
   notificationsPending = true;
   return true;
}

// Entries that a running pass has already taken off the list are not counted, unless that pass has
// put them back.
size_t ClusterManagerImpl::GetPendingDsVmNotificationCount() {
   QorLocker hold(*changeListLock);
   return pendingDsVmNotifications.size();
}

// Takes the whole list in one swap and works on it without changeListLock, so that Handle can go
// on queueing while entries are processed.
void ClusterManagerImpl::ProcessDsAndVmNotifications(const std::string& localHostId) {
   std::list<DsVmNotification> work;
   {
      QorLocker hold(*changeListLock);
      if (!notificationsPending) {
         return;
      }
      work.swap(pendingDsVmNotifications);
      // Cleared in the same hold as the swap. If it were cleared later, a notification queued in
      // between would lose its flag and wait until another one arrived.
      notificationsPending = false;
   }
   const uint64_t start = Pelion::System::GetMonotonicTime();
   const uint64_t budgetUs = uint64_t(settings.maxNotificationProcessingTimeUs);
   while (!work.empty()) {
      // The entry under way when the budget runs out is finished; only later ones wait.
      const uint64_t elapsed = Pelion::System::GetMonotonicTime() - start;
      // With a budget of 100000 and entries that take 60000 each, the elapsed time before each
      // entry is 0, 60000 and 120000: two entries run and the rest is deferred.
      if (elapsed > budgetUs) {
         LogAt(kLogVerbose, "%1 Spent %2 microseconds processing notifications - deferring %3 more",
               "[ClusterManagerImpl::ProcessDsAndVmNotifications]", elapsed, work.size());
         QorLocker hold(*changeListLock);
         // The deferred entries are older than whatever was queued meanwhile, so they go to the
         // front. At the back, an old complete list could undo a newer change.
         pendingDsVmNotifications.splice(pendingDsVmNotifications.begin(), work);
         notificationsPending = true;
         return;
      }
      // Copied because pop_front destroys the list's entry; the copy's references keep the
      // notification alive while it is processed.
      const DsVmNotification entry = work.front();
      work.pop_front();
      if (entry.ds) {
         ProcessDsStateNotification(*entry.ds, localHostId);
      } else if (entry.vm) {
         ProcessVmStateChanges(*entry.vm);
      }
   }
}

// Applies the changes one by one and, for a complete list, then sweeps out what the list didn't
// name. Raising the generation from 4 to 5, for example, and adding A and B stamps both with 5; a
// record C still at 4 is deleted.
void ClusterManagerImpl::ProcessDsStateNotification(const DsNotification& notification,
                                                    const std::string& localHostId) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessDsStateNotification]";
   const bool complete = notification.IsCompleteList();
   if (complete) {
      ++datastoreGeneration;
   }
   // Goodness counts the local datastores that are accessible: any change to that set or to the
   // accessibility of one of its members asks for it again.
   bool goodnessChanged = false;
   for (const Pelion::Ref<Notifications::DsStateChange>& change : notification.GetChanges()) {
      const int32_t kind = change->changeType;
      if (IsAddKind(kind) || IsRemoveKind(kind)) {
         if (IsAddKind(kind)) {
            AddDatastore(*change, localHostId);
         } else {
            RemoveDatastore(*change, localHostId);
         }
         // An empty host stands for this host. Changes on other hosts don't touch the local set
         // and so ask for no new goodness.
         goodnessChanged = goodnessChanged || change->host.empty();
         continue;
      }
      // Without a value for the accessibility there is nothing to apply, so the record keeps the
      // state it had.
      if (!IsAccessibilityKind(kind) || !Csi::IsFlagSet(change->accessible)) {
         continue;
      }
      goodnessChanged = goodnessChanged || change->host.empty();
      ClusterDatastore* datastore = FindDatastoreLocked(change->path);
      if (datastore == nullptr) {
         LogAt(kLogVerbose, "%1 Couldn't find datastore %2 for property change", kTag,
               change->path);
         continue;
      }
      const bool accessible = change->accessible == Csi::kFlagTrue;
      datastore->ChangeAccessibility(change->host, accessible);
      // This host's heartbeating follows its own access only; a change reported for another host
      // leaves it alone.
      if (change->host.empty()) {
         SetLocalHbDatastoreEnabled(change->path, accessible);
      }
   }
   if (complete) {
      // The paths are gathered first because DeleteDatastore erases from the map, which would
      // invalidate the iterator of a loop over it.
      std::vector<std::string> old;
      for (const auto& [path, datastore] : datastores) {
         if (datastore->GetReportGeneration() != datastoreGeneration) {
            old.push_back(path);
         }
      }
      for (const std::string& path : old) {
         LogAt(kLogVerbose, "%1 Deleting old datastore %2", kTag, path);
         // DeleteDatastore needs the lock. It is taken anew for each path, so other threads can
         // get in between two deletions.
         QorLocker hold(*clusterLock);
         const auto found = datastores.find(path);
         if (found != datastores.end()) {
            DeleteDatastore(found);
         }
      }
      goodnessChanged = goodnessChanged || !old.empty();
   }
   // Done once at the end, however many changes asked for it, and after the sweep, so that the new
   // value reflects all of them.
   if (goodnessChanged && Election() != nullptr) {
      Election()->UpdateGoodness();
   }
}

// Turns away what can't be used, finds or creates the record, and then notes the mount on it. A
// host that is empty or equal to localHostId means this host; any other host is accepted only
// while this one is master and the other is a known, live slave.
void ClusterManagerImpl::AddDatastore(const Notifications::DsStateChange& change,
                                      const std::string& localHostId) {
   const std::string mountHost = change.host.empty() ? localHostId : change.host;
   const bool local = mountHost == localHostId;
   LogAt(kLogInfo, "%1 path=%2 mountHost=%3 type=%4 accessible=%5", kAddDatastoreTag, change.path,
         mountHost, change.dsType.IsSet() ? std::to_string(*change.dsType) : std::string("<unset>"),
         change.accessible == Csi::kFlagTrue ? "true" : "false");
   Pelion::Ref<ClusterSlave> slave;
   {
      QorLocker hold(*clusterLock);
      if (!local && electionState != kMaster) {
         LogAt(kLogVerbose, "%1 Ignoring remote datastore when !master", kAddDatastoreTag);
         return;
      }
      if (!local) {
         const auto found = slaves.find(mountHost);
         if (found != slaves.end()) {
            // The reference outlives the hold, so the slave can be checked and used below even if
            // it leaves the map meanwhile.
            slave = found->second;
         }
      }
   }
   if (local && QorConfig::GetBool(false, "kel.forceRemoteDatastore")) {
      LogAt(kLogVerbose, "Skipping local datastore %1", change.path);
      return;
   }
   if (!local && !slave) {
      LogAt(kLogVerbose, "ClusterManagerImpl::AddDatastore: Can't find host %1", mountHost);
      return;
   }
   if (!local && slave->GetState() != ClusterSlave::SlaveState::Live) {
      LogAt(kLogVerbose, "ClusterManagerImpl::AddDatastore: Host %1 isn't alive", mountHost);
      return;
   }
   Pelion::Ref<ClusterDatastore> datastore = FindDatastoreLocked(change.path);
   if (!datastore) {
      LogAt(kLogInfo, "%1 adding %2 datastore %3", kAddDatastoreTag, local ? "local" : "remote",
            change.path);
      // An unset type becomes 0 and an unset head partition path becomes empty. Only the first
      // report of a path sets these; later ones reuse the record.
      datastore = new ClusterDatastore(
          *this, change.path, change.dsType.IsSet() ? uint32_t(*change.dsType) : 0,
          change.headPartitionPath.IsSet() ? *change.headPartitionPath : std::string());
      // A protect list kept for the path goes to it, else an empty one when there is a
      // protection list.
      AddDatastoreRecord(datastore);
      QorLocker hold(*clusterLock);
      if (!local) {
         datastore->MarkAddedRemotely();
      }
   }
   // Existing records are stamped too, which is what saves them from the sweep after a complete
   // list. An addition turned away above returns before this and leaves the old stamp.
   datastore->SetReportGeneration(datastoreGeneration);
   bool accessible = false;
   // The first log line shows false both for an unset and for a false value; this warning tells
   // the two apart.
   if (!Csi::IsFlagSet(change.accessible)) {
      LogAt(kLogWarning,
            "%1 Add datastore change for %2 doesn't have accessibility property set - defaulting "
            "to inaccessible",
            kAddDatastoreTag, change.path);
   } else {
      accessible = change.accessible == Csi::kFlagTrue;
   }
   if (accessible) {
      PostCompatListChange();
      if (local) {
         // Comes after the record was found or created, since enabling looks it up in the
         // datastore map and does nothing without it.
         SetLocalHbDatastoreEnabled(change.path, true);
      }
   }
   if (local) {
      datastore->SetMountedLocally(true, accessible);
   } else {
      // The slave can't be null here, as a remote host without one has returned above.
      datastore->AddMountHost(slave.Get(), accessible);
   }
}

// Takes away one host's mount; the record itself goes only with the last one. A datastore mounted
// here and on two slaves, for example, needs three removals, and the third deletes it.
void ClusterManagerImpl::RemoveDatastore(const Notifications::DsStateChange& change,
                                         const std::string& localHostId) {
   LogAt(kLogInfo, "%1 Received datastore removal notification path=%2", kRemoveDatastoreTag,
         change.path);
   const Pelion::Ref<ClusterDatastore> datastore = FindDatastoreLocked(change.path);
   if (!datastore) {
      LogAt(kLogInfo, "%1 Invoke DatastoreUnlockedLocally for removal notification path=%2",
            kRemoveDatastoreTag, change.path);
      // With no record there is no mount to take off, so only the inventory hears that the path is
      // unlocked.
      NotifyDatastoreUnlockedLocally(change.path);
      return;
   }
   const std::string mountHost = change.host.empty() ? localHostId : change.host;
   if (mountHost == localHostId) {
      LogAt(kLogVerbose, "%1 SetMountedLocally to false for path=%2", kRemoveDatastoreTag,
            change.path);
      datastore->SetMountedLocally(false, false);
   } else {
      Pelion::Ref<ClusterSlave> slave;
      {
         QorLocker hold(*clusterLock);
         const auto found = slaves.find(mountHost);
         if (found != slaves.end()) {
            slave = found->second;
         }
      }
      // An unknown host has no mount to remove, but the check below still runs and can delete a
      // record without any mounts.
      if (slave) {
         LogAt(kLogVerbose, "%1 RemoveMountHost for path=%2", kRemoveDatastoreTag, change.path);
         datastore->RemoveMountHost(*slave);
      }
   }
   QorLocker hold(*clusterLock);
   // Looked up again under the lock because DeleteDatastore needs a position in the map, while the
   // earlier lookup gave only the record.
   const auto found = datastores.find(change.path);
   if (found != datastores.end() && !datastore->IsMountedLocally() &&
       datastore->GetMountHostCount() == 0) {
      DeleteDatastore(found);
   }
}

// Call with clusterLock held and a valid position, which is no longer valid afterwards. The map
// entry is erased last because its key is used by the steps before. The heartbeat datastore is
// only disabled and keeps its place in localHbDatastores, so a later AddDatastore for the path can
// enable it again.
void ClusterManagerImpl::DeleteDatastore(DatastoreMap::iterator position) {
   const Pelion::Ref<ClusterDatastore> datastore = position->second;
   const auto hb = localHbDatastores.find(position->first);
   if (hb != localHbDatastores.end()) {
      hb->second->Disable(false);
   }
   datastore->PrepareForRemoval();
   KeepProtectList(position->first, *datastore);
   hbCheckDatastores.erase(position->first);
   datastores.erase(position);
}

// Moves the list from the record to the map kept by path, where it waits for a new record of the
// same path. A missing or empty list isn't kept, and an entry already there for the path then
// stays as it is.
void ClusterManagerImpl::KeepProtectList(const std::string& path, ClusterDatastore& datastore) {
   Pelion::Ref<BRLProtectList> list = datastore.TakeBRLProtectList();
   if (list && !list->vms.empty()) {
      _protectedVmMap[path] = list;
   }
}

// Forgets the mounts of all other hosts and keeps only the records that are mounted here. It takes
// no lock itself although it changes the map, so the caller has to hold clusterLock.
void ClusterManagerImpl::ResetDatastoresForStateChange() {
   for (auto entry = datastores.begin(); entry != datastores.end();) {
      entry->second->ResetMountHosts();
      if (entry->second->IsMountedLocally()) {
         ++entry;
      } else {
         // Without it a master that sees the datastore again would unprotect its VMs.
         KeepProtectList(entry->first, *entry->second);
         // Goes on from the iterator that erase returns, since the erased one can't be advanced.
         entry = datastores.erase(entry);
      }
   }
   hbCheckDatastores.clear();
}

// Does nothing for a path that isn't one of this host's heartbeat datastores. The references are
// taken under the lock and used after this method's hold has ended.
void ClusterManagerImpl::SetLocalHbDatastoreEnabled(const std::string& path, bool enabled) {
   Pelion::Ref<HBDatastore> hb;
   Pelion::Ref<ClusterDatastore> datastore;
   {
      QorLocker hold(*clusterLock);
      const auto found = localHbDatastores.find(path);
      if (found == localHbDatastores.end()) {
         return;
      }
      hb = found->second;
      const auto record = datastores.find(path);
      if (record != datastores.end()) {
         datastore = record->second;
      }
   }
   if (!enabled) {
      // Passes false because the entry stays in localHbDatastores; UpdateLocalHeartbeatInfo passes
      // true for entries it has dropped.
      hb->Disable(false);
   } else if (datastore) {
      // With no record yet, the request to enable is passed over; AddDatastore asks again once the
      // datastore turns up as accessible.
      hb->Enable(*datastore);
   }
}

// Keeps the set of VMs powered on here: a complete list replaces it, any other list edits it. The
// role is read in a hold of its own, so the per-VM updates on a master run without clusterLock
// taken here.
void ClusterManagerImpl::ProcessVmStateChanges(const VmNotification& notification) {
   bool isMaster = false;
   {
      QorLocker hold(*clusterLock);
      isMaster = electionState == kMaster;
   }
   // The reservations a change carries go to the VM's slot in its protected list first.
   if (isMaster) {
      for (const Pelion::Ref<Notifications::VmStateChange>& change : notification.GetChanges()) {
         ProcessVmStateChange(change->id, change->memRes, change->cpuRes, change->overhead,
                              change->GlintCacheReservation);
      }
   }
   const bool complete = notification.IsCompleteList();
   QorLocker hold(*clusterLock);
   // A complete list counts as a change even if it names the same VMs, because the old set is
   // cleared without being compared.
   bool changed = complete;
   if (complete) {
      // Cleared and refilled in one hold, so GetPowerOnList can't copy a half-filled set.
      poweredOnVms.clear();
   }
   for (const Pelion::Ref<Notifications::VmStateChange>& change : notification.GetChanges()) {
      // An unset flag says nothing about the power state, so the VM stays as it was; in a complete
      // list it is then left out, as the set was cleared.
      if (!Csi::IsFlagSet(change->pwrLocalHost)) {
         continue;
      }
      if (change->pwrLocalHost == Csi::kFlagTrue) {
         // The insert stands before the "or" on purpose: the other way round it would be skipped
         // as soon as one change had been seen. The erase below follows the same rule.
         changed = poweredOnVms.insert(change->id).second || changed;
      } else if (!complete) {
         changed = poweredOnVms.erase(change->id) != 0 || changed;
      }
   }
   // Any number of changes between two writes of the power-on list raise the version once.
   if (changed && poweredOnVmsVersion == publishedPoweredOnVmsVersion) {
      // With both versions at 5, a first change makes this 6 and a second leaves it at 6. Once
      // GetPowerOnList has published 6, the next change makes it 7.
      ++poweredOnVmsVersion;
   }
}

uint64_t ClusterManagerImpl::GetPoweredOnVmsVersion() {
   QorLocker hold(*clusterLock);
   return poweredOnVmsVersion;
}

// Returns false and leaves the outputs untouched when the caller already has the current version.
// Any other version, older or not, gets the full list. List and version are copied in one hold, so
// they match.
bool ClusterManagerImpl::GetPowerOnList(uint64_t lastVersion, bool& isolatedOut,
                                        std::set<std::string>& vms, uint64_t& version) {
   QorLocker hold(*clusterLock);
   if (lastVersion == poweredOnVmsVersion) {
      return false;
   }
   isolatedOut = powerOnListIsolated;
   vms = std::set<std::string>(poweredOnVms.begin(), poweredOnVms.end());
   version = poweredOnVmsVersion;
   // Marks this version as read. Without it the next change wouldn't raise the version, and a
   // caller that already has it would miss that change.
   publishedPoweredOnVmsVersion = poweredOnVmsVersion;
   return true;
}

// Takes clusterLock itself and hands out a counted reference, usable after the lock is gone. If
// the path is unknown, the output is left as it was.
bool ClusterManagerImpl::FindDatastore(const std::string& path,
                                       Pelion::Ref<ClusterDatastore>& out) {
   QorLocker hold(*clusterLock);
   const auto found = datastores.find(path);
   if (found == datastores.end()) {
      return false;
   }
   out = found->second;
   return true;
}

// Reads the path off the front of the reply, so the caller goes on with what follows it in the
// stream. False covers both an unreadable path and an unknown datastore; the tag serves only the
// log.
bool ClusterManagerImpl::FindReplyDatastore(std::istream& reply, const char* tag,
                                            Pelion::Ref<ClusterDatastore>& out) {
   std::string path;
   if (!Csi::ReadString(reply, path)) {
      LogAt(kLogWarning, "%1 No datastore path", tag);
      return false;
   }
   if (!FindDatastore(path, out)) {
      LogAt(kLogWarning, "%1 Couldn't find datastore %2", tag, path);
      return false;
   }
   return true;
}

// Takes no lock: the caller either holds clusterLock or runs on the main loop, as AddDatastore
// does. The plain pointer keeps nothing alive, so code that needs the record for longer has to
// take a reference.
ClusterDatastore* ClusterManagerImpl::FindDatastoreLocked(const std::string& path) {
   const auto found = datastores.find(path);
   return found == datastores.end() ? nullptr : found->second.Get();
}

// Keeps at most one change per path until ProcessDatastoreLockChanges collects them. A lock
// followed by a release before that cancels out, while a lock that follows a pending release
// replaces it, so the inventory sees only the final state.
void ClusterManagerImpl::AddDatastoreLockChange(ClusterDatastore& datastore, LockState state,
                                                const PathSet& protectedVms,
                                                const PathSet& pendingProtects) {
   const std::string& name = datastore.GetPath();
   QorLocker hold(*changeListLock);
   const auto found = pendingLockChanges.find(name);
   if (found != pendingLockChanges.end()) {
      LogAt(kLogVerbose, "%1 Pending lock state change for %2: pending state %3 new state %4",
            "[ClusterManagerImpl::AddDatastoreLockChange]", name, found->second->state,
            uint32_t(state));
      // An unreported change followed by a release reports nothing.
      if (state == LockStateUnlocked) {
         pendingLockChanges.erase(found);
         return;
      }
   }
   pendingLockChanges[name] =
       new DatastoreLockChange(&datastore, state, protectedVms, pendingProtects);
   if (state == LockStateLocked && recentlyAcquiredDatastores) {
      recentlyAcquiredDatastores->Add(name);
   }
}

// True from the moment a release is queued until the main loop takes the pending changes, which is
// before the inventory has been updated with them.
bool ClusterManagerImpl::IsDatastoreReleasePending(const std::string& datastoreName) {
   QorLocker hold(*changeListLock);
   const auto found = pendingLockChanges.find(datastoreName);
   return found != pendingLockChanges.end() && found->second->state == LockStateUnlocked;
}

// Answers for releases only: a pending change to the locked state gives false.
bool ClusterManagerImpl::HasPendingLockChange(const std::string& path) {
   return IsDatastoreReleasePending(path);
}

bool ClusterManagerImpl::IsDatastoreRecentlyAcquired(const std::string& datastoreName) {
   return recentlyAcquiredDatastores && recentlyAcquiredDatastores->Contains(datastoreName);
}

// True means that the check was started and not that the datastore is locked, which the callback
// tells. With false the callback was never handed over.
bool ClusterManagerImpl::CheckIfDatastoresLocked(const std::string& datastorePath,
                                                 const LockCheckCallback& callback) {
   Pelion::Ref<ClusterDatastore> datastore;
   if (!FindDatastore(datastorePath, datastore)) {
      LogAt(kLogVerbose, "%1 %2 not found", "[ClusterManagerImpl::CheckIfDatastoresLocked]",
            datastorePath);
      return false;
   }
   // The record keeps itself alive for the queued check, also when it is removed meanwhile.
   datastore->CheckIfLocked(callback);
   return true;
}

// Tells whether the path is set up for heartbeats here, even if its heartbeat datastore is
// disabled at the moment; GetHeartbeatDatastoreCount counts those really heartbeating.
bool ClusterManagerImpl::IsHeartbeatDatastore(const std::string& path) {
   QorLocker hold(*clusterLock);
   return localHbDatastores.count(path) != 0;
}

void ClusterManagerImpl::GetHeartbeatDatastoreCount(uint32_t& total, uint32_t& active) {
   QorLocker hold(*clusterLock);
   total = uint32_t(localHbDatastores.size());
   active = 0;
   for (const auto& entry : localHbDatastores) {
      active += entry.second->IsHeartbeating() ? 1 : 0;
   }
}

int ClusterManagerImpl::CreateClusterDirectory(const std::string& datastorePath, bool create,
                                               std::string& cachedDir) {
   return Csi::Cluster::CreateClusterDirectory(*GetClusterFileIO(), datastorePath,
                                               GetFaultDomainId(), create, cachedDir);
}

std::string ClusterManagerImpl::GetHeartbeatFilePath(const std::string& clusterDir,
                                                     const std::string& id) {
   // The namespace has to be spelled out: the bare name would find this member, which would then
   // call itself without end. The same goes for GetPowerOnListFilePath.
   return Csi::Cluster::GetHeartbeatFilePath(clusterDir, id);
}

std::string ClusterManagerImpl::GetPowerOnListFilePath(const std::string& clusterDir,
                                                       const std::string& id) {
   return Csi::Cluster::GetPowerOnListFilePath(clusterDir, id);
}

// Brings localHbDatastores in line with the host's entry in the cluster list: new paths are added
// first, then those no longer wanted are removed. A host missing from the list loses all of them.
void ClusterManagerImpl::UpdateLocalHeartbeatInfo(const std::string& localHostId,
                                                  const Pelion::Ref<ClusterHostList>& list) {
   Pelion::Ref<ClusterHostInfo> host;
   if (!list || !list->GetHostInfo(localHostId, host)) {
      LogAt(kLogVerbose, "UpdateLocalHeartbeatInfo: local host %1 not in cluster list",
            localHostId);
      std::unordered_map<std::string, Pelion::Ref<HBDatastore>> gone;
      {
         QorLocker hold(*clusterLock);
         // The swap empties the shared map at once, and the slower part, disabling each entry,
         // follows without the lock.
         gone.swap(localHbDatastores);
      }
      for (const auto& entry : gone) {
         entry.second->Disable(true);
      }
      return;
   }
   std::set<std::string> wanted;
   // Without a configured list the wanted set stays empty, so nothing is added and the second pass
   // removes every entry.
   if (const Ostra::Array<std::string>* paths = host->GetHost()->GetHeartbeatDatastore()) {
      wanted.insert(paths->GetElements().begin(), paths->GetElements().end());
   }
   // Read once for all entries added in this pass; those already in the map are skipped and don't
   // get these values.
   const HBDatastoreSettings hbSettings = ReadHbDatastoreSettings();
   for (const std::string& path : wanted) {
      Pelion::Ref<ClusterDatastore> datastore;
      Pelion::Ref<HBDatastore> hb;
      {
         QorLocker hold(*clusterLock);
         if (localHbDatastores.count(path) != 0) {
            continue;
         }
         LogAt(kLogVerbose, "UpdateLocalHeartbeatInfo: Adding hb datastore %1", path);
         hb = new HBDatastore(*this, hbSettings, localHostId, path);
         localHbDatastores[path] = hb;
         const auto found = datastores.find(path);
         if (found != datastores.end()) {
            datastore = found->second;
         }
      }
      // A path whose datastore isn't known or accessible yet is still registered; it is enabled
      // later through SetLocalHbDatastoreEnabled when the datastore is reported accessible.
      if (datastore && datastore->IsAccessibleLocally()) {
         hb->Enable(*datastore);
      }
   }
   // Holds the references of the erased entries, so that they live on until they have been
   // disabled outside the lock.
   std::vector<Pelion::Ref<HBDatastore>> removed;
   {
      QorLocker hold(*clusterLock);
      for (auto entry = localHbDatastores.begin(); entry != localHbDatastores.end();) {
         if (wanted.count(entry->first) != 0) {
            ++entry;
            continue;
         }
         LogAt(kLogVerbose, "UpdateLocalHeartbeatInfo: Removing hb datastore %1", entry->first);
         removed.push_back(entry->second);
         entry = localHbDatastores.erase(entry);
      }
   }
   for (const Pelion::Ref<HBDatastore>& hb : removed) {
      hb->Disable(true);
   }
}

// Passes the microsecond values on without conversion, so a changed unit in the settings would
// have to be followed here.
HBDatastoreSettings ClusterManagerImpl::ReadHbDatastoreSettings() {
   HBDatastoreSettings hbSettings;
   hbSettings.heartbeatWriteInterval = uint64_t(settings.datastoreHeartbeatWriteIntervalUs);
   hbSettings.lockVerifyTime = uint64_t(settings.datastoreLockVerifyTimeUs);
   hbSettings.ioRetryTime = uint64_t(settings.ioRetryTimeUs);
   hbSettings.powerOnListWriteInterval = uint64_t(settings.powerOnListWriteIntervalUs);
   hbSettings.hbDatastoreCleanupInterval = uint64_t(settings.hbDatastoreCleanupIntervalUs);
   return hbSettings;
}

// What the datastore records ask of their owner.

std::string ClusterManagerImpl::GetHostId() {
   // The id has a lock of its own, so a record that asks for it during a call made under
   // clusterLock doesn't need that lock again.
   QorLocker hold(*datastoreOwnerLock);
   return datastoreOwnerHostId;
}

ClusterDatastoreSettings ClusterManagerImpl::GetDatastoreSettings() {
   ClusterDatastoreSettings datastoreSettings;
   // Read afresh on each call, as nothing is cached here; a caller that needs consistent values
   // should keep the returned copy.
   datastoreSettings.Read();
   return datastoreSettings;
}

void ClusterManagerImpl::QueueWorkItem(const Pelion::Functor<void>& work) {
   Csi::QueueWorkItem(work);
}

uint64_t ClusterManagerImpl::GetPowerOffFileCreateTimeout() {
   return uint64_t(settings.powerOffFileCreateTimeoutUs);
}

void ClusterManagerImpl::NotifyDatastoreUnlockedLocally(const std::string& path) {
   if (ClusterInventory* inventory = GetClusterInventory()) {
      inventory->DatastoreUnlockedLocally(path);
   }
}

void ClusterManagerImpl::AddSlavePowerOnListChange(ClusterSlave& slave,
                                                   PartitionedHostStateChange* change) {
   // The fields are copied into an entry of its own and the change isn't kept, so the caller
   // remains its owner. The change must not be null.
   Pelion::Ref<SlavePowerOnListChange> entry(new SlavePowerOnListChange(&slave));
   entry->isolated = change->isolated;
   entry->listVersion = change->listVersion;
   entry->poweredOnVms = change->poweredOnVms;
   AddSlavePowerOnListChange(entry);
}

bool ClusterManagerImpl::GetInventoryVm(const std::string& cfgPath, InventoryVmSettings& out) {
   ClusterInventory* inventory = GetClusterInventory();
   // Without an inventory this is false and the output isn't touched.
   return inventory != nullptr && inventory->GetVm(cfgPath, out);
}

void ClusterManagerImpl::PostCompatListChange() {
   using CompatNotification = Notifications::Notification<Notifications::CompatListChange>;
   CompatNotification::Notify(Pelion::Ref<CompatNotification>(new CompatNotification(
       Pelion::Ref<Notifications::CompatListChange>(new Notifications::CompatListChange()))));
}

} // namespace Csi::Cluster
