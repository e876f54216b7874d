// The listener interface of one change type.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

namespace Csi::Notifications {

template <typename T> class Notification;

// What a component registers with Notification<T>::AddListener. The list holds a reference
// while the listener is in it.
template <typename T> class NotificationHandler : public virtual Pelion::Object {
public:
   // Called once per posted notification, on the poster's thread and under no lock of the
   // lists, so it may add, remove or notify. The lists ignore the result. A Pelion::Exception
   // ends that notification's delivery; any other exception reaches the poster.
   virtual bool Handle(const Pelion::Ref<Notification<T>>& notification) = 0;
   // Called under the list's lock (level 1) just after the listener joined the list.
   virtual void ListenerAdded() {}
   // Called under the list's lock (level 1) just before the listener leaves the list.
   virtual void ListenerRemoved() {}

protected:
   ~NotificationHandler() override = default;
};

} // namespace Csi::Notifications
