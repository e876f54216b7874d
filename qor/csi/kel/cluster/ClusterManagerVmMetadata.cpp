// The VM metadata: full and partial updates from the management server, the copy a peer
// sends, and the per-datastore protect lists made from its protection list.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmProtectionList.h"
#include "ostra/FaultThrow.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ScopeExitGuard.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <unordered_map>
#include <unordered_set>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;

namespace {

// Takes in a new version of the VM metadata, stores it, and passes its consequences on. An update
// from the management server is first merged into or copied to a complete object, then persisted
// without its protection list, and only then given to the inventory and split into one protect
// list per datastore. A peer's copy is already a compressed record, is stored as it came, and
// leaves the protect lists alone. Lists for datastores not known yet wait in _protectedVmMap until
// AddDatastoreRecord claims them; clusterLock guards that map, the datastores and the current
// metadata.
constexpr const char* kMetadataApiVersion = "csi.version.version1";
constexpr const char* kIndexedArrayTag = "[ClusterManagerImpl::UpdateIndexedArray]";

std::string ValueText(const Csi::DictionaryEntry& entry) {
   return entry.GetName();
}

// Writes the mask as two hex digits per byte, high half first, so a byte of 0xA3 becomes "a3". The
// loop variable is unsigned because a signed char could be negative and index outside kHex.
std::string ValueText(const Csi::VmCompatibility& entry) {
   static const char kHex[] = "0123456789abcdef";
   std::string text;
   text.reserve(entry.GetCompatMask().size() * 2);
   for (unsigned char byte : entry.GetCompatMask()) {
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
   }
   return text;
}

// Linear in the three arrays: one map keyed by index, entries shared.
template <typename T>
void MergeIndexed(const Ostra::DataArray<T>* current, const Ostra::DataArray<T>* update,
                  const Ostra::DataArray<Csi::DictionaryEntry>* deleted,
                  Pelion::Ref<Ostra::DataArray<T>>& result) {
   // Asked once per merge, so that with trivia logging off no value text, such as the hex of a
   // mask, is built for the entries.
   const bool trivia = Ostra::LogEnabled(GetClusterLogger(), kLogTrivia);
   std::unordered_map<int32_t, Pelion::Ref<T>> byIndex(10);
   byIndex.max_load_factor(1.0f);
   // The order of the three passes decides the result: current, then deletions, then updates. With
   // current 1:a 2:b 3:c, deleted 2, and update 2:d 4:e, the result holds 1:a 2:d 3:c 4:e. An
   // index both deleted and updated keeps the updated value; were the deletions last, it would be
   // lost. Null arrays count as empty and null entries are skipped.
   for (uint32_t i = 0; current != nullptr && i < current->GetLength(); ++i) {
      if (T* entry = current->Get(i)) {
         byIndex[entry->GetIndex()] = entry;
      }
   }
   // Deletions are always dictionary entries, whatever T is, and only their index is used here.
   for (uint32_t i = 0; deleted != nullptr && i < deleted->GetLength(); ++i) {
      if (const Csi::DictionaryEntry* entry = deleted->Get(i)) {
         byIndex.erase(entry->GetIndex());
      }
   }
   for (uint32_t i = 0; update != nullptr && i < update->GetLength(); ++i) {
      T* entry = update->Get(i);
      if (entry == nullptr) {
         continue;
      }
      auto found = byIndex.find(entry->GetIndex());
      if (found != byIndex.end()) {
         if (trivia) {
            LogAt(kLogTrivia, "%1 Updating existing entry at %2 from '%3' to '%4'.",
                  kIndexedArrayTag, entry->GetIndex(), ValueText(*found->second),
                  ValueText(*entry));
         }
         found->second = entry;
      } else {
         if (trivia) {
            LogAt(kLogTrivia, "%1 Adding entry at %2 with value '%3'.", kIndexedArrayTag,
                  entry->GetIndex(), ValueText(*entry));
         }
         byIndex.emplace(entry->GetIndex(), entry);
      }
   }
   // A new array is made even when nothing changed, so the current one can still be read by
   // whoever holds it. The entries come out in the map's order, which is unspecified; readers must
   // go by index, not by position.
   result = new Ostra::DataArray<T>();
   auto& elements = result->GetElements();
   elements.reserve(byIndex.size());
   for (auto& entry : byIndex) {
      elements.emplace_back(entry.second.Get());
   }
   LogAt(kLogVerbose, "%1 Updated array of %2 now has size %3.", kIndexedArrayTag,
         Ostra::GetType<T>()->GetName(), elements.size());
}

// An absent dictionary, matrix or protection list reads as empty.
const Csi::HostVmDictionary& DictionaryOf(const Csi::VirtualMachineMetadata& metadata) {
   // One object shared by all callers for the life of the process, which is why it is handed out
   // const. Otherwise the reference points into the metadata, which must outlive its use.
   static const Pelion::Ref<Csi::HostVmDictionary> empty = new Csi::HostVmDictionary();
   return metadata.GetDictionary() != nullptr ? *metadata.GetDictionary() : *empty;
}

const Csi::VmCompatMatrix& MatrixOf(const Csi::VirtualMachineMetadata& metadata) {
   static const Pelion::Ref<Csi::VmCompatMatrix> empty = new Csi::VmCompatMatrix();
   return metadata.GetCompatMatrix() != nullptr ? *metadata.GetCompatMatrix() : *empty;
}

} // namespace

