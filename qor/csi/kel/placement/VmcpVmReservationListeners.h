// What the storage-failure reservation manager hears: reservation requests, VM and host
// changes, the cluster role and dump requests.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

namespace Csi::Vmcp {

// Hands each notification to the manager on the poster's thread.
class VmcpVmReservationListeners
    : public Pelion::ObjectImpl,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::VmReservationRequest>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::VmStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::HostStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange> {
public:
   explicit VmcpVmReservationListeners(Pelion::Ref<VmcpVmReservationManagerImpl> manager);

   // Joins the five lists, in this order; Leave quits them.
   void Join();
   void Leave();

   bool Handle(const Pelion::Ref<
               Csi::Notifications::Notification<Csi::Notifications::VmReservationRequest>>& posted)
       override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::VmStateChange>>&
              posted) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::HostStateChange>>&
              posted) override;
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           posted) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              posted) override;

private:
   const Pelion::Ref<VmcpVmReservationManagerImpl> manager;
};

} // namespace Csi::Vmcp
