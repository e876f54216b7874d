// The identity of the calling thread.
#include "pelion/core/ThreadId.h"

#include <pthread.h>

namespace Pelion::System {

ThreadId GetCurrentThreadId() {
   return static_cast<ThreadId>(pthread_self());
}

} // namespace Pelion::System
