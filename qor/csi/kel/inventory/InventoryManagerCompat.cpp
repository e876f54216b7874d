// The update queue's step for the management server's compatibility data.
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/VmCompatibility.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"

namespace Csi::Inventory {
namespace {

// Keeps the compatibility masks in step with the management server's updates. Each map goes from a
// VM's index to a mask in which a host's index picks the bit. PostCompatMatrixChange queues an
// update, and ProcessVmCompatMatrixChange applies it under inventoryLock in a fixed order:
// optional reset, deleted VMs, deleted hosts, then new masks. Listeners are told once the lock is
// released.
void MergeMasks(const Ostra::DataArray<Csi::VmCompatibility>* entries,
                std::unordered_map<int32_t, CompatMask>& into) {
   if (entries == nullptr) {
      return;
   }
   for (size_t i = 0; i < entries->GetLength(); ++i) {
      const Csi::VmCompatibility* entry = entries->Get(i);
      if (entry == nullptr) {
         continue;
      }
      // A new index gets an entry here. An existing mask is overwritten as a whole, not combined
      // with the new one, and VMs that the update does not name keep theirs.
      CompatMask& mask = into[entry->GetIndex()];
      mask.bytes.assign(entry->GetCompatMask().begin(), entry->GetCompatMask().end());
      // Counted from the bytes received, so a mask of 3 bytes holds 24 bits.
      mask.bitCount = uint32_t(mask.bytes.size() * 8);
   }
}

} // namespace

void InventoryManagerImpl::ProcessVmCompatMatrixChange(
    const Pelion::Ref<const Csi::VmCompatMatrix>& matrix, const DictionaryEntries& deletedVms,
    const DictionaryEntries& deletedHosts,
    const Pelion::Ref<const VmMetadataUtils::QuickDictionary>& dictionary, bool replace) {
   const char kTag[] = "[InventoryManagerImpl::ProcessVmCompatMatrixChange]";
   using Pelion::Service::kLogVerbose;
   InvtLog(kLogVerbose, "%1 %2 the existing compat matrix.", kTag,
           replace ? "Replacing" : "Updating");
   {
      QorLocker hold(*inventoryLock);
      if (replace) {
         // This drops the dictionary and both maps, so the deletions below then find nothing to
         // remove.
         compatibility = CompatibilityInfo();
      }
      // Deletions run before the merge, so an index that is freed and given to another VM in the
      // same update ends up with the new VM's mask. The other way round, the new mask would be
      // erased.
      if (deletedVms) {
         for (size_t i = 0; i < deletedVms->GetLength(); ++i) {
            if (const Csi::DictionaryEntry* entry = deletedVms->Get(i)) {
               compatibility.restart.erase(entry->GetIndex());
               compatibility.lumo.erase(entry->GetIndex());
            }
         }
         InvtLog(kLogVerbose, "%1 Removed %2 VMs from the compatibility matrix.", kTag,
                 uint64_t(deletedVms->GetLength()));
      }
      if (deletedHosts) {
         for (size_t i = 0; i < deletedHosts->GetLength(); ++i) {
            const Csi::DictionaryEntry* entry = deletedHosts->Get(i);
            if (entry == nullptr) {
               continue;
            }
            InvtLog(kLogVerbose,
                    "%1 Removing host %2 (index %3) from the compatibility sets for all VMs.", kTag,
                    entry->GetName(), entry->GetIndex());
            // A host has no entry of its own in the maps, so its bit has to be cleared in the mask
            // of each VM, in both maps.
            for (auto* masks : {&compatibility.restart, &compatibility.lumo}) {
               for (auto& vmMask : *masks) {
                  vmMask.second.Clear(entry->GetIndex());
               }
            }
         }
         InvtLog(kLogVerbose, "%1 Removed %2 hosts from the compatibility matrix.", kTag,
                 uint64_t(deletedHosts->GetLength()));
      }
      // Replaced under the same lock as the masks, so a reader holding it sees indexes and names
      // that belong together. It is assigned even when the update carries no matrix.
      compatibility.dictionary = dictionary;
      if (matrix) {
         MergeMasks(matrix->GetRestartCompat(), compatibility.restart);
         MergeMasks(matrix->GetLumoCompat(), compatibility.lumo);
      }
   }
   using Csi::Notifications::CompatListChange;
   // Sent after each update, even one that changed no mask.
   NotifyChanges(std::vector<Pelion::Ref<CompatListChange>>{new CompatListChange()});
}

void InventoryManagerImpl::PostCompatMatrixChange(
    const Pelion::Ref<const Csi::VmCompatMatrix>& matrix, const DictionaryEntries& deletedVms,
    const DictionaryEntries& deletedHosts,
    const Pelion::Ref<const VmMetadataUtils::QuickDictionary>& dictionary, bool replace) {
   // The queued step holds this reference, so the manager stays alive until the step has run.
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, matrix, deletedVms, deletedHosts, dictionary, replace] {
      self->ProcessVmCompatMatrixChange(matrix, deletedVms, deletedHosts, dictionary, replace);
   });
}

// The result refers to the live member, not a copy. The caller must hold inventoryLock for as long
// as it uses it, since an update can replace the contents.
const CompatibilityInfo& InventoryManagerImpl::GetCompatibilityLocked() const {
   return compatibility;
}

} // namespace Csi::Inventory
