// The datastore record's VM protection: the management server's list turned into pending
// per-VM changes, and the batches that write them into the protected list this host holds.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

namespace Csi::Cluster {

namespace {

using Pelion::Optional;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetMonotonicTime;

using Change = ClusterDatastore::VmProtectionChange;

// Also true for a mere change of reservations, because QueueProtect adds kProtect to whatever
// flags it is given.
bool IsProtect(const Change& change) {
   return (change.flags & Change::kProtect) != 0;
}

// Wraps a plain inventory value so that it can be compared directly with a recorded Optional.
Optional<int64_t> Set(int64_t value) {
   return Optional<int64_t>(value);
}

} // namespace

// Takes a list from the management server. If this host holds the protected list, the differences
// are queued as pending changes at once; otherwise the list is only stored, for
// ReconcileProtectListOnAcquire to use later.
void ClusterDatastore::SetBRLProtectList(BRLProtectList* list) {
   QorLocker hold(*datastoreLock);
   LogAt(kLogVerbose, "%1  New BRL protect list for %2 (fullUpdate %3 version %4)",
         "[ClusterDatastore::SetBRLProtectList]", path, list->fullUpdate, list->version);
   if (_protectedListInfo) {
      // Must come before the reconcile, which stamps the VMs it finds with the new generation. The
      // stamps then tell CheckForUnprotectedVms which VMs the list left out.
      ++_protectedListInfo->listGeneration;
      ReconcileBRLProtectList(*list);
      // Only a full list says something about the VMs it doesn't name; in a partial one a missing
      // VM is simply unchanged.
      if (list->fullUpdate) {
         CheckForUnprotectedVms(list->version, false);
      }
   }
   UpdateBRLProtectList(list);
}

// Hands the stored list to the caller and leaves none behind, in one step under the lock. The
// result is null if no list was stored.
Pelion::Ref<ClusterDatastore::BRLProtectList> ClusterDatastore::TakeBRLProtectList() {
   QorLocker hold(*datastoreLock);
   Pelion::Ref<BRLProtectList> taken = brlProtectList;
   brlProtectList = nullptr;
   return taken;
}

// Keeps brlProtectList as a full list. A full update replaces it by reference, without a copy, so
// later partial updates are merged into that same object. Needs datastoreLock held.
void ClusterDatastore::UpdateBRLProtectList(BRLProtectList* list) {
   if (list->fullUpdate) {
      brlProtectList = list;
      return;
   }
   // Changes need a full list to merge into; the cluster manager sends one first.
   if (!brlProtectList) {
      brlProtectList = new BRLProtectList(list->version, true);
   }
   // A removal erases the entry rather than storing false. With A and B stored at version 5, a
   // partial list of version 6 that drops B and adds C leaves A and C at version 6.
   for (const auto& [cfgPath, protect] : list->vms) {
      if (protect) {
         brlProtectList->vms[cfgPath] = true;
      } else {
         brlProtectList->vms.erase(cfgPath);
      }
   }
   brlProtectList->version = list->version;
}

// Compares each VM of the list with the recorded slots and pending changes, and queues what has to
// change; nothing is written to disk here. The caller holds datastoreLock, has _protectedListInfo
// set and has already raised listGeneration.
void ClusterDatastore::ReconcileBRLProtectList(const BRLProtectList& list) {
   static const char* const kTag = "[ClusterDatastore::ReconcileBRLProtectList]";
   ProtectedListInfo& image = *_protectedListInfo;
   LogAt(kLogVerbose, "%1 Reconciling protection list (BRL version %2 on disk version %3) for %4",
         kTag, list.version, image.onDiskVersion, path);
   for (const auto& [cfgPath, protect] : list.vms) {
      const auto recorded = image.pathMap.find(cfgPath);
      const auto pending = protectUpdateMap.find(cfgPath);
      if (recorded == image.pathMap.end()) {
         if (protect) {
            QueueProtect(cfgPath, list.version, Change::kVerify | Change::kListProtect, {}, {}, {},
                         {});
            if (type == kTypeKessa && image.trackingProtectionChanges) {
               image.protectedChangeSet.erase(cfgPath);
               image.unprotectedChangeSet.insert(cfgPath);
            }
            LogAt(kLogVerbose, "%1 VM %2 is new or being re-protected", kTag, cfgPath);
         } else if (pending != protectUpdateMap.end() && IsProtect(*pending->second)) {
            LogAt(kLogVerbose, "%1 Replacing pending protect for vm %2 with unprotect", kTag,
                  cfgPath);
            QueueUnprotect(cfgPath, list.version);
         } else if (pending == protectUpdateMap.end()) {
            LogAt(kLogVerbose, "%1 New unprotected vm %2 isn't protected - dropping", kTag,
                  cfgPath);
         }
         continue;
      }
      // Relies on every path in pathMap pointing at a filled slot; FinishProtect and
      // FinishUnprotect change the two together.
      VmProtectionState& state = *image.slots[recorded->second];
      if (protect) {
         // Stamped before the version check, so a VM skipped below as out of order still counts as
         // named by the list and isn't unprotected by CheckForUnprotectedVms.
         state.listGeneration = image.listGeneration;
         LogAt(kLogTrivia, "%1 vm %2 still protected", kTag, cfgPath);
         // A record of version 9 is not touched by a list of version 7. If the record is marked as
         // not protected, the request goes ahead whatever the versions.
         if (state.isProtected && state.version > list.version) {
            LogAt(kLogVerbose,
                  "%1 The version on disk (%2) for VM %3 is greater than version from BRL (%4). "
                  "Out of order protect request!!",
                  kTag, state.version, cfgPath, list.version);
            continue;
         }
         if (state.isProtected) {
            LogAt(kLogVerbose,
                  "%1 The version on disk (%2) for VM %3 is less than or equal to version from "
                  "BRL (%4)",
                  kTag, state.version, cfgPath, list.version);
         }
         LogAt(kLogVerbose, "%1 Processing protect request for protected vm for protected vm %2",
               kTag, cfgPath);
         // Carries no values: kVerify makes StartProtect compare the record with the inventory,
         // and a VM that is protected and up to date costs no slot write.
         QueueProtect(cfgPath, list.version, Change::kVerify | Change::kListProtect, {}, {}, {},
                      {});
      } else if (state.version == list.version) {
         LogAt(kLogError,
               "%1 Both on-datastore and BRL protection list version identical for %2: %3", kTag,
               cfgPath, state.version);
      } else if (state.version < list.version) {
         QueueUnprotect(cfgPath, list.version);
      }
   }
}

// Queues an unprotect for each recorded VM without the current generation's stamp. If the
// generation went from 4 to 5, VMs named as protected now carry 5 and one still at 4 was left out.
// It is therefore only meaningful right after ReconcileBRLProtectList has run on a complete list,
// under the same lock.
void ClusterDatastore::CheckForUnprotectedVms(int64_t version, bool clear) {
   ProtectedListInfo& image = *_protectedListInfo;
   for (const auto& [cfgPath, slot] : image.pathMap) {
      VmProtectionState& state = *image.slots[slot];
      if (state.listGeneration != image.listGeneration) {
         LogAt(kLogVerbose, "%1 vm %2 doesn't appear in latest BRLProtectList - unprotecting",
               "[ClusterDatastore::CheckForUnprotectedVms]", cfgPath);
         QueueUnprotect(cfgPath, version);
         if (clear) {
            // Takes effect before the slot is cleared on disk, so GetProtectedVms already leaves
            // the VM out.
            state.isProtected = false;
         }
      }
   }
}

// Applies the stored list to a protected list read from disk. Does nothing unless both are
// present. It takes no lock itself, so the caller must hold datastoreLock.
void ClusterDatastore::ReconcileProtectListOnAcquire() {
   if (!brlProtectList || !_protectedListInfo) {
      return;
   }
   ProtectedListInfo& image = *_protectedListInfo;
   // The disk wins only when strictly newer: on-disk 12 against a stored 10 is kept, while equal
   // versions are still reconciled.
   if (image.onDiskVersion > brlProtectList->version) {
      LogAt(kLogInfo, "%1 On-disk version %2 > BRL version %3 - using on-disk version",
            "[ClusterDatastore::ReconcileProtectListOnAcquire]", image.onDiskVersion,
            brlProtectList->version);
      return;
   }
   ++image.listGeneration;
   ReconcileBRLProtectList(*brlProtectList);
   CheckForUnprotectedVms(brlProtectList->version, true);
}

// Makes this the VM's one pending change, replacing any earlier one. A batch already working on
// the replaced change notices by comparing references and leaves the new one pending. The caller
// holds datastoreLock.
void ClusterDatastore::QueueProtect(const std::string& cfgPath, int64_t version, uint32_t flags,
                                    const TriState<int64_t>& memReservation,
                                    const TriState<int64_t>& cpuReservation,
                                    const Optional<int64_t>& staticMemOverhead,
                                    const Optional<int64_t>& GlintCacheReservation) {
   Pelion::Ref<Change> change(new Change(cfgPath, version, flags | Change::kProtect));
   change->memReservation = memReservation;
   change->cpuReservation = cpuReservation;
   change->staticMemOverhead = staticMemOverhead;
   change->GlintCacheReservation = GlintCacheReservation;
   protectUpdateMap[cfgPath] = change;
   // Only requests that come from a list are noted here; a change of reservations, queued with
   // flags 0, is not a new request to protect.
   if (_protectedListInfo && _protectedListInfo->trackingProtectionChanges &&
       (flags & Change::kListProtect) != 0) {
      _protectedListInfo->protectRequestedVms.insert(cfgPath);
   }
}

// Replaces a pending protect for the same VM, so the latest decision is the one the next batch
// carries out. The caller holds datastoreLock.
void ClusterDatastore::QueueUnprotect(const std::string& cfgPath, int64_t version) {
   protectUpdateMap[cfgPath] = new Change(cfgPath, version, Change::kUnprotect);
   if (_protectedListInfo && _protectedListInfo->trackingProtectionChanges) {
      _protectedListInfo->unprotectRequestedVms.insert(cfgPath);
   }
}

// Queues new reservation values for a VM that is recorded or about to be protected. For any other
// VM the change is dropped, since it must not cause protection by itself.
void ClusterDatastore::ChangeProtectedVmState(const std::string& cfgPath,
                                              const TriState<int64_t>& memReservation,
                                              const TriState<int64_t>& cpuReservation,
                                              const Optional<int64_t>& staticMemOverhead,
                                              const Optional<int64_t>& GlintCacheReservation) {
   static const char* const kTag = "[ClusterDatastore::ChangeProtectedVmState]";
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo) {
      LogAt(kLogVerbose, "%1 Dropping change for vm %2 for unlocked datastore %3", kTag, cfgPath,
            path);
      return;
   }
   int64_t version = 0;
   const auto pending = protectUpdateMap.find(cfgPath);
   if (pending != protectUpdateMap.end()) {
      // A decided unprotect stands: queueing the values would replace it and protect the VM again.
      if ((pending->second->flags & Change::kUnprotect) != 0) {
         LogAt(kLogVerbose, "%1 There is a pending unprotect change for vm %2 datastore %3", kTag,
               cfgPath, path);
         return;
      }
      // The change keeps the version of the pending request or the record, because versions come
      // from the lists and decide their order in ReconcileBRLProtectList.
      version = pending->second->version;
   } else {
      const auto recorded = _protectedListInfo->pathMap.find(cfgPath);
      if (recorded == _protectedListInfo->pathMap.end()) {
         LogAt(kLogVerbose, "%1 Dropping change for not found vm %2", kTag, cfgPath);
         return;
      }
      version = _protectedListInfo->slots[recorded->second]->version;
   }
   // Without kVerify in the flags, StartProtect merges these values into the record instead of
   // reading the inventory.
   QueueProtect(cfgPath, version, 0, memReservation, cpuReservation, staticMemOverhead,
                GlintCacheReservation);
}