void ClusterManagerImpl::UpdateIndexedArray(
    const Ostra::DataArray<Csi::DictionaryEntry>* current,
    const Ostra::DataArray<Csi::DictionaryEntry>* update,
    const Ostra::DataArray<Csi::DictionaryEntry>* deleted,
    Pelion::Ref<Ostra::DataArray<Csi::DictionaryEntry>>& result) {
   MergeIndexed(current, update, deleted, result);
}

// The rows are keyed by VM index, so the same list of deleted VMs that trims the dictionary also
// removes their compatibility entries.
void ClusterManagerImpl::UpdateIndexedArray(
    const Ostra::DataArray<Csi::VmCompatibility>* current,
    const Ostra::DataArray<Csi::VmCompatibility>* update,
    const Ostra::DataArray<Csi::DictionaryEntry>* deleted,
    Pelion::Ref<Ostra::DataArray<Csi::VmCompatibility>>& result) {
   MergeIndexed(current, update, deleted, result);
}

// Makes a separate top-level object, so that SetVmMetadata can take the protection list off it for
// a while without touching the caller's. The fields are copied one by one: a field added to the
// type has to be added here too, or a full update would drop it.
void ClusterManagerImpl::CopyVmMetadata(const Csi::VirtualMachineMetadata& metadata,
                                        Pelion::Ref<Csi::VirtualMachineMetadata>& result) {
   result = new Csi::VirtualMachineMetadata();
   result->SetFaultDomainId(metadata.GetFaultDomainId());
   result->SetVersion(metadata.GetVersion());
   result->SetDictionary(metadata.GetDictionary());
   result->SetCompatMatrix(metadata.GetCompatMatrix());
   result->SetProtectionList(metadata.GetProtectionList());
}

