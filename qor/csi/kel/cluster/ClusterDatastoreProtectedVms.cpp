// The snapshot of a newly locked datastore's protected VMs that the inventory starts from.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "qor/common/QorLocker.h"

namespace Csi::Cluster {

namespace {

int64_t ProtectedVmValueOrZero(const Pelion::Optional<int64_t>& value) {
   return value.IsSet() ? *value : 0;
}

} // namespace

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
      if (state == nullptr || !state->isProtected) {
         continue;
      }
      ProtectedVmRecord record;
      record.cfgPath = cfgPath;
      record.settings.memReservation = ProtectedVmValueOrZero(state->memReservation);
      record.settings.cpuReservation = ProtectedVmValueOrZero(state->cpuReservation);
      record.settings.staticMemOverhead = ProtectedVmValueOrZero(state->staticMemOverhead);
      record.settings.GlintCacheReservation = ProtectedVmValueOrZero(state->GlintCacheReservation);
      vms.push_back(record);
   }
   for (const auto& [cfgPath, change] : protectUpdateMap) {
      if ((change->flags & VmProtectionChange::kProtect) != 0) {
         protect.insert(cfgPath);
      } else {
         unprotect.insert(cfgPath);
      }
   }
   image.trackingProtectionChanges = true;
   return true;
}

} // namespace Csi::Cluster