// Returns true only if the inventory knows the VM and its values differ from the record. The
// outputs are written only then, so a caller that needs values on false has to fill them
// beforehand. Both callers release datastoreLock before calling, so the inventory is asked without
// it.
bool ClusterDatastore::VerifyProtectedVmState(const std::string& cfgPath,
                                              const VmProtectionState& state,
                                              Optional<int64_t>& memReservation,
                                              Optional<int64_t>& cpuReservation,
                                              Optional<int64_t>& staticMemOverhead,
                                              Optional<int64_t>& GlintCacheReservation) {
   InventoryVmSettings vm;
   if (!owner.GetInventoryVm(cfgPath, vm)) {
      LogAt(kLogVerbose, "%1 Inventory manager doesn't know about vm %2",
            "[ClusterDatastore::VerifyProtectedVmState]", cfgPath);
      return false;
   }
   // An unset GlintCache reservation equals an inventory value of 0, so a record without one isn't
   // rewritten just to store a zero.
   const bool flashSame = state.GlintCacheReservation.IsSet()
                              ? *state.GlintCacheReservation == vm.GlintCacheReservation
                              : vm.GlintCacheReservation == 0;
   if (state.memReservation == Set(vm.memReservation) &&
       state.cpuReservation == Set(vm.cpuReservation) &&
       state.staticMemOverhead == Set(vm.staticMemOverhead) && flashSame) {
      return false;
   }
   memReservation = vm.memReservation;
   cpuReservation = vm.cpuReservation;
   staticMemOverhead = vm.staticMemOverhead;
   GlintCacheReservation = vm.GlintCacheReservation;
   return true;
}

