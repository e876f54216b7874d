// The datastore record's Kessa records: the VM metadata entries read into the image, the
// pending changes written as entries, the entries of other clusters removed, and the host
// states that call for a rescan. The host agent is called without the datastore lock, so a
// hung host agent holds up only the work item calling it.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/fault/Timedout.h"
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "ostra/MethodFault.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/KessaMetadataAccess.h"

#include <map>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Tovan::Vm::MetadataManager;

const char* const kReadKessaTag = "[ClusterDatastore::ReadProtectedListFromKessa]";
const char* const kWriteKessaTag = "[ClusterDatastore::WriteProtectedListToKessa]";
const char* const kCleanupKessaTag = "[ClusterDatastore::CleanupKessaDomainEntries]";
const char* const kRescanKessaTag = "[ClusterManagerImpl:RescanKessa]";
constexpr uint64_t kKessaUsPerSecond = 1000000;

std::string KessaFaultName(const Ostra::MethodFault& fault) {
   return fault.GetType()->GetName();
}

// Keeps an absent value apart from an empty one in the log.
std::string KessaValueText(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? *value : std::string("<unset>");
}

// Builds one operation for UpdateMetadata. A null value leaves the metadata's value unset, as the
// cleanup does when it removes entries by identifier alone.
Pelion::Ref<MetadataManager::VmMetadataInput>
KessaInput(const char* operation, const std::string& vmIdentifier, const std::string* value) {
   Pelion::Ref<MetadataManager::VmMetadata> metadata = new MetadataManager::VmMetadata();
   metadata->SetVmIdentifier(vmIdentifier);
   if (value != nullptr) {
      metadata->SetValue(*value);
   }
   Pelion::Ref<MetadataManager::VmMetadataInput> input = new MetadataManager::VmMetadataInput();
   input->SetOperation(operation);
   input->SetMetadata(metadata.Get());
   return input;
}

} // namespace

// Fills the caller's image from the metadata entries. error becomes 1 when the datastore or its
// entries cannot be reached at all; a single faulted or unreadable entry is logged and skipped
// with error still 0. The image must be private to the caller, since it is filled without
// datastoreLock.
void ClusterDatastore::ReadProtectedListFromKessa(ProtectedListInfo& image, int& error) {
   error = 0;
   KessaMetadataAccess* access = GetKessaMetadataAccess();
   std::string datastoreId;
   if (access == nullptr || !access->FindDatastore(path, datastoreId)) {
      LogAt(kLogError, "%1 Unable to find %2 in the inventory", kReadKessaTag, path);
      error = 1;
      return;
   }
   KessaMetadataAccess::Results entries;
   try {
      access->RetrieveAllMetadata(datastoreId, entries);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Error Reading the protection list from local datastore: %2",
            kReadKessaTag, e.what());
      error = 1;
      return;
   }
   const std::string faultDomainId = owner.GetFaultDomainId();
   bool mismatch = false;
   int64_t lowest = 0;
   for (const auto& entry : entries) {
      if (!entry) {
         continue;
      }
      std::string cfgPath;
      try {
         cfgPath = access->ResolveDsPath(entry->GetVmIdentifier());
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1 Exception parsing returned vmID %2: %3, ignoring", kReadKessaTag,
               entry->GetVmIdentifier(), e.what());
         continue;
      }
      if (cfgPath.empty()) {
         LogAt(kLogError, "%1 Error parsing returned vmID: %2, ignoring", kReadKessaTag,
               entry->GetVmIdentifier());
         continue;
      }
      if (entry->GetFault() != nullptr) {
         LogAt(kLogError, "%1 error reading protection info for %2: %3, ignoring", kReadKessaTag,
               cfgPath, KessaFaultName(*entry->GetFault()));
         continue;
      }
      Pelion::Ref<KessaVmProtectionRec> record(new KessaVmProtectionRec());
      if (!record->FromString(entry->GetValue().IsSet() ? *entry->GetValue() : std::string())) {
         LogAt(kLogError, "%1 error parsing protection info for %2: %3", kReadKessaTag, cfgPath,
               KessaValueText(entry->GetValue()));
         continue;
      }
      if (record->faultDomainId != faultDomainId) {
         LogAt(kLogError, "%1 Fault domain ID mismatch: %2: %3", kReadKessaTag,
               record->faultDomainId, faultDomainId);
         // Entries of another fault domain stay out of the image and are removed later by queued
         // work, not while this list is being read.
         mismatch = true;
         continue;
      }
      Pelion::Ref<VmProtectionState> state(
          new VmProtectionState(record->version, record->memReservation, record->cpuReservation,
                                record->staticMemOverhead, record->GlintCacheReservation));
      // A slot equal to the current size means the list must grow: with three slots, 3 is appended
      // first so that the assignment below stays in range.
      const uint32_t slot = AllocateSlot(image, cfgPath);
      if (slot == image.slots.size()) {
         image.slots.emplace_back();
      }
      image.slots[slot] = state;
      image.pathMap[cfgPath] = slot;
      // The VM moves to the protected set and leaves the unprotected one, so that a change cannot
      // stand in both.
      if (image.trackingProtectionChanges) {
         image.protectedChangeSet.insert(cfgPath);
         image.unprotectedChangeSet.erase(cfgPath);
      }
      // Entries are written one by one and can carry different versions. The list as a whole
      // counts as no newer than its oldest entry: versions 5, 3 and 8 give 3. Here 0 means that no
      // entry has been taken yet.
      if (lowest == 0 || record->version < lowest) {
         lowest = record->version;
      }
      LogAt(kLogVerbose, "%1 Read protection info for %2", kReadKessaTag, cfgPath);
   }
   image.onDiskVersion = lowest;
   {
      // Taken afresh because I/O may have started or finished during the unlocked read, and this
      // image may replace the current one.
      QorLocker hold(*datastoreLock);
      if (_protectedListInfo) {
         image.ioCount = _protectedListInfo->ioCount;
      }
   }
   if (mismatch) {
      Pelion::Ref<ClusterDatastore> self(this);
      owner.QueueIoWork(false, "CleanupKessaDomainEntries " + path,
                        [self] { self->CleanupKessaDomainEntries(); });
   }
}