// Builds the complete metadata that results from a partial update, leaving both inputs as they
// are. SetVmMetadata calls it with clusterLock held, since current is the shared vmMetadata.
void ClusterManagerImpl::ApplyVmMetadataUpdate(const Csi::VirtualMachineMetadata& current,
                                               const Csi::VirtualMachineMetadataUpdate& update,
                                               Pelion::Ref<Csi::VirtualMachineMetadata>& result) {
   // Version 0 means there is no base to apply a difference to; merging into it would pass off a
   // fragment as the whole.
   if (current.GetVersion() == 0) {
      Ostra::ThrowInvalidArgument("The first update of the VM metadata must be a full update.");
   }
   const Csi::HostVmDictionary& currentDictionary = DictionaryOf(current);
   const Csi::HostVmDictionary& updateDictionary = DictionaryOf(update);
   Pelion::Ref<Csi::HostVmDictionary> dictionary = new Csi::HostVmDictionary();
   Pelion::Ref<Ostra::DataArray<Csi::DictionaryEntry>> hosts;
   UpdateIndexedArray(currentDictionary.GetHosts(), updateDictionary.GetHosts(),
                      update.GetDeletedHosts(), hosts);
   dictionary->SetHosts(hosts.Get());
   Pelion::Ref<Ostra::DataArray<Csi::DictionaryEntry>> vms;
   UpdateIndexedArray(currentDictionary.GetVms(), updateDictionary.GetVms(), update.GetDeletedVms(),
                      vms);
   dictionary->SetVms(vms.Get());

   const Csi::VmCompatMatrix& currentMatrix = MatrixOf(current);
   const Csi::VmCompatMatrix& updateMatrix = MatrixOf(update);
   Pelion::Ref<Csi::VmCompatMatrix> matrix = new Csi::VmCompatMatrix();
   Pelion::Ref<Ostra::DataArray<Csi::VmCompatibility>> restart;
   // A deleted VM has to leave both compatibility arrays as well as the dictionary, otherwise rows
   // would remain for an index that no longer has a name.
   UpdateIndexedArray(currentMatrix.GetRestartCompat(), updateMatrix.GetRestartCompat(),
                      update.GetDeletedVms(), restart);
   matrix->SetRestartCompat(restart.Get());
   Pelion::Ref<Ostra::DataArray<Csi::VmCompatibility>> lumo;
   UpdateIndexedArray(currentMatrix.GetLumoCompat(), updateMatrix.GetLumoCompat(),
                      update.GetDeletedVms(), lumo);
   matrix->SetLumoCompat(lumo.Get());

   // The protection list is a bare list of VM indexes, merged as a set in the same order as above.
   // Current 1 2 3, deleted 2 and update 3 4 give 1 3 4: the repeated 3 is held once, and an index
   // both deleted and listed in the update stays protected. A missing list adds nothing.
   std::unordered_set<int32_t> protectedVms(10);
   if (const Csi::VmProtectionList* list = current.GetProtectionList()) {
      protectedVms.insert(list->GetVms()->GetElements().begin(),
                          list->GetVms()->GetElements().end());
   }
   const Ostra::DataArray<Csi::DictionaryEntry>* deleted = update.GetDeletedVms();
   for (uint32_t i = 0; i < deleted->GetLength(); ++i) {
      if (const Csi::DictionaryEntry* entry = deleted->Get(i)) {
         protectedVms.erase(entry->GetIndex());
      }
   }
   if (const Csi::VmProtectionList* list = update.GetProtectionList()) {
      protectedVms.insert(list->GetVms()->GetElements().begin(),
                          list->GetVms()->GetElements().end());
   }
   Pelion::Ref<Csi::VmProtectionList> protection = new Csi::VmProtectionList();
   protection->GetVms()->GetElements().assign(protectedVms.begin(), protectedVms.end());

   result = new Csi::VirtualMachineMetadata();
   // The fault domain and the version are the update's own. The caller persists the result under
   // this version.
   result->SetFaultDomainId(update.GetFaultDomainId());
   result->SetVersion(update.GetVersion());
   result->SetDictionary(dictionary.Get());
   result->SetCompatMatrix(matrix.Get());
   result->SetProtectionList(protection.Get());
}