// Checks the recorded VMs against the inventory in three steps: copy the references under the
// lock, compare without it, then queue the differences under the lock again. The references keep
// the states alive in between.
void ClusterDatastore::VerifyProtectedListState() {
   static const char* const kTag = "[ClusterDatastore::VerifyProtectedListState]";
   std::vector<std::pair<std::string, Pelion::Ref<VmProtectionState>>> recorded;
   {
      QorLocker hold(*datastoreLock);
      for (const auto& [cfgPath, slot] : _protectedListInfo->pathMap) {
         recorded.emplace_back(cfgPath, _protectedListInfo->slots[slot]);
      }
   }
   std::vector<Pelion::Ref<Change>> outOfDate;
   for (const auto& [cfgPath, state] : recorded) {
      LogAt(kLogVerbose, "%1 Verifying vm %2", kTag, cfgPath);
      Optional<int64_t> mem, cpu, overhead, flash;
      if (VerifyProtectedVmState(cfgPath, *state, mem, cpu, overhead, flash)) {
         LogAt(kLogVerbose, "%1 vm %2 has out-of-date info", kTag, cfgPath);
         // Carries the inventory's values and no kVerify, so StartProtect merges them without
         // asking the inventory again.
         Pelion::Ref<Change> change(new Change(cfgPath, state->version, Change::kProtect));
         change->memReservation = OptionalToTriState(mem);
         change->cpuReservation = OptionalToTriState(cpu);
         change->staticMemOverhead = overhead;
         change->GlintCacheReservation = flash;
         outOfDate.push_back(change);
      }
   }
   QorLocker hold(*datastoreLock);
   for (const auto& change : outOfDate) {
      // emplace keeps a change that is already pending, which may be an unprotect or a newer
      // request, and drops the one found here.
      if (!protectUpdateMap.emplace(change->cfgPath, change).second) {
         LogAt(kLogVerbose, "%1 vm %2 has change already pending", kTag, change->cfgPath);
      }
   }
   // Checked again because the list may have been given up while the lock was free. The flag keeps
   // later batches from repeating the whole comparison.
   if (_protectedListInfo) {
      _protectedListInfo->verified = true;
   }
}