// Runs a rescan as queued work and closes its I/O with FinishIO unless the rescan went on into
// ProcessPendingProtectionChanges. The plain return value could not tell: a rescan during an
// acquire returns true without dispatching.
void ClusterDatastore::RescanKessaWork() {
   bool dispatched = false;
   RescanKessa(dispatched);
   if (!dispatched) {
      QorLocker hold(*datastoreLock);
      FinishIO();
   }
}

bool ClusterDatastore::RescanKessa() {
   bool dispatched = false;
   return RescanKessa(dispatched);
}

// Reads into a copy of the current list and swaps it in under datastoreLock, so other threads see
// either the old list or the finished new one. A failed read returns false and leaves both the
// current list and rescanNeeded as they were, so the rescan is still due.
bool ClusterDatastore::RescanKessa(bool& dispatched) {
   dispatched = false;
   Pelion::Ref<ProtectedListInfo> image(new ProtectedListInfo("", nullptr));
   {
      QorLocker hold(*datastoreLock);
      if (_protectedListInfo) {
         const ProtectedListInfo& current = *_protectedListInfo;
         // The read below puts new state objects into the copied slots; it does not alter the
         // states that the current list refers to.
         image->slots = current.slots;
         image->pathMap = current.pathMap;
         image->protectedChangeSet = current.protectedChangeSet;
         image->unprotectedChangeSet = current.unprotectedChangeSet;
         image->protectRequestedVms = current.protectRequestedVms;
         image->unprotectRequestedVms = current.unprotectRequestedVms;
         image->trackingProtectionChanges = current.trackingProtectionChanges;
         image->listGeneration = current.listGeneration;
         image->onDiskVersion = current.onDiskVersion;
         image->ioCount = current.ioCount;
         image->remoteIOCount = current.remoteIOCount;
         image->verified = current.verified;
      } else {
         // Entries written by the cluster need no check against a file.
         image->verified = true;
      }
   }
   LogAt(kLogVerbose, "%1 Reading Protection list for %2", kRescanKessaTag, path);
   int error = 1;
   try {
      ReadProtectedListFromKessa(*image, error);
   } catch (const std::exception& e) {
      LogAt(kLogError,
            "%1 failed to read protection list: %2 will retry on next pass through "
            "CheckDatastore()",
            kRescanKessaTag, e.what());
      // Needed because ReadProtectedListFromKessa sets error to 0 on entry. Without this, an
      // exception thrown midway would leave 0 and a half-read list would be swapped in.
      error = 1;
   }
   LogAt(kLogVerbose, "%1 Protection list read complete for %2", kRescanKessaTag, path);
   {
      QorLocker hold(*datastoreLock);
      if (error != 0) {
         return false;
      }
      _protectedListInfo = image;
      rescanNeeded = false;
      // During an acquire the new list is settled by ReconcileProtectListOnAcquire, and dispatched
      // stays false so that RescanKessaWork closes the I/O itself.
      if (acquiring.IsUnderWay()) {
         ReconcileProtectListOnAcquire();
         return true;
      }
      if (brlProtectList) {
         ReconcileBRLProtectList(*brlProtectList);
      } else if (image->trackingProtectionChanges) {
         image->protectRequestedVms = image->protectedChangeSet;
      }
   }
   dispatched = true;
   // Called after the block has released datastoreLock, because writing changes reaches the host
   // agent.
   ProcessPendingProtectionChanges();
   return true;
}

