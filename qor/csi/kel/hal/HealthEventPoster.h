// Where the host health monitors' events go: the event manager, and the HA-event poster of
// the failover execution.
#pragma once

#include "ostra/Array.h"

#include <string>

namespace Ostra {
class KeyAnyValue;
}
namespace Tovan::Event {
class Event;
}

namespace Csi::Monitor {

// Called from the monitors' work items and reply callbacks, never under a monitor's lock.
// Implementations are thread safe.
class HealthEventPoster {
public:
   // Stamps the event with this host (or logs it while the host id is unknown).
   virtual void SetEventHost(Tovan::Event::Event* event) = 0;
   // Queues the event on its way to the master and the local listeners.
   virtual void ForwardEvent(Tovan::Event::Event* event) = 0;
   // Builds an HA event (no VM for an empty `vmId`, `arguments` may be null) and posts it.
   virtual void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                            const std::string& severity,
                            Ostra::DataArray<Ostra::KeyAnyValue>* arguments) = 0;

protected:
   ~HealthEventPoster() = default;
};

// The registered poster, else one over the process's event manager (which drops the events
// while there is no event manager).
HealthEventPoster& GetHealthEventPoster();
// Registers `poster` (null: the event manager's again) and returns the one registered before
// (null for the default). The poster must outlive its registration. Thread safe.
HealthEventPoster* SetHealthEventPoster(HealthEventPoster* poster);

} // namespace Csi::Monitor