// Runs one batch; the caller must already have counted the I/O that FinishIO ends. Exceptions are
// logged and go no further, and changes that weren't finished stay in protectUpdateMap for a later
// batch.
void ClusterDatastore::ProcessPendingProtectionChanges() {
   // The I/O it runs under ends here on every exit, a throw included, unless the slave's reply
   // or its deadline ends it: a count left raised would keep every later batch and the
   // datastore's release waiting for as long as the lock is held.
   bool endsWithReply = false;
   try {
      endsWithReply = WritePendingProtectionChanges();
   } catch (const std::exception& e) {
      LogAt(kLogError, "%1 Protection changes of datastore %2 failed: %3",
            "[ClusterDatastore::ProcessPendingProtectionChanges]", path, e.what());
   } catch (...) {
      LogAt(kLogError, "%1 Protection changes of datastore %2 failed: not a standard exception",
            "[ClusterDatastore::ProcessPendingProtectionChanges]", path);
   }
   if (!endsWithReply) {
      QorLocker hold(*datastoreLock);
      FinishIO();
   }
}

// Picks one way to write the pending changes: to Kessa, through the slave or into the local file.
// Returns true only if the changes went out remotely, in which case the I/O isn't over when this
// returns.
bool ClusterDatastore::WritePendingProtectionChanges() {
   bool verified = true;
   {
      QorLocker hold(*datastoreLock);
      // With no list held there is nothing to verify, so that counts as verified.
      verified = !_protectedListInfo || _protectedListInfo->verified;
   }
   if (!verified) {
      // Runs before the batch is collected, so the changes it queues are written in this same
      // batch.
      VerifyProtectedListState();
   }
   std::vector<Pelion::Ref<Change>> batch;
   bool remote = false;
   bool local = false;
   bool kessa = false;
   {
      // Batch and route are fixed under one lock, and the writing then runs without it. Changes
      // queued from here on wait for the next batch.
      QorLocker hold(*datastoreLock);
      for (const auto& [cfgPath, change] : protectUpdateMap) {
         batch.push_back(change);
      }
      // At most one of the three is true: the type separates Kessa from the other two, and _slave
      // separates those.
      kessa = type == kTypeKessa && _protectedListInfo;
      remote = type != kTypeKessa && _slave;
      local = type != kTypeKessa && !_slave && _protectedListInfo && _protectedListInfo->file;
   }
   if (kessa && !batch.empty()) {
      WriteProtectedListToKessa(batch);
   }
   if (remote && !batch.empty() && WriteProtectedListRemotely(batch)) {
      return true;
   }
   if (local && !batch.empty()) {
      WriteProtectedListLocally(batch);
   }
   return false;
}

