// The event manager: the one place through which the agent's events pass on their way to the
// master and to the local listeners of the event notification list.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Tovan::Event {
class Event;
}

namespace Csi {

// Thread safe.
class EventManager : public virtual Pelion::Object {
public:
   // This host's cluster host id, set by the cluster manager whenever its own id is set.
   virtual void SetHostId(const std::string& hostId) = 0;
   // Called by every event builder right after constructing the event: stamps it with this
   // host, or, while the host id is unknown, logs the event and leaves its host unset (the
   // event may still be posted).
   virtual void PrepareEvent(Tovan::Event::Event* event) = 0;
   // Queues the event: it gets a key and a change tag, goes to the master when this host is
   // a slave, and reaches the local listeners, one event at a time in posting order. Returns
   // at once.
   virtual void PostEvent(const Pelion::Ref<Tovan::Event::Event>& event) = 0;

protected:
   ~EventManager() override = default;
};

// The start step: makes the process's event manager (releasing an earlier one) and
// initialises it; false ends start-up.
bool CreateEventManager();
// The process's event manager; null before CreateEventManager.
Pelion::Ref<EventManager> GetEventManager();

} // namespace Csi
