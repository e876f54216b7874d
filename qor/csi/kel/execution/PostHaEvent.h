// The one call through which an HA event about a VM is raised, and the way the execution's
// built events reach the event manager.
#pragma once

#include "gen/tovan/event/Event.h"
#include "ostra/MethodFault.h"
#include "pelion/core/Ref.h"

#include <functional>
#include <string>

namespace Ostra {
class KeyAnyValue;
template <typename T> class DataArray;
} // namespace Ostra

namespace Csi::Execution {

// Builds the event (this host attached, the VM named by `vmId`) and posts it; arguments and
// fault may be null. Any thread; does not wait for delivery.
void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                 const std::string& severity, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
                 Ostra::MethodFault* fault);
// Runs `post`, which builds and posts an event on an action's outcome; what it throws is
// logged under `tag`, since an event left unposted must never change or hold that outcome.
void PostOutcomeEvent(const char* tag, const std::function<void()>& post);
// Queues a built event on the event manager; dropped before the start step made it.
void PostBuiltEvent(const Pelion::Ref<Tovan::Event::Event>& event);

using BuiltEventSink = std::function<void(const Pelion::Ref<Tovan::Event::Event>&)>;
// Tests take the events in place of the event manager; empty: the event manager again.
// Returns the sink in place before.
BuiltEventSink SetBuiltEventSink(BuiltEventSink sink);

} // namespace Csi::Execution
