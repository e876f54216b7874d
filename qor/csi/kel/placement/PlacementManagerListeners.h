// What the placement manager hears of the cluster: its role, its configuration, host states,
// new compatibility data and dump requests.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

namespace Csi::Placement {

// Hands each notification to the manager on the poster's thread.
class PlacementManagerListeners
    : public Pelion::ObjectImpl,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterConfigChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::CompatListChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::HostStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange> {
public:
   explicit PlacementManagerListeners(Pelion::Ref<PlacementManagerImpl> manager);

   // Joins the five lists, in this order; Leave quits them.
   void Join();
   void Leave();

   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           posted) override;
   // Each change carries the whole configuration.
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
           posted) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::CompatListChange>>&
              posted) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::HostStateChange>>&
              posted) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              posted) override;

private:
   const Pelion::Ref<PlacementManagerImpl> manager;
};

// An unset state is -1, which no failure check takes for Dead.
PlacementHostChange ToPlacementHostChange(const Csi::Notifications::HostStateChange& change);

} // namespace Csi::Placement
