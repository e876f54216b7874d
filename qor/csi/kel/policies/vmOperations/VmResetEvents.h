// The management-API events about a VM's reset. The default prepares each event and hands it
// to the agent's event manager; tests put a recorder in its place.
#pragma once

#include "pelion/core/Ref.h"

#include <string>

namespace Tovan::Event {
class Event;
}

namespace Csi::Policies::VmOperations {

class VmEventPoster {
public:
   // Any thread; does not wait for the event's delivery.
   virtual void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) = 0;

protected:
   ~VmEventPoster() = default;
};

// The poster in use; null restores the default. Returns the previous one (null for the
// default). The caller keeps a poster it sets alive while it is in use.
VmEventPoster* SetVmEventPoster(VmEventPoster* poster);

// With the screenshot's path when one is known.
void PostVmBeingResetEvent(const std::string& vmId, const std::string& reason,
                           const std::string& screenshotPath);
void PostVmResetFailedEvent(const std::string& vmId);

} // namespace Csi::Policies::VmOperations
