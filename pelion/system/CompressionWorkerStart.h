// Where the process's long-lived compression worker runs.
#pragma once

#include "pelion/core/Functor.h"

namespace Pelion::System {

// Queues `body` as a long-running work item on the calling thread's pool, where it occupies
// one pool thread for as long as it runs. WrongThreadException when the calling thread
// belongs to no pool; then nothing runs.
void StartCompressionWorker(const Functor<void>& body);

} // namespace Pelion::System
