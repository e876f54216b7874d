// Posting change records to their listeners, in one notification.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <vector>

namespace Csi::Inventory {

// `complete`: the records are the inventory's whole local state of their kind.
template <typename T>
void NotifyChanges(const std::vector<Pelion::Ref<T>>& changes, bool complete = false) {
   using Csi::Notifications::Notification;
   Pelion::Ref<Notification<T>> notification(new Notification<T>());
   for (const Pelion::Ref<T>& change : changes) {
      notification->AddChange(change);
   }
   notification->SetCompleteList(complete);
   Notification<T>::Notify(notification);
}

} // namespace Csi::Inventory
