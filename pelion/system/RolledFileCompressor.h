// The one background worker of the process that compresses rolled files.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <deque>

namespace Pelion::System {

// Runs its jobs one at a time in the order posted, on one long-lived pool thread shared by
// every file roller, so that a roll on a logging thread stays short. The worker starts with
// the first job of the process and is stopped when the process exits; jobs still queued then
// are dropped. Thread safe.
class RolledFileCompressor {
public:
   // The process-wide worker; never destroyed, since its thread may still run at exit.
   static RolledFileCompressor& Get();

   // Queues the job, starting the worker first on the calling thread's pool when this is the
   // first job of the process; WrongThreadException then if the thread is on no pool.
   // An exception escaping a job is dropped so the worker goes on with the next one.
   void Post(const Functor<void>& job);

   RolledFileCompressor(const RolledFileCompressor&) = delete;
   RolledFileCompressor& operator=(const RolledFileCompressor&) = delete;

private:
   RolledFileCompressor();

   // The worker's body: runs the queue until it is stopped.
   void Run();
   void Stop();
   // The next job, waiting while the queue is empty; false once stopped.
   bool Next(Functor<void>& job);

   // Held by the thread running the queue.
   Ref<Mutex> mutex;
   // Guards `jobs` and `stopped`; never held while a job runs.
   NativeMutex queueMutex;
   NativeCondition queued;
   std::deque<Functor<void>> jobs;
   bool stopped = false;
   std::atomic<bool> started{false};
};

} // namespace Pelion::System
