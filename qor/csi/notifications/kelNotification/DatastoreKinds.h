// What kind of datastore the agent sees, and what a datastore change reports.
#pragma once

#include <cstdint>

namespace Csi::Inventory {

enum DatastoreType : int32_t {
   Unsupported = 0,
   Nfs = 1,
   Plyx = 2,
   Orfs = 3,
   Kessa = 4,
};

} // namespace Csi::Inventory

namespace Csi::Notifications {

enum DsChangeType : int32_t {
   Removed = 0,
   Unmounted = 1,
   Added = 2,
   Locked = 3,
   Unlocked = 4,
   Disabled = 5,
   Enabled = 6,
   LockedRemotely = 7,
   LockError = 8,
   Updated = 9,
};

} // namespace Csi::Notifications
