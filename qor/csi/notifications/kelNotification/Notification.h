// A notification of one change type, and that type's process-wide list of listeners.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/NotificationListMutex.h"
#include "qor/csi/notifications/kelNotification/NotificationLog.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace Csi::Notifications {

// The base of every notification object.
class NotificationBase : public Pelion::ObjectImpl {
protected:
   ~NotificationBase() override = default;
};

// One or more changes of type T, in the order the poster added them. The poster fills it and
// then posts it with Notify; from then on it is only read, and listeners may keep it.
//
// The static operations keep T's list of listeners (in the order they were added), which exists
// from load and releases its listeners at process exit. They may be called from any thread once
// Csi::Notifications::Init has made NotificationListMutex<T>, which guards the list.
template <typename T> class Notification : public NotificationBase {
public:
   using Changes = std::vector<Pelion::Ref<T>>;

   Notification() = default;
   explicit Notification(const Pelion::Ref<T>& change) : changes{change} {}

   void AddChange(const Pelion::Ref<T>& change) { changes.push_back(change); }
   const Changes& GetChanges() const { return changes; }
   // The changes are the poster's whole list, not only what changed.
   void SetCompleteList(bool complete) { completeList = complete; }
   bool IsCompleteList() const { return completeList; }

   // Appends the listener and calls its ListenerAdded; false, silently, when it is already in
   // the list.
   static bool AddListener(NotificationHandler<T>* listener);
   // Calls the listener's ListenerRemoved and takes it out; false, silently, when it is not in
   // the list.
   static bool RemoveListener(NotificationHandler<T>* listener);
   // Calls Handle of every listener in the list as it is now, in order, on the calling thread
   // and under no lock: one removed meanwhile may still get this notification, one added
   // meanwhile does not.
   static void Notify(const Pelion::Ref<Notification>& notification);

private:
   using Listeners = std::vector<Pelion::Ref<NotificationHandler<T>>>;

   ~Notification() override = default;

   static typename Listeners::iterator Find(NotificationHandler<T>* listener) {
      return std::find_if(listeners.begin(), listeners.end(),
                          [listener](const auto& entry) { return entry.Get() == listener; });
   }
   static void LogChange(const char* format, const char* tag,
                         const NotificationHandler<T>& listener) {
      Pelion::Service::Logger* logger = GetLogger();
      if (logger->level >= Pelion::Service::kLogVerbose) {
         Pelion::Service::Log(logger, Pelion::Service::kLogVerbose, format, tag,
                              GetTypeName(typeid(T)), GetTypeName(typeid(listener)),
                              listeners.size());
      }
   }

   inline static Listeners listeners;
   Changes changes;
   bool completeList = false;
};

template <typename T> bool Notification<T>::AddListener(NotificationHandler<T>* listener) {
   QorLocker hold(NotificationListMutex<T>::Get());
   if (Find(listener) != listeners.end()) {
      return false;
   }
   listeners.push_back(Pelion::Ref<NotificationHandler<T>>(listener));
   listener->ListenerAdded();
   LogChange("%1 Adding listener of type %2: %3 (listeners = %4)", "[Notification::AddListener]",
             *listener);
   return true;
}

template <typename T> bool Notification<T>::RemoveListener(NotificationHandler<T>* listener) {
   // Declared before the guard, so that the list's reference is dropped after the lock: a
   // listener's destructor never runs under it.
   Pelion::Ref<NotificationHandler<T>> removed;
   QorLocker hold(NotificationListMutex<T>::Get());
   const auto found = Find(listener);
   if (found == listeners.end()) {
      return false;
   }
   listener->ListenerRemoved();
   removed = std::move(*found);
   listeners.erase(found);
   LogChange("%1 Removing listener of type %2: %3 (listeners = %4)",
             "[Notification::RemoveListener]", *listener);
   return true;
}

template <typename T> void Notification<T>::Notify(const Pelion::Ref<Notification>& notification) {
   Listeners copy;
   {
      QorLocker hold(NotificationListMutex<T>::Get());
      copy = listeners;
   }
   for (const Pelion::Ref<NotificationHandler<T>>& listener : copy) {
      try {
         listener->Handle(notification);
      } catch (const Pelion::Exception& e) {
         Pelion::Service::Logger* logger = GetLogger();
         if (logger->level >= Pelion::Service::kLogError) {
            const NotificationHandler<T>& thrower = *listener;
            Pelion::Service::Log(logger, Pelion::Service::kLogError,
                                 "Listener %1 threw exception: %2", GetTypeName(typeid(thrower)),
                                 e);
         }
         break;
      }
   }
}

} // namespace Csi::Notifications