// Works in a fixed order: slots, header, sync, and only then the maps in memory. If the header or
// the sync fails, no change is finished, so all of them stay pending. Must be called without
// datastoreLock, which the steps take for themselves.
void ClusterDatastore::WriteProtectedListLocally(const std::vector<Pelion::Ref<Change>>& changes) {
   static const char* const kTag = "[ClusterDatastore::WriteProtectedListLocally]";
   std::vector<ProtectionCompletion> completions;
   int64_t highest = 0;
   bool first = true;
   for (const auto& change : changes) {
      // The header gets the highest version seen: changes of versions 5, 9 and 7 give 9. The first
      // one is taken whatever its value, so highest doesn't depend on its initial 0.
      if (first || change->version > highest) {
         highest = change->version;
         first = false;
      }
      if (!(IsProtect(*change) ? ProtectVm(change, completions)
                               : UnprotectVm(change, completions))) {
         // An I/O error ends the batch. Changes not reached stay pending, while those already
         // written still get their header, sync and finish below.
         break;
      }
   }
   const uint64_t verifyTime = owner.GetDatastoreSettings().lockVerifyTimeUs;
   // Completions that needed no slot write count too, because the header still has to take on
   // their version.
   if (!completions.empty()) {
      int error = UpdateOnDiskVersion(highest);
      if (error == 0) {
         error = GetClusterFileIO()->Fsync(*GetProtectedListInfo()->file);
         if (error != 0) {
            QorLocker hold(*datastoreLock);
            releasePending = true;
            LogAt(kLogWarning,
                  "%1 Failed to sync protected list for datastore %2 - releasing datastore", kTag,
                  path);
         }
      }
      Record(error);
      if (error == 0) {
         QorLocker hold(*datastoreLock);
         for (const ProtectionCompletion& done : completions) {
            // A completion without a state comes from UnprotectVm; ProtectVm always supplies one.
            if (done.state) {
               FinishProtect(done.change, done.state, done.slot, done.changed);
            } else {
               FinishUnprotect(done.change, done.slot);
            }
         }
      }
   }
   QorLocker hold(*datastoreLock);
   // Moves the next lock verification a full interval ahead, after a failed batch as well.
   nextVerifyTime = GetMonotonicTime() + verifyTime;
}

