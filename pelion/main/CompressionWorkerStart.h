// Where the process's long-lived compression worker gets its thread.
#pragma once

#include "pelion/main/Functor.h"

namespace Pelion::System {

// Runs `body` on a thread that outlives the caller. The worker belongs on the process thread
// pool as a long-lived work item; until the process has a pool, it gets a thread of its own.
// SystemException when no thread can be had; then nothing runs.
void StartCompressionWorker(const Functor<void>& body);

} // namespace Pelion::System
