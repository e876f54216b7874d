// Starts the compression worker on a thread of its own.
#include "pelion/main/CompressionWorkerStart.h"

#include "pelion/main/Ref.h"
#include "pelion/system/Thread.h"
#include "pelion/system/ThreadControlPosix.h"

namespace Pelion::System {

namespace {

// Compression keeps its buffers on the heap; the stack holds only deflate's call frames.
constexpr int64_t kWorkerStackKiB = 512;

} // namespace

void StartCompressionWorker(const Functor<void>& body) {
   Ref<ThreadControl> control = new ThreadControlPosix();
   Ref<Thread> thread;
   control->CreateThread(body, kWorkerStackKiB, thread);
}

} // namespace Pelion::System