// Writes one VM's slot and notes the completion for the end of the batch. Returns false only for a
// failed write, which stops the batch; a refused change is dropped and the batch goes on.
bool ClusterDatastore::ProtectVm(const Pelion::Ref<Change>& change,
                                 std::vector<ProtectionCompletion>& completions) {
   Pelion::Ref<VmProtectionState> state;
   uint32_t slot = kNoSlot;
   bool changed = false;
   if (!StartProtect(*change, state, slot, changed)) {
      LogAt(kLogWarning, "%1 Failed to protect VM %2", "[ClusterDatastore::ProtectVm]",
            change->cfgPath);
      // Refused for good: kept pending it would stop every later batch at the same place.
      QorLocker hold(*datastoreLock);
      const auto pending = protectUpdateMap.find(change->cfgPath);
      // Compares references because a newer change for the same VM may have been queued meanwhile,
      // and that one must stay.
      if (pending != protectUpdateMap.end() && pending->second == change) {
         protectUpdateMap.erase(pending);
      }
      return true;
   }
   // kNoSlot means the record is already right. The completion is still added, so the change
   // leaves the pending map.
   if (slot != kNoSlot) {
      const int error = WriteProtect(change->cfgPath, *state, slot);
      Record(error);
      if (error != 0) {
         QorLocker hold(*datastoreLock);
         releasePending = true;
         return false;
      }
   }
   completions.push_back({change, state, slot, changed});
   return true;
}

// Frees the VM's slot on disk and returns false only if that write fails. A VM without a slot
// still gets a completion, which only removes the pending change.
bool ClusterDatastore::UnprotectVm(const Pelion::Ref<Change>& change,
                                   std::vector<ProtectionCompletion>& completions) {
   uint32_t slot = kNoSlot;
   StartUnprotect(*change, slot);
   if (slot != kNoSlot) {
      const int error = ClearProtectedListSlot(*GetProtectedListInfo()->file, slot);
      Record(error);
      if (error != 0) {
         QorLocker hold(*datastoreLock);
         releasePending = true;
         return false;
      }
      LogAt(kLogVerbose, "%1 unprotected vm at index %2", "[ClusterDatastore::UnprotectVm]", slot);
   }
   completions.push_back({change, nullptr, slot, false});
   return true;
}