// Tells whether a VM's metadata was refused with a fault other than a timeout. Such a VM is left
// out of batches until Handle clears the set on a host or accessibility change; no timer frees it.
// Call it with datastoreLock held.
bool ClusterDatastore::IsKessaMetadataInaccessible(const std::string& cfgPath) {
   return metadataRetryVms.count(cfgPath) != 0;
}

// Works in three steps: turn the changes into inputs, send them in one UpdateMetadata call without
// the lock, then finish or mark each change by the answer for its path. A change is finished only
// when its entry is written or gone, or when it has no slot and so nothing to write.
void ClusterDatastore::WriteProtectedListToKessa(
    const std::vector<Pelion::Ref<VmProtectionChange>>& changes) {
   struct Completion {
      Pelion::Ref<VmProtectionChange> change;
      Pelion::Ref<VmProtectionState> state;
      uint32_t slot = kNoSlot;
      bool changed = false;
      // A slot this batch took for a VM not recorded before.
      bool newSlot = false;
   };
   KessaMetadataAccess* access = GetKessaMetadataAccess();
   const ClusterDatastoreSettings settings = owner.GetDatastoreSettings();
   const std::string faultDomainId = owner.GetFaultDomainId();
   bool retriesAllowed = false;
   {
      QorLocker hold(*datastoreLock);
      // Decided once for the batch. With the retry time at 1000 s and a delay of 60 s, a batch at
      // 990 s leaves out changes marked for retry, while one answered at 1005 s includes them and
      // moves the retry time to 1065 s.
      retriesAllowed = Pelion::System::GetMonotonicTime() >= metadataRetryTime;
   }
   KessaMetadataAccess::Inputs inputs;
   std::map<std::string, Completion> completions;
   for (const Pelion::Ref<VmProtectionChange>& change : changes) {
      const bool protect = (change->flags & VmProtectionChange::kProtect) != 0;
      bool known = false;
      {
         QorLocker hold(*datastoreLock);
         if (IsKessaMetadataInaccessible(change->cfgPath) ||
             (!retriesAllowed && (change->flags & VmProtectionChange::kKessaRetry) != 0)) {
            continue;
         }
         // Looked up before StartProtect hands out a slot, so that newSlot can tell a VM recorded
         // earlier from one this batch adds.
         known = _protectedListInfo && _protectedListInfo->pathMap.count(change->cfgPath) != 0;
      }
      Completion done;
      done.change = change;
      bool refused = false;
      if (protect) {
         refused = !StartProtect(*change, done.state, done.slot, done.changed);
         if (refused) {
            LogAt(kLogError, "%1 Failed to protect VM %2", kWriteKessaTag, change->cfgPath);
            done.slot = kNoSlot;
         }
         done.newSlot = !refused && !known && done.slot != kNoSlot;
      } else {
         StartUnprotect(*change, done.slot);
      }
      QorLocker hold(*datastoreLock);
      // Without a slot there is no entry to write, so the change is finished here and stays out of
      // the batch.
      if (done.slot == kNoSlot) {
         if (protect) {
            FinishProtect(change, done.state, kNoSlot, done.changed);
         } else {
            FinishUnprotect(change, kNoSlot);
         }
         continue;
      }
      if (IsKessaMetadataInaccessible(change->cfgPath)) {
         continue;
      }
      Pelion::Ref<KessaVmProtectionRec> record(new KessaVmProtectionRec());
      record->faultDomainId = faultDomainId;
      // A protected VM's entry is built from the state StartProtect returned, a removed one's from
      // the change itself. A reservation unset in the change keeps the new record's default.
      if (protect) {
         record->version = done.state->version;
         record->memReservation = done.state->memReservation;
         record->cpuReservation = done.state->cpuReservation;
         record->staticMemOverhead = done.state->staticMemOverhead;
         record->GlintCacheReservation = done.state->GlintCacheReservation;
      } else {
         record->version = change->version;
         if (change->memReservation.IsSet()) {
            record->memReservation = change->memReservation.ToOptional();
         }
         if (change->cpuReservation.IsSet()) {
            record->cpuReservation = change->cpuReservation.ToOptional();
         }
         record->staticMemOverhead = change->staticMemOverhead;
         record->GlintCacheReservation = change->GlintCacheReservation;
      }
      const std::string text = record->ToString();
      inputs.push_back(KessaInput(protect ? "Update" : "Remove", "[]" + change->cfgPath, &text));
      // Answers are matched by path, not by position, so the results may come back in another
      // order or with entries left out.
      completions[change->cfgPath] = done;
   }
   if (inputs.empty()) {
      return;
   }
   KessaMetadataAccess::Results results;
   try {
      // A missing store takes the same way out as a failed call: it is logged and the changes stay
      // unfinished for the next iteration.
      if (access == nullptr) {
         throw Pelion::Exception("no VM metadata store");
      }
      access->UpdateMetadata(inputs, results);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Error invoking UpdateMetadata in kovd: %2, will retry next iteration",
            kWriteKessaTag, e.what());
      return;
   }
   // Identifiers are resolved before datastoreLock is taken, so that no call on the metadata store
   // runs under it.
   std::vector<std::pair<std::string, Pelion::Ref<MetadataManager::VmMetadataResult>>> answered;
   for (const auto& result : results) {
      if (!result) {
         continue;
      }
      std::string cfgPath;
      try {
         cfgPath = access->ResolveDsPath(result->GetVmIdentifier());
      } catch (const Pelion::Exception&) {
         // Skipped like an identifier that names no datastore.
      }
      if (!cfgPath.empty()) {
         answered.emplace_back(cfgPath, result);
      }
   }
   // Used just for the log text, where whole seconds will do: 90500000 us is shown as 90.
   const uint64_t delaySeconds = settings.kessaMetadataRetryDelayUs / kKessaUsPerSecond;
   QorLocker hold(*datastoreLock);
   // A batch that left the retries out must not push their time back, or frequent batches could
   // put them off for good.
   if (retriesAllowed) {
      metadataRetryTime = Pelion::System::GetMonotonicTime() + settings.kessaMetadataRetryDelayUs;
   }
   for (const auto& [cfgPath, result] : answered) {
      const auto found = completions.find(cfgPath);
      if (found == completions.end()) {
         continue;
      }
      const Completion& done = found->second;
      const bool protect = (done.change->flags & VmProtectionChange::kProtect) != 0;
      const Ostra::MethodFault* fault = result->GetFault();
      // NotFound while removing counts as success, since the entry is gone, which is what the
      // removal was to bring about. For a protected VM it remains a failure.
      if (fault == nullptr ||
          (!protect && dynamic_cast<const Tovan::Fault::NotFound*>(fault) != nullptr)) {
         if (protect) {
            FinishProtect(done.change, done.state, done.slot, done.changed);
         } else {
            FinishUnprotect(done.change, done.slot);
         }
         continue;
      }
      const char* doing = protect ? "updating" : "removing";
      // The lock was free during the call, so the pending change may have been dropped or replaced
      // since. The flags go on the entry pending now, not on the one that was sent.
      const auto pending = protectUpdateMap.find(cfgPath);
      if (pending == protectUpdateMap.end()) {
         LogAt(kLogError, "%1 Should have found a matching entry for %2 - wait for new entry",
               kWriteKessaTag, cfgPath);
      } else if (dynamic_cast<const Tovan::Fault::Timedout*>(fault) != nullptr) {
         // After a timeout the change becomes due again by time, once metadataRetryTime has
         // passed.
         pending->second->flags |= VmProtectionChange::kKessaRetry;
         LogAt(kLogWarning,
               "%1 Retry condition (%2) when %3 metadata for %4 - will retry in approx %5 sec",
               kWriteKessaTag, KessaFaultName(*fault), doing, cfgPath, delaySeconds);
      } else {
         // Other faults are not cured by waiting. The VM is blocked through metadataRetryVms
         // instead, and without the retry flag its change is not also held back by the retry time
         // once Handle lifts the block.
         pending->second->flags &= ~VmProtectionChange::kKessaRetry;
         LogAt(kLogWarning,
               "%1 Metadata inaccessible when %2 metadata for %3: %4 - will retry when cluster "
               "membership changes",
               kWriteKessaTag, doing, cfgPath, KessaFaultName(*fault));
         metadataRetryVms.insert(cfgPath);
      }
      // The VM stays unrecorded.
      if (done.newSlot && _protectedListInfo && done.slot < _protectedListInfo->slots.size() &&
          _protectedListInfo->slots[done.slot] == done.state) {
         // The slot is emptied just when it still holds the state of this batch. A rescan may have
         // swapped in another list meanwhile, where the same number can be out of range or belong
         // to another VM.
         _protectedListInfo->slots[done.slot] = nullptr;
      }
   }
}

