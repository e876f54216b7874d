// The snapshot of a newly locked datastore's protected VMs that the inventory starts from.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "qor/common/QorLocker.h"

namespace Csi::Cluster {

// Fills the three outputs from one moment under datastoreLock, adding to whatever they already
// hold. Returns false, with nothing added, while no list is held.
bool ClusterDatastore::GetProtectedVms(std::vector<ProtectedVmRecord>& vms, PathSet& protect,
                                       PathSet& unprotect) {
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo) {
      return false;
   }
   ProtectedListInfo& image = *_protectedListInfo;
   for (const auto& [cfgPath, slot] : image.pathMap) {
      const VmProtectionState* state =
          slot < image.slots.size() ? image.slots[slot].Get() : nullptr;
      // A VM whose unprotect is already decided can still have its slot; isProtected false keeps
      // it out of the snapshot.
      if (state == nullptr || !state->isProtected) {
         continue;
      }
      ProtectedVmRecord record;
      record.cfgPath = cfgPath;
      record.memReservation = state->memReservation;
      record.cpuReservation = state->cpuReservation;
      record.staticMemOverhead = state->staticMemOverhead;
      record.GlintCacheReservation = state->GlintCacheReservation;
      vms.push_back(record);
   }
   // Changes not yet written are reported apart from the records, so a VM can appear both in vms
   // and in protect or unprotect.
   for (const auto& [cfgPath, change] : protectUpdateMap) {
      if ((change->flags & VmProtectionChange::kProtect) != 0) {
         protect.insert(cfgPath);
      } else {
         unprotect.insert(cfgPath);
      }
   }
   // Switched on under the same lock as the snapshot, so no later change can slip between the two
   // unrecorded.
   image.trackingProtectionChanges = true;
   return true;
}

} // namespace Csi::Cluster