// Only looks the slot up. Path and slot stay in memory until FinishUnprotect, so a new VM in the
// same batch can't be given this slot before the file is synced.
void ClusterDatastore::StartUnprotect(const Change& change, uint32_t& slot) {
   QorLocker hold(*datastoreLock);
   const auto recorded = _protectedListInfo->pathMap.find(change.cfgPath);
   if (recorded == _protectedListInfo->pathMap.end()) {
      LogAt(kLogVerbose, "vm %1 isn't protected", change.cfgPath);
      slot = kNoSlot;
      return;
   }
   slot = recorded->second;
   LogAt(kLogVerbose, "%1 Unprotecting vm %2 @ %3", "[ClusterDatastore::StartUnprotect]",
         change.cfgPath, slot);
}

// Works out what to record for the VM and where, without writing to disk. Returns false only if
// the path is too long for an entry. On true, a slot of kNoSlot means no write is needed, and
// otherwise state is what belongs in that slot.
bool ClusterDatastore::StartProtect(const Change& change, Pelion::Ref<VmProtectionState>& state,
                                    uint32_t& slot, bool& changed) {
   static const char* const kTag = "[ClusterDatastore::StartProtect]";
   if (change.cfgPath.size() > kProtectedListMaxPathLength) {
      LogAt(kLogError, "%1 cfgpath too long (%2 > %3)", kTag, change.cfgPath.size(),
            kProtectedListMaxPathLength);
      return false;
   }
   Pelion::Ref<VmProtectionState> recorded;
   {
      QorLocker hold(*datastoreLock);
      const auto found = _protectedListInfo->pathMap.find(change.cfgPath);
      if (found != _protectedListInfo->pathMap.end()) {
         slot = found->second;
         recorded = _protectedListInfo->slots[slot];
      }
   }
   Optional<int64_t> mem, cpu, overhead, flash;
   changed = false;
   if (recorded) {
      if ((change.flags & Change::kVerify) != 0) {
         // Filled from the record first, since VerifyProtectedVmState leaves them alone when
         // nothing differs, and a record marked as not protected is still rewritten with them.
         mem = recorded->memReservation;
         cpu = recorded->cpuReservation;
         overhead = recorded->staticMemOverhead;
         flash = recorded->GlintCacheReservation;
         changed = VerifyProtectedVmState(change.cfgPath, *recorded, mem, cpu, overhead, flash);
         LogAt(kLogVerbose, "%1 Verified vm %2 changed %3", kTag, change.cfgPath, changed);
      } else {
         changed = MergeTriState(recorded->memReservation, change.memReservation, mem);
         // The merge stands before "|| changed" so that it always runs: it also fills cpu, and
         // with the operands swapped an earlier change would skip it and leave cpu unset. The
         // merges below keep the same order.
         changed = MergeTriState(recorded->cpuReservation, change.cpuReservation, cpu) || changed;
         // An unset overhead in a change clears the recorded one.
         changed = MergeTriState(recorded->staticMemOverhead,
                                 OptionalToTriState(change.staticMemOverhead), overhead) ||
                   changed;
         changed =
             MergeOptional(recorded->GlintCacheReservation, change.GlintCacheReservation, flash) ||
             changed;
      }
      // Nothing differs and the VM counts as protected, so the recorded state stays, with its old
      // version. An unchanged record marked as not protected falls through and is written again.
      if (!changed && recorded->isProtected) {
         slot = kNoSlot;
         state = recorded;
         return true;
      }
      if (!changed) {
         LogAt(kLogVerbose, "%1 vm %2 to be protected marked as !isProtected", kTag,
               change.cfgPath);
      }
   } else {
      InventoryVmSettings vm;
      // A VM without a record starts from the inventory's values, not from those in the change.
      if (owner.GetInventoryVm(change.cfgPath, vm)) {
         mem = vm.memReservation;
         cpu = vm.cpuReservation;
         overhead = vm.staticMemOverhead;
         flash = vm.GlintCacheReservation;
      } else {
         LogAt(
             kLogWarning,
             "%1 vm %2 isn't in inventory - protecting with unset reservation and overhead values",
             kTag, change.cfgPath);
      }
   }
   // A new object rather than an edit of the recorded one, so the table keeps the old values of a
   // recorded VM until the new ones are on disk.
   state = new VmProtectionState(change.version, mem, cpu, overhead, flash);
   if (!recorded) {
      // Taken at once, so that the next new VM of the batch gets another slot.
      QorLocker hold(*datastoreLock);
      slot = AllocateSlot(*_protectedListInfo, change.cfgPath);
      // An index equal to the size means that no slot was free, so the table grows by one.
      // UpdateOnDiskVersion notices the growth and rewrites the header's count.
      if (slot == _protectedListInfo->slots.size()) {
         _protectedListInfo->slots.emplace_back();
      }
      _protectedListInfo->slots[slot] = state;
   }
   return true;
}

