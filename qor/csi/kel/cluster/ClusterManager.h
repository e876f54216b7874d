// The cluster manager as the datastore records know it: the lock states they report.
#pragma once

namespace Csi::Cluster {

class ClusterManager {
public:
   // A datastore's lock as reported to the cluster manager and to callers of the lock query.
   enum LockState {
      // No acquisition was needed (no protected list, or one naming no VM).
      LockStateNoChange = 0,
      // This agent holds the protected list.
      LockStateLocked = 1,
      // Another host holds it.
      LockStateBusy = 2,
      // Nobody holds it, or this agent released it.
      LockStateUnlocked = 3,
      LockStateUnknown = 4,
   };

protected:
   ~ClusterManager() = default;
};

} // namespace Csi::Cluster
