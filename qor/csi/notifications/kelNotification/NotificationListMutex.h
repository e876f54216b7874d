// The lock of one change type's listener list.
#pragma once

#include "lib/log/panic.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"

namespace Csi::Notifications {

// One named mutex per change type T, of lock level 1: a thread may take it while it holds only
// named locks above level 1, and while holding it may take only those below (a listener's
// added and removed hooks run under it). Every type's mutex has the same name, as written.
template <typename T> class NotificationListMutex {
public:
   // Makes T's mutex, replacing any earlier one. Called at start-up (Csi::Notifications::Init)
   // before any thread uses T's list.
   static void Create() { mutex = new QorMutex("NotificationListMutex<T>", 1, false); }
   // The mutex Create made; using a list before then is a broken start order and panics.
   static QorMutex& Get() {
      VERIFY(mutex.Get() != nullptr);
      return *mutex;
   }

private:
   inline static Pelion::Ref<QorMutex> mutex;
};

} // namespace Csi::Notifications
