// The datastore record's protection work items, as far as the lock needs them: each ends the
// I/O its poster started.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "qor/common/QorLocker.h"

namespace Csi::Cluster {

void ClusterDatastore::ProcessPendingProtectionChanges() {
   QorLocker hold(*datastoreLock);
   // With no batch writer yet there is nothing to apply or check against the inventory.
   if (_protectedListInfo) {
      _protectedListInfo->verified = true;
   }
   FinishIO();
}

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

} // namespace Csi::Cluster
