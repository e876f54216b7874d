// The one-line text of an event in logs and state dumps.
#pragma once

#include <string>

namespace Tovan::Event {
class Event;
}

namespace Csi {

// "EventEx=<event type id> vm=<vm id> host=<host id> tag=<change tag>" for an extended event,
// "Event=<dotted type name> ..." for any other; an absent argument or tag gives empty text.
std::string FormatEvent(const Tovan::Event::Event& event);

} // namespace Csi