// Gives the VM's own slot if it has one, else the first empty one, else the index just past the
// end. With slots A, empty, C a new VM gets 1; with A, B it gets 2. Nothing is reserved here, so
// the caller must fill the slot under the same lock.
uint32_t ClusterDatastore::AllocateSlot(const ProtectedListInfo& image,
                                        const std::string& cfgPath) {
   const auto recorded = image.pathMap.find(cfgPath);
   if (recorded != image.pathMap.end()) {
      return recorded->second;
   }
   for (uint32_t slot = 0; slot < image.slots.size(); ++slot) {
      if (!image.slots[slot]) {
         return slot;
      }
   }
   return static_cast<uint32_t>(image.slots.size());
}

// Makes the written state the current one and removes the pending change. The caller holds
// datastoreLock.
void ClusterDatastore::FinishProtect(const Pelion::Ref<Change>& change,
                                     const Pelion::Ref<VmProtectionState>& state, uint32_t slot,
                                     bool changed) {
   ProtectedListInfo* image = _protectedListInfo.Get();
   // The list may have been given up during the batch; the pending change is still settled below.
   if (image != nullptr && slot != kNoSlot) {
      image->slots[slot] = state;
      image->pathMap[change->cfgPath] = slot;
      // changed is true only when a recorded VM got new values. A newly protected VM arrives with
      // false and is noted as a change of protection.
      if (image->trackingProtectionChanges && !changed) {
         image->protectedChangeSet.insert(change->cfgPath);
         image->unprotectedChangeSet.erase(change->cfgPath);
      }
   }
   const auto pending = protectUpdateMap.find(change->cfgPath);
   if (pending != protectUpdateMap.end()) {
      // A different reference means that a newer change was queued during the write. It stays for
      // the next batch.
      if (pending->second == change) {
         protectUpdateMap.erase(pending);
      } else {
         LogAt(kLogVerbose, "%1 vm protection was updated for %2",
               "[ClusterDatastore::FinishProtect]", change->cfgPath);
      }
   }
}

// Runs after the cleared slot is synced, with datastoreLock held by the caller.
void ClusterDatastore::FinishUnprotect(const Pelion::Ref<Change>& change, uint32_t slot) {
   ProtectedListInfo* image = _protectedListInfo.Get();
   if (image != nullptr && slot != kNoSlot) {
      image->pathMap.erase(change->cfgPath);
      // Emptying the slot makes it available to AllocateSlot. The table doesn't shrink, so the
      // other indexes in pathMap stay valid.
      image->slots[slot] = nullptr;
      if (image->trackingProtectionChanges) {
         image->unprotectedChangeSet.insert(change->cfgPath);
         image->protectedChangeSet.erase(change->cfgPath);
      }
   }
   const auto pending = protectUpdateMap.find(change->cfgPath);
   // As in FinishProtect, only the change that was carried out is removed; a protect queued
   // meanwhile stays pending.
   if (pending != protectUpdateMap.end() && pending->second == change) {
      protectUpdateMap.erase(pending);
   }
}

} // namespace Csi::Cluster
