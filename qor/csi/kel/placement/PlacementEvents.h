// How the placement manager's events are built and reach the event manager.
#pragma once

#include "gen/tovan/event/Event.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"

#include <functional>

namespace Csi::Placement {

// Takes each built event.
using PlacementEventSink = std::function<void(const Pelion::Ref<Tovan::Event::Event>&)>;

// Fills the manager's three event callbacks: the HA and cluster events become extended events,
// the VM events events of their own class naming the VM (and the host, when one is given). Each
// goes to `sink`, or, when it is empty, to the event manager (dropped before there is one).
void SetPlacementEventCallbacks(PlacementManagerEnvironment& environment,
                                PlacementEventSink sink = {});

} // namespace Csi::Placement
