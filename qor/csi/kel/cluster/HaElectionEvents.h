// The master election's events as HA events through the event manager.
#pragma once

#include "qor/csi/kel/cluster/ElectionEventPoster.h"

namespace Csi::Cluster {

class HaElectionEvents final : public ElectionEventPoster {
public:
   // Builds the event with its one argument and no object, then queues it with the event
   // manager; dropped, with nothing to post it, before the event manager exists.
   void PostElectionEvent(const ElectionEvent& event) override;
};

} // namespace Csi::Cluster
