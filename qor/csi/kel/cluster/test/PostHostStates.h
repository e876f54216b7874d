// Posts host-state changes as the inventory does once it has applied them.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <string>
#include <vector>

namespace KelClusterTest {

struct HostState {
   std::string hostId;
   // A csi.SlaveInfo.SlaveState number; unset for a change without a state.
   Pelion::Optional<int32_t> state;
   bool removed = false;
   bool kessaAccessibility = false;
};

inline void PostHostStates(const std::vector<HostState>& states) {
   using Csi::Notifications::HostStateChange;
   using HostNotification = Csi::Notifications::Notification<HostStateChange>;
   Pelion::Ref<HostNotification> notification(new HostNotification());
   for (const HostState& state : states) {
      Pelion::Ref<HostStateChange> change(new HostStateChange(state.hostId));
      change->state = state.state;
      change->removed = state.removed;
      if (state.kessaAccessibility) {
         change->KessaVmAccessibility = Csi::kFlagTrue;
      }
      notification->AddChange(change);
   }
   HostNotification::Notify(notification);
}

} // namespace KelClusterTest
