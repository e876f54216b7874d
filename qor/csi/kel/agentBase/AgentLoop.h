// The agent's long-lived loops: work items that the agent cannot go on without.
#pragma once

#include "pelion/core/Functor.h"

#include <string>

namespace Csi {

// Queues `body` as the work item `name` (as QueueWorkItem does) for a loop the agent needs
// for as long as it runs: the main loop, the election, the update loops, the monitors. A loop
// handles what it can recover from itself; whatever still escapes `body`, a missing managed
// object included, is logged with its backtrace and then ends the process through Panic, so
// that the agent is restarted from outside rather than left running without the loop.
void RunAgentLoop(const std::string& name, const Pelion::Functor<void>& body);

} // namespace Csi