// Reads the entries again and removes those that name another fault domain. It keeps no state of
// its own: if anything fails, the next read of the list meets the same entries and queues this
// work again.
void ClusterDatastore::CleanupKessaDomainEntries() {
   LogAt(kLogInfo, "%1 Cleaning up previous domain info from Kessa HA metadata %2 ",
         kCleanupKessaTag, path);
   KessaMetadataAccess* access = GetKessaMetadataAccess();
   std::string datastoreId;
   if (access == nullptr || !access->FindDatastore(path, datastoreId)) {
      LogAt(kLogError, "%1 Unable to find %2 in the inventory", kCleanupKessaTag, path);
      return;
   }
   KessaMetadataAccess::Results entries;
   try {
      access->RetrieveAllMetadata(datastoreId, entries);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Error Reading the HA Metadata from Kessa datastore: %2",
            kCleanupKessaTag, e.what());
      return;
   }
   const std::string faultDomainId = owner.GetFaultDomainId();
   KessaMetadataAccess::Inputs inputs;
   for (const auto& entry : entries) {
      if (!entry) {
         continue;
      }
      Pelion::Ref<KessaVmProtectionRec> record(new KessaVmProtectionRec());
      if (!record->FromString(entry->GetValue().IsSet() ? *entry->GetValue() : std::string())) {
         LogAt(kLogError, "%1 error parsing protection info for %2: %3", kCleanupKessaTag,
               entry->GetVmIdentifier(), KessaValueText(entry->GetValue()));
         // An entry that cannot be parsed does not show whose it is, so it is left in place.
         continue;
      }
      if (record->faultDomainId != faultDomainId) {
         // The identifier goes back just as it was received, so no path needs to be resolved for
         // an entry that is to be dropped.
         inputs.push_back(KessaInput("Remove", entry->GetVmIdentifier(), nullptr));
      }
   }
   if (inputs.empty()) {
      return;
   }
   KessaMetadataAccess::Results results;
   try {
      access->UpdateMetadata(inputs, results);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose, "%1 Error invoking UpdateMetadata in kovd: %2, will retry after next read",
            kCleanupKessaTag, e.what());
   }
}

