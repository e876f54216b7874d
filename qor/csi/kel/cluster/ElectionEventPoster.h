// The HA events the master election raises, and who posts them.
#pragma once

#include <string>

namespace Csi::Cluster {

// One event with a single argument and no object.
struct ElectionEvent {
   std::string typeId;
   std::string severity;
   std::string argumentKey;
   std::string argumentValue;
   // The host argument the event manager fills in is cleared before forwarding.
   bool clearHost = false;
};

// Implemented over the HA event builder and the event manager. Called one event at a time from
// the election's event queue, never under the election's lock.
class ElectionEventPoster {
public:
   virtual void PostElectionEvent(const ElectionEvent& event) = 0;

protected:
   ~ElectionEventPoster() = default;
};

} // namespace Csi::Cluster
