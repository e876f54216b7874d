// The one call through which an HA event about a VM is raised.
#pragma once

#include "ostra/MethodFault.h"

#include <string>

namespace Ostra {
class KeyAnyValue;
template <typename T> class DataArray;
} // namespace Ostra

namespace Csi::Execution {

// Builds the event (this host attached, the VM named by `vmId`) and queues it on the event
// manager; arguments and fault may be null. Any thread; does not wait for delivery.
void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                 const std::string& severity, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
                 Ostra::MethodFault* fault);

} // namespace Csi::Execution