// Notes which host changes can alter the metadata or its accessibility. It just sets rescanNeeded
// and frees blocked VMs; the reading is left to RescanKessa, so no host agent call happens under
// the lock. Returns true in every case.
bool ClusterDatastore::Handle(const std::vector<HostStateChangeItem>& changes) {
   using State = ClusterSlave::SlaveState;
   QorLocker hold(*datastoreLock);
   for (const HostStateChangeItem& change : changes) {
      if (change.removed) {
         rescanNeeded = true;
         kessaHostStates.erase(change.hostId);
         continue;
      }
      // Handled before the test for a state, because an item can report changed accessibility
      // without one.
      if (change.kessaAccessibilityChanged) {
         rescanNeeded = true;
         metadataRetryVms.clear();
      }
      if (!change.state.IsSet()) {
         continue;
      }
      const State next = *change.state;
      const auto known = kessaHostStates.find(change.hostId);
      // A host not seen before calls for a rescan whatever its state, and may make refused
      // metadata reachable, so blocked VMs are tried again.
      if (known == kessaHostStates.end()) {
         kessaHostStates.emplace(change.hostId, next);
         rescanNeeded = true;
         metadataRetryVms.clear();
         continue;
      }
      const State previous = known->second;
      if (previous == next) {
         continue;
      }
      known->second = next;
      const bool wasGone =
          previous == State::Dead || previous == State::Partitioned || previous == State::Isolated;
      const bool wasUp = previous == State::Live || previous == State::KELUnreachable;
      const bool cutOff = next == State::Partitioned || next == State::Isolated;
      // Live to Partitioned asks for a rescan but keeps blocked VMs blocked; Dead to Live asks for
      // one and frees them. Live to KELUnreachable and Partitioned to Isolated do neither, as the
      // host stays on the same side of the cut.
      if ((wasGone && next == State::KELUnreachable) || (wasUp && cutOff)) {
         rescanNeeded = true;
      } else if (next == State::Live || next == State::Dead) {
         rescanNeeded = true;
         if (next == State::Live) {
            metadataRetryVms.clear();
         }
      }
   }
   return true;
}

// Reads the flag without clearing it; a successful RescanKessa clears it when the new list is in
// place.
bool ClusterDatastore::IsRescanNeeded() {
   QorLocker hold(*datastoreLock);
   return rescanNeeded;
}

} // namespace Csi::Cluster
