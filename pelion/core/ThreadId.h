// The identity of the calling thread.
#pragma once

#include <cstdint>

namespace Pelion::System {

// A POSIX thread handle, zero-extended; 0 stands for "no thread".
using ThreadId = uint64_t;

// The calling thread's handle (pthread_self). Cannot fail; never 0.
ThreadId GetCurrentThreadId();

} // namespace Pelion::System
