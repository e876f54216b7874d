// The management API's event for a failover that failed on this host. Its type belongs to the
// management API's VM events, which the start sequence hands in as a poster.
#pragma once

#include "ostra/MethodFault.h"

#include <functional>
#include <string>

namespace Csi::Execution {

// (VM key, the fault that ended the failover).
using VmFailoverFailedPoster = std::function<void(const std::string&, Ostra::MethodFault*)>;

// Replaces the poster (empty: none) and returns the one before.
VmFailoverFailedPoster SetVmFailoverFailedPoster(VmFailoverFailedPoster poster);
// Posts through the poster; without one the event is only logged.
void PostVmFailoverFailed(const std::string& vm, Ostra::MethodFault* fault);

} // namespace Csi::Execution
