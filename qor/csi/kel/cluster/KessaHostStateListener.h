// Hands the host-state notifications to a Kessa datastore record without keeping the record
// alive: the listener lists hold their listeners, so the record cannot be one itself and still
// leave the list from its destructor.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <mutex>

namespace Csi::Cluster {

class ClusterDatastore;

class KessaHostStateListener final
    : public Notifications::NotificationHandler<Notifications::HostStateChange>,
      public Pelion::ObjectImpl {
public:
   using HostNotification = Notifications::Notification<Notifications::HostStateChange>;

   // Joins the host-state listeners on the record's behalf.
   static Pelion::Ref<KessaHostStateListener> Follow(ClusterDatastore& record);
   // Leaves the listeners; once it returns no notification reaches the record.
   void Detach();

   bool Handle(const Pelion::Ref<HostNotification>& notification) override;

private:
   explicit KessaHostStateListener(ClusterDatastore& record) : record(&record) {}

   // Held while a notification is handed over, so that Detach waits for it.
   std::mutex lock;
   ClusterDatastore* record;
};

} // namespace Csi::Cluster
