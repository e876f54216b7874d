// The start-up step of the notification lists.
#pragma once

namespace Csi::Notifications {

// Makes the "Notifications" logger and the list lock of every change type (each replacing any
// earlier one), in a fixed order. A start step: it runs before any list is used and while no
// other thread uses one. Never fails; answers true.
bool Init();

} // namespace Csi::Notifications
