// The events with which the isolation response tells the management server what it did to a
// VM. The default poster hands each to the agent's event manager; tests put a recorder there.
#pragma once

#include "gen/tovan/event/Event.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Csi::Policies {

class IsolationEventPoster {
public:
   // Any thread; does not wait for the event's delivery.
   virtual void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) = 0;

protected:
   ~IsolationEventPoster() = default;
};

// The poster in use; null restores the default. Returns the previous one (null for the
// default). The caller keeps a poster it sets alive while it is in use.
IsolationEventPoster* SetIsolationEventPoster(IsolationEventPoster* poster);

// Both name this host, by the cluster manager's id, as the isolated one.
void PostVmPowerOffOnIsolationEvent(const std::string& vmId);
// `shutdownResult`: "shutdown" when the guest shut down, "poweredOff" when it was powered off.
void PostVmShutdownOnIsolationEvent(const std::string& vmId, const std::string& shutdownResult);

} // namespace Csi::Policies
