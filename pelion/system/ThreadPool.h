// The process-wide thread pool on which all asynchronous work runs.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Thread.h"
#include "pelion/perfCounter/LwStatsProvider.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/WorkQueue.h"
#include "pelion/system/WorkQueueSpec.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Receives an error (null for success; owned by the pool) and a count.
using IoCompletion = Functor<void, Exception*, int>;

// Two kinds exist: the fair pool with named, prioritised work queues, and the asio pool,
// which has no named queues. Every operation may be called from any thread; a work callback
// may block, and then occupies its pool thread, though inside a BlockingRegion not the pool's
// limits on running work. No lock of the pool is held while a callback runs.
class ThreadPool : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   // Thread bounds: task (worker) threads and I/O threads.
   struct Limits {
      int32_t TaskMin = 0;
      int32_t TaskMax = 0;
      int32_t IoMin = 0;
      int32_t IoMax = 0;
   };

   // The default queues of the fair pool; null in the asio pool. The main-thread queue is
   // null until the main thread runs it.
   virtual WorkQueue* GetLongTaskQueue() = 0;
   virtual WorkQueue* GetIoQueue() = 0;
   virtual WorkQueue* GetMainThreadQueue() = 0;
   // The named queue, or null.
   virtual void FindWorkQueue(const std::string& name, Ref<WorkQueue>& out) = 0;
   // On a pool thread the queue of the item being run, else the long-task queue; on other
   // threads WrongThreadException. The asio pool answers null everywhere.
   virtual WorkQueue* GetCurrentWorkQueue() = 0;
   virtual void CreateWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) = 0;
   // Items run one at a time, in order.
   virtual void CreateSerialWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) = 0;
   // Unregisters the named queue and hands it out; null when there is none.
   virtual void RemoveWorkQueue(const std::string& name, Ref<WorkQueue>& out) = 0;

   // Runs the item once on a pool thread; returns at once.
   virtual void QueueWork(const Functor<void>& item) = 0;
   // Runs done(error, count) once as I/O-side work; the pool owns `error` (may be null) and
   // deletes it after `done` returned.
   virtual void QueueCompletion(Exception* error, int32_t count, const IoCompletion& done) = 0;
   // After `delayUs` microseconds the callback runs once as task-side work and receives the
   // item handed out here; InvalidArgumentException for a negative delay.
   virtual void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                             Ref<ScheduledItem>& out) = 0;
   // The same as I/O-side work.
   virtual void ScheduleIoWork(const ScheduledCallback& callback, int64_t delayUs,
                               Ref<ScheduledItem>& out) = 0;
   // One-shot descriptor watches: the callback runs once when the descriptor is readable
   // (PollWork, PollReadWork) or writable (PollWriteWork). The descriptor must stay open
   // until the watch fired or was cancelled.
   virtual void PollWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) = 0;
   virtual void PollReadWork(const Functor<void>& callback, int32_t fd,
                             Ref<ScheduledItem>& out) = 0;
   virtual void PollWriteWork(const Functor<void>& callback, int32_t fd,
                              Ref<ScheduledItem>& out) = 0;
   // The same as I/O-side work; the callback receives (null, 0).
   virtual void PollReadCompletion(const IoCompletion& callback, int32_t fd,
                                   Ref<ScheduledItem>& out) = 0;
   virtual void PollWriteCompletion(const IoCompletion& callback, int32_t fd,
                                    Ref<ScheduledItem>& out) = 0;

   // Makes the calling thread a pool thread; calls nest, and only the outermost pair acts.
   virtual void EnlistThread() = 0;
   virtual void DelistThread() = 0;
   // Lends the calling thread to the pool; answers whether to call again.
   virtual bool RunOnce() = 0;
   // The main thread's run loop; returns after Shutdown.
   virtual void Run() = 0;
   // No new work starts, Run returns and the pool's threads leave; running items finish.
   virtual void Shutdown() = 0;
   virtual bool IsShuttingDown() = 0;
   virtual bool IsStarted() = 0;
   // A dedicated thread with the pool's stack size, enlisted while `body` runs and named
   // `name` (no prefix).
   virtual void CreateThread(const Functor<void>& body, const std::string& name,
                             Ref<Thread>& out) = 0;
   virtual void GetConfig(Limits& out) = 0;
   // Raises the limits; InvalidArgumentException for a maximum that shrinks or a minimum
   // above its maximum, changing nothing.
   virtual void SetConfig(const Limits& limits) = 0;

   // The application's names for the run loop and the stop: the main thread serves the
   // "mainThreadQueue" until the pool stops.
   virtual void RunMainThreadQueue() = 0;
   virtual void Stop() = 0;
   // Answers true at once; neither pool waits for its threads.
   virtual bool WaitForShutdown(int64_t timeoutUs) = 0;

   // The two ends of a BlockingRegion, which callers use instead. BeginBlocking answers whether
   // the calling thread runs a work item of this pool; if so, until EndBlocking on that thread
   // the item is not counted against the pool's limits on running work, so waiting work starts
   // on other threads, started for it up to the pool's thread maximum. With `refuseAtLimit` it
   // throws BlockingCallRefusedException naming `call`, changing nothing, when every other
   // thread the pool may have is blocked already.
   virtual bool BeginBlocking(const std::string& call, bool refuseAtLimit) = 0;
   virtual void EndBlocking() = 0;
};

} // namespace Pelion::System
