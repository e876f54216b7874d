// What a disabled datastore's wait for its release shares with the cluster code's notice.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"

#include <string>

namespace Csi::Inventory {

// Both flags are guarded by `mutex`. A notice counts only while a wait runs, so one that came
// before leaves no trace, and a wake without a notice is no release.
class DatastoreRelease : public Pelion::ObjectImpl {
public:
   explicit DatastoreRelease(const std::string& path);

   const Pelion::Ref<QorMutex> mutex;
   bool waiting = false;
   bool released = false;

protected:
   ~DatastoreRelease() override = default;
};

} // namespace Csi::Inventory
