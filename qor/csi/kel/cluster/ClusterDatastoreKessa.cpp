// The datastore record's Kessa records, as far as the lock needs them.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "qor/common/QorLocker.h"

namespace Csi::Cluster {

void ClusterDatastore::RescanKessaWork() {
   RescanKessa();
   QorLocker hold(*datastoreLock);
   FinishIO();
}

bool ClusterDatastore::RescanKessa() {
   // Until the host agent's metadata store is reached, a Kessa datastore holds no records.
   QorLocker hold(*datastoreLock);
   if (!_protectedListInfo) {
      _protectedListInfo = new ProtectedListInfo("", nullptr);
   }
   _protectedListInfo->verified = true;
   rescanNeeded = false;
   return true;
}

bool ClusterDatastore::Handle(const std::vector<HostStateChangeItem>& changes) {
   using State = ClusterSlave::SlaveState;
   QorLocker hold(*datastoreLock);
   for (const HostStateChangeItem& change : changes) {
      if (change.removed) {
         rescanNeeded = true;
         kessaHostStates.erase(change.hostId);
         continue;
      }
      if (change.kessaAccessibilityChanged) {
         rescanNeeded = true;
         metadataRetryVms.clear();
      }
      if (!change.state.IsSet()) {
         continue;
      }
      const State next = *change.state;
      const auto known = kessaHostStates.find(change.hostId);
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

bool ClusterDatastore::IsRescanNeeded() {
   QorLocker hold(*datastoreLock);
   return rescanNeeded;
}

} // namespace Csi::Cluster
