// Forwarding one event from a slave to its master.
#pragma once

namespace Tovan::Event {
class Event;
}

namespace Csi {

// Sends the event to the master as a KELEventMsg stamped with this host's UTC time (-1 when
// the clock cannot be read); does nothing unless this host is a slave with a master. A
// failure to build or send the message is logged and the event dropped for the master. Any
// thread.
void SendEventToMaster(Tovan::Event::Event* event);

} // namespace Csi
