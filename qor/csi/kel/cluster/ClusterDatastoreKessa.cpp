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

} // namespace Csi::Cluster