// Nothing reaches the inventory or the datastores unless the new metadata was accepted and
// persisted first. Failures are thrown to the caller, except for a stale version, which is logged
// and ends the call normally.
void ClusterManagerImpl::SetVmMetadata(const Pelion::Ref<Csi::VirtualMachineMetadata>& metadata) {
   static const char* const kTag = "[ClusterManagerImpl::SetVmMetadata]";
   // The type of the object decides between the two paths: an update object holds only
   // differences, any other is taken as the full metadata. The pointer is borrowed and lives as
   // long as the caller's reference.
   const auto* update = dynamic_cast<const Csi::VirtualMachineMetadataUpdate*>(metadata.Get());
   LogAt(kLogVerbose, "%1 version: %2 isUpdate: %3", kTag, metadata->GetVersion(),
         update != nullptr);
   Pelion::Ref<Csi::VirtualMachineMetadata> result;
   {
      // Needed because the merge reads vmMetadata. Serialization and compression work on the
      // separate result and run without the lock.
      QorLocker hold(*clusterLock);
      if (update != nullptr) {
         ApplyVmMetadataUpdate(*vmMetadata, *update, result);
      } else {
         CopyVmMetadata(*metadata, result);
      }
   }
   try {
      std::string xml;
      {
         // The stored record, and so every copy a peer fetches, has no protection list.
         Pelion::Ref<Csi::VmProtectionList> detached = result->GetProtectionList();
         // The detached reference keeps the list alive while the object does not hold it.
         result->SetProtectionList(nullptr);
         // Puts the list back when the scope ends, also if the serialization throws. It must be
         // back before UpdatePersistentObject receives the object, since the protect lists below
         // are made from the list held in memory.
         Pelion::ScopeExitGuard reattach(
             [&result, &detached] { result->SetProtectionList(detached.Get()); });
         xml = QorOstra::SerializeToXml(result.Get(), kMetadataApiVersion, false);
      }
      Pelion::Ref<KELData> record;
      if (!Compress(xml, record)) {
         throw Pelion::InternalErrorException("the VM metadata could not be compressed");
      }
      bool stale = false;
      if (!UpdatePersistentObject("vmmetadata", ClusterPersistence::kVmMetadata, result.Get(),
                                  record, true, vmMetadata, vmMetadataData, &stale)) {
         LogAt(kLogError, "%1 persisting vm metadata failed", kTag);
         // The two refusals differ for the caller: a stale version needs no action and returns
         // quietly, any other is raised as an invalid argument.
         if (stale) {
            return;
         }
         throw Pelion::InvalidArgumentException("the VM metadata belongs to another cluster");
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 serialize failed with %2", kTag, e);
      throw;
   }

   Pelion::Ref<Csi::HostVmDictionary> dictionary;
   Pelion::Ref<Csi::VmProtectionList> protection;
   Pelion::Ref<Csi::VmCompatMatrix> matrix;
   {
      QorLocker hold(*clusterLock);
      // Read back from vmMetadata, not from result, so the steps below work with what is current
      // now. The references keep the three parts alive after the lock is released.
      dictionary = vmMetadata->GetDictionary();
      protection = vmMetadata->GetProtectionList();
      matrix = vmMetadata->GetCompatMatrix();
   }
   if (!dictionary) {
      dictionary = new Csi::HostVmDictionary();
   }
   // Built from the complete dictionary even for a partial update: the update's lists name VMs by
   // index, and such a VM may have got its name in an earlier version.
   Pelion::Ref<VmMetadataUtils::QuickDictionary> quick =
       new VmMetadataUtils::QuickDictionary(*dictionary);
   ClusterInventory* inventory = GetClusterInventory();
   if (update != nullptr) {
      if (inventory != nullptr) {
         // A partial update passes on only its differences together with what was deleted; the
         // full path below hands over the whole matrix instead. Without an inventory this step is
         // skipped, and the protect lists are still updated.
         inventory->UpdateVmCompatibilityPartial(update->GetCompatMatrix(), update->GetDeletedVms(),
                                                 update->GetDeletedHosts(), *quick);
      }
      UpdateVmProtectionList(update->GetProtectionList(), update->GetDeletedVms(), *quick,
                             metadata->GetVersion(), false);
   } else {
      if (inventory != nullptr) {
         inventory->UpdateVmCompatibility(matrix.Get(), *quick);
      }
      // A full update states what exists, not what went away, so its list of deletions is empty.
      Pelion::Ref<Ostra::DataArray<Csi::DictionaryEntry>> none =
          new Ostra::DataArray<Csi::DictionaryEntry>();
      UpdateVmProtectionList(protection.Get(), none.Get(), *quick, metadata->GetVersion(), true);
   }
}

// Takes the record as a peer sent it. A record that is uncompressed, damaged or of another type is
// logged and dropped; the caller is not told. The protect lists are not rebuilt, because the
// stored form has no protection list to build them from.
void ClusterManagerImpl::NewVmMetadata(uint32_t, uint64_t version, const uint8_t* bytes,
                                       uint32_t length, bool compressed,
                                       uint32_t uncompressedLength) {
   static const char* const kTag = "[ClusterManagerImpl::NewVmMetadata]";
   LogAt(kLogVerbose, "%1 version %2", kTag, version);
   if (!compressed) {
      LogAt(kLogError, "%1 Input vm metadata is expected to be compressed", kTag);
      return;
   }
   // This same record is handed to UpdatePersistentObject below, so the received bytes are stored
   // as they are and need no second compression.
   Pelion::Ref<KELData> record = new KELData(bytes, length, true, uncompressedLength);
   std::string xml;
   if (!Uncompress(*record, xml)) {
      LogAt(kLogError, "%1 Failed to uncompress vm metadata", kTag);
      return;
   }
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(xml, true);
      // The cast gives null for any other type, and the exception thrown for it ends in this
      // function's own handler.
      Pelion::Ref<Csi::VirtualMachineMetadata> metadata =
          dynamic_cast<Csi::VirtualMachineMetadata*>(any.Get());
      if (!metadata) {
         throw Pelion::TypeMismatchException("not VM metadata");
      }
      // A copy that is not accepted leaves the inventory as it was.
      if (!UpdatePersistentObject("vmmetadata", ClusterPersistence::kVmMetadata, metadata.Get(),
                                  record, false, vmMetadata, vmMetadataData)) {
         return;
      }
      Pelion::Ref<Csi::HostVmDictionary> dictionary;
      Pelion::Ref<Csi::VmCompatMatrix> matrix;
      {
         QorLocker hold(*clusterLock);
         dictionary = vmMetadata->GetDictionary();
         matrix = vmMetadata->GetCompatMatrix();
      }
      if (!dictionary) {
         dictionary = new Csi::HostVmDictionary();
      }
      if (ClusterInventory* inventory = GetClusterInventory()) {
         Pelion::Ref<VmMetadataUtils::QuickDictionary> quick =
             new VmMetadataUtils::QuickDictionary(*dictionary);
         inventory->UpdateVmCompatibility(matrix.Get(), *quick);
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Couldn't deserialize: %2", kTag, e);
   }
}

// Works in two steps: it first turns the indexes into a change set of path to protected or not,
// then splits that by datastore and hands out the pieces. A full update also clears whatever it
// does not mention; a partial one touches only the datastores it names.
void ClusterManagerImpl::UpdateVmProtectionList(
    const Csi::VmProtectionList* protectionList,
    const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
    const VmMetadataUtils::QuickDictionary& dictionary, int64_t version, bool fullUpdate) {
   static const char* const kTag = "[ClusterManagerImpl::UpdateVmProtectionList]";
   LogAt(kLogVerbose, "%1 version: %2 full update: %3", kTag, version, fullUpdate);
   ProtectionChangeSet changes;
   if (protectionList != nullptr) {
      for (int32_t index : protectionList->GetVms()->GetElements()) {
         auto found = dictionary.vmNames.find(index);
         changes[found != dictionary.vmNames.end() ? found->second : std::string()] = true;
      }
   }
   // Deleted entries carry their own names, as the merged dictionary no longer has them. They are
   // written after the protected ones, so a path found in both ends as unprotected.
   for (uint32_t i = 0; deletedVms != nullptr && i < deletedVms->GetLength(); ++i) {
      if (const Csi::DictionaryEntry* entry = deletedVms->Get(i)) {
         changes[entry->GetName()] = false;
      }
   }
   ProtectListMap lists(10);
   if (changes.empty()) {
      // With no changes, a partial update has nothing to say. A full update has: no VM is
      // protected, so it goes on with an empty map and the clean-up loops below reset every
      // datastore and empty _protectedVmMap.
      if (!fullUpdate) {
         LogAt(kLogVerbose,
               "%1 Empty protection changeset received during a partial update. Ignoring.", kTag);
         return;
      }
      LogAt(kLogVerbose,
            "%1 Empty protection changeset received during a full update. Setting the "
            "protection state for all vms to unprotected.",
            kTag);
   } else {
      CreatePerDatastoreProtectLists(changes, version, fullUpdate, lists);
   }

   // Held to the end, so that AddDatastoreRecord runs either before the lists are handed out, and
   // its datastore is found here, or after, and it finds the kept list.
   QorLocker hold(*clusterLock);
   for (const auto& [path, list] : lists) {
      if (ClusterDatastore* datastore = FindDatastoreLocked(path)) {
         LogAt(kLogVerbose, "%1 Setting protect list for datastore %2", kTag, path);
         datastore->SetBRLProtectList(list.Get());
         continue;
      }
      LogAt(kLogVerbose, "%1 Didn't find datastore %2", kTag, path);
      // The datastore is not known yet, so its list is kept for it. A full update replaces what
      // was kept; a partial one holds only differences and has to be merged in.
      if (fullUpdate) {
         _protectedVmMap[path] = list;
      } else {
         UpdateProtectVmMap(path, *list);
      }
   }
   if (!fullUpdate) {
      return;
   }
   // For example, with lists for A and B, known datastores A and C, and kept lists for B and D: A
   // has received its list, B's kept one was replaced, C gets an empty list here, and D is erased
   // below. Without this, VMs on C would keep a protection that the full update took away.
   for (const auto& [path, datastore] : datastores) {
      if (lists.count(path) == 0) {
         LogAt(kLogVerbose, "%1 datastore %2 in path map not in full update", kTag, path);
         Pelion::Ref<BRLProtectList> empty = new BRLProtectList(version, true);
         datastore->SetBRLProtectList(empty.Get());
      }
   }
   for (auto it = _protectedVmMap.begin(); it != _protectedVmMap.end();) {
      if (lists.count(it->first) == 0) {
         LogAt(kLogVerbose, "%1 datastore %2 in _protectedVmMap not in full update", kTag,
               it->first);
         // Erasing invalidates the iterator, so the loop goes on from the one that erase returns
         // and steps forward only when nothing was erased.
         it = _protectedVmMap.erase(it);
      } else {
         ++it;
      }
   }
}

// Groups the changes by the root of the datastore each path lies on, making a list the first time
// a root is seen. The outcome does not depend on the order of the paths: neighbours on one
// datastore merely save the lookup. It returns true in every case.
bool ClusterManagerImpl::CreatePerDatastoreProtectLists(const ProtectionChangeSet& changes,
                                                        int64_t version, bool fullUpdate,
                                                        ProtectListMap& lists) {
   static const char* const kTag = "[ClusterManagerImpl::CreatePerDatastoreProtectLists]";
   LogAt(kLogVerbose, "%1 change list has %2 entries", kTag, changes.size());
   std::string previousRoot;
   // Points at the list object itself, which the reference in lists owns, so it stays valid when
   // the map grows. It is set together with previousRoot, so it is not null whenever the shortcut
   // below is taken.
   BRLProtectList* previous = nullptr;
   for (const auto& [path, protect] : changes) {
      // The character after the prefix must be a slash. With a previous root of "/vol/ds1", the
      // path "/vol/ds1/a/a.cfg" reuses its list, while "/vol/ds10/b/b.cfg" shares the eight
      // characters but goes on with '0', and is looked up anew.
      if (!previousRoot.empty() && path.size() > previousRoot.size() &&
          path.compare(0, previousRoot.size(), previousRoot) == 0 &&
          path[previousRoot.size()] == '/') {
         LogAt(kLogVerbose, "%1 reusing %2 for %3", kTag, previousRoot, path);
      } else {
         const std::string root = Csi::GetDatastorePath(path);
         Pelion::Ref<BRLProtectList>& list = lists[root];
         if (!list) {
            LogAt(kLogVerbose, "%1 new datastore %2", kTag, root);
            list = new BRLProtectList(version, fullUpdate);
         }
         previousRoot = root;
         previous = list.Get();
      }
      previous->vms[path] = protect;
   }
   return true;
}

// Called with clusterLock held, for a partial update to a datastore that is not known yet.
void ClusterManagerImpl::UpdateProtectVmMap(const std::string& datastorePath,
                                            const BRLProtectList& list) {
   static const char* const kTag = "[ClusterManagerImpl::UpdateProtectVmMap]";
   LogAt(kLogVerbose, "%1 Looking for %2", kTag, datastorePath);
   Pelion::Ref<BRLProtectList>& stored = _protectedVmMap[datastorePath];
   if (!stored) {
      LogAt(kLogVerbose, "%1 Adding %2", kTag, datastorePath);
      // Marked as full although the update was partial: the kept list gathers the state over
      // several updates and is later handed to the datastore as its whole list.
      stored = new BRLProtectList(list.version, true);
   }
   MergeProtectList(*stored, list);
}

// A protected path is set and an unprotected one is removed, not stored as false. With a and b in
// the target, a list of b=false and c=true leaves a and c. Removing a path that is not there does
// nothing.
void ClusterManagerImpl::MergeProtectList(BRLProtectList& target, const BRLProtectList& list) {
   for (const auto& [path, protect] : list.vms) {
      if (protect) {
         target.vms[path] = true;
      } else {
         target.vms.erase(path);
      }
   }
   // Taken over without a comparison, so lists have to be merged in the order of their versions.
   target.version = list.version;
}

// Passes changed reservations on to the datastore that holds the VM. If none of the four values is
// set, it returns before any path or datastore lookup.
void ClusterManagerImpl::ProcessVmStateChange(
    const std::string& cfgPath, const TriState<int64_t>& memReservation,
    const TriState<int64_t>& cpuReservation, const Pelion::Optional<int64_t>& staticMemOverhead,
    const Pelion::Optional<int64_t>& GlintCacheReservation) {
   static const char* const kTag = "[ClusterManagerImpl::ProcessVmStateChange]";
   if (!memReservation.IsSet() && !cpuReservation.IsSet() && !staticMemOverhead.IsSet() &&
       !GlintCacheReservation.IsSet()) {
      return;
   }
   const std::string root = Csi::GetDatastorePath(cfgPath);
   Pelion::Ref<ClusterDatastore> datastore;
   // Unlike a protect list, a change for an unknown datastore is not kept for later. The reference
   // obtained here keeps the datastore alive during the call below.
   if (!FindDatastore(root, datastore)) {
      LogAt(kLogVerbose, "%1 Couldn't find datastore %2 for VM %3", kTag, root, cfgPath);
      return;
   }
   datastore->ChangeProtectedVmState(cfgPath, memReservation, cpuReservation, staticMemOverhead,
                                     GlintCacheReservation);
}

// Registers the datastore and gives it its starting protect list in one hold of clusterLock, so no
// protection update can fall between the two steps.
void ClusterManagerImpl::AddDatastoreRecord(const Pelion::Ref<ClusterDatastore>& datastore) {
   QorLocker hold(*clusterLock);
   datastores[datastore->GetPath()] = datastore;
   auto kept = _protectedVmMap.find(datastore->GetPath());
   if (kept != _protectedVmMap.end()) {
      datastore->SetBRLProtectList(kept->second.Get());
      // The datastore has the list from now on, and later updates go to it directly. A leftover
      // entry would be out of date after the next one.
      _protectedVmMap.erase(kept);
   } else if (vmMetadata && vmMetadata->GetProtectionList() != nullptr) {
      // Metadata with a protection list, but nothing kept for this path, means that no VM here is
      // protected, and an empty full list says so. Without a protection list, as after a peer's
      // copy, that is unknown, and the datastore is given no list.
      Pelion::Ref<BRLProtectList> empty = new BRLProtectList(vmMetadata->GetVersion(), true);
      datastore->SetBRLProtectList(empty.Get());
   }
}

// Null means nothing is kept for the path. The list stays in the map and is shared with the
// caller, so a later partial update, which merges in place, shows in it too.
Pelion::Ref<ClusterManagerImpl::BRLProtectList>
ClusterManagerImpl::GetKeptProtectList(const std::string& path) {
   QorLocker hold(*clusterLock);
   auto found = _protectedVmMap.find(path);
   return found != _protectedVmMap.end() ? found->second : nullptr;
}

} // namespace Csi::Cluster
