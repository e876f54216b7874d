// The fair thread pool: construction, threads, posting, the queue registry and shutdown.
#include "pelion/system/ThreadPoolFair.h"

#include "lib/log/panic.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPoolConfig.h"
#include "pelion/system/ThreadPoolFairWorkBinder.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/asio/post.hpp>

#include <memory>
#include <utility>

namespace Pelion::System {

using namespace Service;

namespace {

// The queue whose item the calling thread runs, null between items.
thread_local WorkQueueImpl* currentQueue = nullptr;

// Adds `step` to a counter when the scope ends, also when an exception leaves it.
class CounterScope {
public:
   // Applies the opposite of `step` at once, so the counter differs only while the scope lives:
   // with -1, as the thread bodies pass it, it rises by 1 here and falls by 1 in the destructor.
   CounterScope(std::atomic<int32_t>& counter, int32_t step) : counter(counter), step(step) {
      counter.fetch_add(-step);
   }
   CounterScope(const CounterScope&) = delete;
   CounterScope& operator=(const CounterScope&) = delete;
   ~CounterScope() { counter.fetch_add(step); }

private:
   std::atomic<int32_t>& counter;
   const int32_t step;
};

// Runs an item under the "opId" of the thread that made it.
class OpIdScope {
public:
   // An empty id leaves the thread's log context untouched, at both ends of the scope.
   explicit OpIdScope(const std::string& opId) : set(!opId.empty()) {
      if (set) {
         previous = SetThreadLogContext("opId", opId);
      }
   }
   OpIdScope(const OpIdScope&) = delete;
   OpIdScope& operator=(const OpIdScope&) = delete;
   ~OpIdScope() {
      if (set) {
         SetThreadLogContext("opId", previous);
      }
   }

private:
   const bool set;
   std::string previous;
};

// The panics of the main-thread queue name the place that refuses the operation.
constexpr const char* kPoolHeader = "pelion/public/asioInt/ThreadPoolFair";

} // namespace

// The queue the main thread serves inside Run, in posting order, on its own asio service.
class ThreadPoolFair::MainThreadQueue : public virtual WorkQueue, public ObjectImpl {
public:
   // The work guard keeps service.run() waiting while no item is posted; without it RunLoop would
   // spin on an empty queue.
   explicit MainThreadQueue(ThreadPoolFair* pool)
       : pool(pool), logger(pool->logger), service(1),
         work(std::make_unique<
              boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
             service.get_executor())) {}

   std::string GetName() const override { return "mainThreadQueue"; }
   // post never runs the item inside the call, so an item that queues another finishes before the
   // new one starts.
   void QueueWork(const Functor<void>& item) override { boost::asio::post(service, item); }
   void ScheduleWork(const ScheduledCallback&, int64_t, Ref<ScheduledItem>&) override {
      Panic("NOT_IMPLEMENTED %s:%d\n", kPoolHeader, 316);
   }
   void GetCompletionQueue(Ref<WorkQueue>& out) override { out = pool->GetIoQueue(); }
   void SubmitItem(WorkItem*) override { Panic("NOT_IMPLEMENTED %s:%d\n", kPoolHeader, 321); }
   void CreateItem(WorkItem*&) override { Panic("NOT_IMPLEMENTED %s:%d\n", kPoolHeader, 322); }
   void ReportStats(PerfCounter::LwStatsBuilder&) override {}

   // On the main thread, until Stop.
   void RunLoop() {
      while (!stopped.load()) {
         service.run();
      }
   }
   // Called once, by the pool's Shutdown.
   void StopLoop() {
      // The flag comes first: once the service is stopped, run() returns at once, and RunLoop must
      // then find `stopped` set. Items still waiting are not run.
      stopped = true;
      work.reset();
      service.stop();
   }

private:
   // The pool outlives its main-thread queue.
   ThreadPoolFair* const pool;
   const Ref<Logger> logger;
   boost::asio::io_context service;
   std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
   std::atomic<bool> stopped{false};
};

void ThreadPoolFair::Create(Config::View* config, ThreadControl* threadControl,
                            Ref<ThreadPoolFair>& out) {
   // Threads take references to the pool, so they start only once the creator holds one.
   Ref<ThreadPoolFair> pool = new ThreadPoolFair(config, threadControl);
   // Threads that did start hold references to the pool, so dropping this one would not end them;
   // Shutdown does. `out` is assigned only on success.
   try {
      pool->Start();
   } catch (...) {
      pool->Shutdown();
      throw;
   }
   out = pool;
}

ThreadPoolFair::ThreadPoolFair(Config::View* config, ThreadControl* threadControl)
    : ThreadPoolBase(config, threadControl,
                     [config] {
                        // The base class is built before `settings` is filled, so the hint is read
                        // straight from the view, with 2 as its default.
                        int32_t hint = 2;
                        ReadSetting(config, "ioThreads", hint);
                        return hint;
                     }()),
      ioThreads(2), workBinder(new ThreadPoolFairWorkBinder()), inputQueue(new FairInputQueue()) {
   // Needs the logger the base constructor made, and comes before the scheduler, which takes its
   // reservation ratio from these settings.
   ReadThreadPoolFairConfig(config, logger.Get(), settings);
   ioThreads = settings.ioThreads;
   threadNamePrefix = settings.threadNamePrefix;
   stackSizeKb = settings.stackSizeKb;
   scheduler = new FairScheduler(settings.reservationRatio);
}

ThreadPoolFair::~ThreadPoolFair() {
   // Waiting items hold their queue, so backlogs would keep their queues alive for good.
   for (auto& entry : queues) {
      scheduler->RunLocked([&entry] { entry.second->DropBacklog(); });
   }
}

void ThreadPoolFair::Start() {
   // The pool owns the allocator, so the spawn function holds no reference to it; each
   // thread it starts takes its own.
   workers = std::make_unique<FairWorkerAllocator>(
       logger.Get(), [this] { StartPoolThread(&ThreadPoolFair::WorkerThreadBody); });
   // The allocator and the scheduler get the same maximum, here and in SetConfig; a change to one
   // has to reach the other.
   workers->SetMaxWorkers(settings.maxThreads);
   scheduler->SetLimit(settings.maxThreads);
   // The order matters: a completion queue is looked up among the queues that exist already, so
   // each queue comes after the one it names. The first names itself, which needs no lookup.
   AddDefaultQueue(kIoCompletionQueueName, 4, kIoCompletionQueueName, ioCompletionQueue);
   AddDefaultQueue(kIoQueueName, 8, kIoCompletionQueueName, ioQueue);
   AddDefaultQueue(kLongTaskQueueName, 16, kIoQueueName, longTaskQueue);
   // Otherwise the threads wait for the first SubmitItem, which starts them with a single worker.
   if (!settings.initSingleThreaded) {
      // At least one worker starts, even with a configured minimum of 0.
      SpawnInitialThreads(std::max(settings.minThreads, 1));
   }
   if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "Thread pool launched");
   }
}

void ThreadPoolFair::AddDefaultQueue(const char* name, int32_t priority,
                                     const char* completionQueue, Ref<WorkQueueImpl>& out) {
   WorkQueueSpec spec;
   spec.name = name;
   spec.priority = priority;
   spec.completionQueue = completionQueue;
   spec.itemWeight = 1;
   CreateWorkQueueInt(spec, false, out);
}

void ThreadPoolFair::SpawnInitialThreads(int32_t initialWorkers) {
   MutexLocker hold(this);
   // Checked again under the lock, as several first submitters may have seen the flag set; only
   // one of them starts the threads.
   if (!threadsPending.load()) {
      return;
   }
   for (int32_t i = 0; i < initialWorkers; ++i) {
      workers->SpawnWorker();
   }
   for (int32_t i = 0; i < ioThreads; ++i) {
      StartPoolThread(&ThreadPoolFair::IoThreadBody);
   }
   // A single fair thread is started, so batches pass through the scheduler one after another, in
   // the order they are taken.
   StartPoolThread(&ThreadPoolFair::FairThreadBody);
   threadsPending = false;
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo,
          "Thread pool fair initial threads spawned. IO: %1, Min workers: %2, Max workers: %3, "
          "Reservation ratio: %4",
          ioThreads, settings.minThreads, settings.maxThreads, settings.reservationRatio);
   }
}

void ThreadPoolFair::StartPoolThread(void (ThreadPoolFair::*body)()) {
   // The thread's function keeps its own reference, so `this` stays valid in the body until its
   // EnlistedScope has delisted the thread.
   Ref<ThreadPoolFair> self(this);
   StartThread([self, body] { (self.Get()->*body)(); });
}

void ThreadPoolFair::SubmitItem(WorkItem* item) {
   // Once the threads exist, this costs one atomic read per item; the lock is taken only while
   // they are pending.
   if (settings.initSingleThreaded && threadsPending.load(std::memory_order_acquire)) {
      SpawnInitialThreads(1);
   }
   inputQueue->Put(item);
}

void ThreadPoolFair::IoThreadBody() {
   // Declared first and so left last: the running count drops before the thread is delisted.
   EnlistedScope enlisted(this);
   CounterScope running(runningIoThreads, -1);
   threadControl->SetThreadName(threadNamePrefix + "IO");
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Entering IO thread loop");
   }
   RunIoService();
}

void ThreadPoolFair::FairThreadBody() {
   EnlistedScope enlisted(this);
   threadControl->SetThreadName(threadNamePrefix + "fair");
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Entering fair thread loop");
   }
   WorkItemBatch input;
   WorkItemBatch output;
   // Each round takes new items, finished ones and blocking notices together, lets the scheduler
   // choose what may run, and hands that to the workers. Workers put finished items back into the
   // same input queue, which closes the cycle.
   while (inputQueue->Take(input)) {
      scheduler->Run(input, output);
      if (!output.empty()) {
         workers->Dispatch(output);
      }
   }
}

void ThreadPoolFair::WorkerThreadBody() {
   EnlistedScope enlisted(this);
   CounterScope running(runningWorkers, -1);
   threadControl->SetThreadName(threadNamePrefix + "worker");
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Entering worker thread loop");
   }
   WorkItem* item;
   while (workers->GetNext(item)) {
      RunWorkItemHooks();
      // A plain pointer is enough, as the item holds its queue while it runs. BeginBlocking and
      // GetCurrentWorkQueue read it to learn whether this thread is inside an item.
      currentQueue = item->queue.Get();
      {
         ThreadStatsScope stats;
         // Keeps a flag and the previous id but no reference to item->opId, because the item is
         // handed on before this scope ends.
         OpIdScope opId(item->opId);
         RunWorkItem(item);
         // Back to the fair thread at once, so that the next item is scheduled meanwhile.
         item->stage = WorkItem::kRan;
         // Gives the item away: the fair thread may take it at any moment, so nothing after this
         // line may read it.
         inputQueue->Put(item);
      }
      currentQueue = nullptr;
   }
}

void ThreadPoolFair::RunWorkItem(WorkItem* item) {
   // With catching off, an exception passes through here and leaves WorkerThreadBody.
   if (!settings.catchWorkItemExceptions) {
      item->callback();
      // Releases what the callback captured on this worker, still under the item's opId, rather
      // than later on the thread that gets the item back.
      item->callback = nullptr;
      return;
   }
   // Moved into a local, so the captures are released here even when the callback throws, and do
   // not travel back with the item.
   Functor<void> callback = std::move(item->callback);
   item->callback = nullptr;
   RunCatching(
       [&callback] {
          callback();
          callback = nullptr;
       },
       ExceptionWording::kTextFirst);
}

ThreadPoolFair* ThreadPoolFair::CheckCurrentThread() {
   return CheckCurrentThreadOf<ThreadPoolFair>();
}

ThreadPoolWorkBinder* ThreadPoolFair::GetWorkBinder() const {
   return workBinder.Get();
}

std::string ThreadPoolFair::ToString() const {
   // The allocator exists only from Start on; before that the pool reports no idle workers.
   int32_t idle = workers ? workers->GetIdle() : 0;
   size_t count;
   {
      MutexLocker hold(this);
      count = queues.size();
   }
   // The two counts are read at different moments, so the busy figure is a snapshot that can be
   // briefly off while workers change state.
   return FormatString("ThreadPoolFair[idle:%1, busy:%2, queues:%3]", idle,
                       runningWorkers.load() - idle, static_cast<uint64_t>(count));
}

void ThreadPoolFair::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   FairWorkerAllocator::Stats allocator = workers->GetStats();
   int32_t running = runningWorkers.load();
   int64_t queueCount;
   int64_t minThreads;
   int64_t maxThreads;
   {
      // Both limits are copied under one lock, so the report does not mix values from before and
      // after a SetConfig.
      MutexLocker hold(this);
      queueCount = static_cast<int64_t>(queues.size());
      minThreads = settings.minThreads;
      maxThreads = settings.maxThreads;
   }
   builder.PushName("ThreadPool/Pelion");
   builder.AddSample("BusyThreads", running - allocator.idle);
   builder.AddSample("RunningThreads", running);
   builder.AddSample("IdleThreads", allocator.idle);
   builder.AddSample("MinThreads", minThreads);
   builder.AddSample("MaxThreads", maxThreads);
   builder.AddSample("IOThreads", runningIoThreads.load());
   builder.AddSample("QueueExec", allocator.ready);
   builder.AddSample("QueueInput", inputQueue->GetSize());
   builder.AddSample("Queues", queueCount);
   builder.AddSample("Priorities", scheduler->GetLevelCount());
   builder.PopName();
}

WorkQueue* ThreadPoolFair::GetMainThreadQueue() {
   MutexLocker hold(this);
   return mainThreadQueue.Get();
}

WorkQueue* ThreadPoolFair::GetCurrentWorkQueue() {
   if (GetThreadPoolRecord().state != ThreadPoolRecord::kPoolThread) {
      throw WrongThreadException();
   }
   // Threads that run no queue item, such as the I/O threads, the fair thread or the main thread
   // inside Run, get the long-task queue.
   return currentQueue != nullptr ? currentQueue : longTaskQueue.Get();
}

void ThreadPoolFair::FindWorkQueue(const std::string& name, Ref<WorkQueue>& out) {
   MutexLocker hold(this);
   // The main-thread queue is never entered in `queues`, so it is reached through
   // GetMainThreadQueue and not by name.
   auto found = queues.find(name);
   out = found == queues.end() ? nullptr : found->second.Get();
}

void ThreadPoolFair::CreateWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) {
   Ref<WorkQueueImpl> queue;
   CreateWorkQueueInt(spec, false, queue);
   out = queue;
}

void ThreadPoolFair::CreateSerialWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) {
   Ref<WorkQueueImpl> queue;
   CreateWorkQueueInt(spec, true, queue);
   out = queue;
}

void ThreadPoolFair::CreateWorkQueueInt(const WorkQueueSpec& spec, bool serial,
                                        Ref<WorkQueueImpl>& out) {
   // The cast turns a negative priority into a huge number (-1 becomes 4294967295), so one
   // comparison refuses both ends of the range.
   if (spec.name.empty() || static_cast<uint32_t>(spec.priority) >= FairScheduler::kLevels) {
      throw InvalidArgumentException();
   }
   // Held from the duplicate check to the insertion, so two callers cannot both create the same
   // name.
   MutexLocker hold(this);
   if (queues.count(spec.name) != 0) {
      if (logger->level >= kLogError) {
         Log(logger.Get(), kLogError, "Queue creation failed. Queue[%1] already exists.",
             spec.name);
      }
      throw AlreadyExistsException("Queue : " + spec.name);
   }
   // May throw, and does so before anything is registered, leaving the registry as it was.
   WorkQueue* completionQueue = ResolveCompletionQueue(spec);
   Ref<PriorityInfo> level;
   scheduler->GetPriorityInfo(spec.priority, level);
   Ref<WorkQueueImpl> queue =
       new WorkQueueImpl(spec, serial, completionQueue, this, level.Get(), logger.Get());
   queues[spec.name] = queue;
   out = queue;
}

// Reads `queues`, so the caller holds the pool lock. A queue naming itself is answered with null
// before the lookup, which would fail because it is not registered yet.
WorkQueue* ThreadPoolFair::ResolveCompletionQueue(const WorkQueueSpec& spec) {
   if (spec.completionQueue == spec.name) {
      return nullptr;
   }
   if (!spec.completionQueue.empty()) {
      auto found = queues.find(spec.completionQueue);
      if (found == queues.end()) {
         throw InvalidArgumentException("Completion queue does not exist");
      }
      return found->second.Get();
   }
   // Without a named completion queue, priority 3 is refused, 4 to 8 get the I/O completion queue,
   // 9 to 16 the I/O queue, and 17 upward the long-task queue.
   if (spec.priority <= 3) {
      throw InvalidArgumentException("Completion queue not specified for high priority queue.");
   }
   if (spec.priority <= 8) {
      return ioCompletionQueue.Get();
   }
   if (spec.priority <= 16) {
      return ioQueue.Get();
   }
   return longTaskQueue.Get();
}

void ThreadPoolFair::RemoveWorkQueue(const std::string& name, Ref<WorkQueue>& out) {
   MutexLocker hold(this);
   auto found = queues.find(name);
   if (found == queues.end()) {
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Queue removal failed. Queue[%1] does not exists.", name);
      }
      out = nullptr;
      return;
   }
   // The caller's reference is taken before the entry goes, so the queue survives the erase.
   // Removal only drops the name: the pool's own default queues stay in use through their members.
   out = found->second.Get();
   queues.erase(found);
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Work queue %1 removed.", name);
   }
}

void ThreadPoolFair::QueueWork(const Functor<void>& item) {
   longTaskQueue->QueueWork(item);
}

void ThreadPoolFair::QueueCompletion(Exception* error, int32_t count, const IoCompletion& done) {
   // Takes ownership of `error`. It is shared because copies of the functor must refer to one
   // exception, which is deleted with the last of them; null passes through as null.
   std::shared_ptr<Exception> owned(error);
   ioQueue->QueueWork([owned, count, done] { done(owned.get(), count); });
}

void ThreadPoolFair::ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                                  Ref<ScheduledItem>& out) {
   longTaskQueue->ScheduleWork(callback, delayUs, out);
}

void ThreadPoolFair::ScheduleIoWork(const ScheduledCallback& callback, int64_t delayUs,
                                    Ref<ScheduledItem>& out) {
   ioQueue->ScheduleWork(callback, delayUs, out);
}

bool ThreadPoolFair::RunOnce() {
   // After Shutdown a newly admitted worker would wait for ever in the stopped allocator.
   if (!IsShuttingDown() && workers->TryAllocate()) {
      // The caller becomes an ordinary worker and returns only when the allocator has no more work
      // to give; false then tells it not to call again.
      WorkerThreadBody();
      return false;
   }
   // No place was free for another worker: true while the pool still runs, so that the caller may
   // try again.
   return !IsShuttingDown();
}

void ThreadPoolFair::Run() {
   Ref<MainThreadQueue> queue;
   {
      MutexLocker hold(this);
      // Shutdown reads the queue under this lock after setting its flag, so a Run that comes
      // later returns here rather than serving a queue nobody stops.
      if (IsShuttingDown()) {
         return;
      }
      queue = new MainThreadQueue(this);
      mainThreadQueue = queue;
   }
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Main thread queue created.");
   }
   // Enlisted after the lock is released, since the first enlistment runs the start hooks.
   EnlistedScope enlisted(this);
   queue->RunLoop();
}

void ThreadPoolFair::Shutdown() {
   if (!BeginShutdown()) {
      return;
   }
   inputQueue->Stop();
   // Null when Create calls Shutdown because Start failed before the allocator was made.
   if (workers) {
      workers->Stop();
   }
   ClosePollContainers();
   Ref<MainThreadQueue> queue;
   {
      MutexLocker hold(this);
      // Only the reference is taken under the lock; the loop is stopped outside it. A Run that has
      // not entered its loop yet finds `stopped` set and returns.
      queue = mainThreadQueue;
   }
   if (queue) {
      queue->StopLoop();
   }
}

bool ThreadPoolFair::BeginBlocking(const std::string& call, bool refuseAtLimit) {
   // Only a worker inside an item counts as blocked. After false, EndBlocking must not follow: it
   // would lower a count that was never raised and build a notice without a queue.
   if (currentQueue == nullptr) {
      return false;
   }
   // May throw, and then neither the count nor the scheduler has changed. The limit covers workers
   // alone, not the I/O threads.
   CountBlocked(call, refuseAtLimit, workers->GetMaxWorkers());
   SubmitNotice(WorkItem::kBlocked);
   return true;
}

void ThreadPoolFair::EndBlocking() {
   // Must run on the thread that began the wait and before its item ends, as the notice takes its
   // queue from `currentQueue`.
   CountUnblocked();
   SubmitNotice(WorkItem::kResumed);
}

void ThreadPoolFair::SubmitNotice(WorkItem::Stage stage) {
   // Behind whatever this worker handed in before, ahead of its item's completion.
   auto* notice = new WorkItem(currentQueue, {}, std::string());
   // The notice carries no callback or opId; its stage alone sets it apart from a work item on its
   // way through the input queue.
   notice->stage = stage;
   inputQueue->Put(notice);
}

void ThreadPoolFair::GetConfig(Limits& out) {
   MutexLocker hold(this);
   out = settings.limits;
}

void ThreadPoolFair::SetConfig(const Limits& limits) {
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Thread limits update requested - taskMin: %1, taskMax: %2",
          limits.TaskMin, limits.TaskMax);
   }
   int32_t minThreads;
   int32_t maxThreads;
   {
      MutexLocker hold(this);
      ValidateLimits(settings.limits, limits);
      // Requests count task threads, while the allocator counts workers: at reservation ratio 1,
      // TaskMin 4 gives 4 + 4 / 2 + 2 = 8 workers and TaskMax 10 gives 17.
      minThreads = ThreadsForTasks(limits.TaskMin, settings.reservationRatio);
      maxThreads = ThreadsForTasks(limits.TaskMax, settings.reservationRatio);
      // First, so that a refusal leaves every limit as it was.
      workers->SetMaxWorkers(maxThreads);
      settings.limits = limits;
      settings.minThreads = minThreads;
      settings.maxThreads = maxThreads;
      scheduler->SetLimit(maxThreads);
      if (!IsShuttingDown()) {
         // Makes up only the shortfall: a minimum of 8 with 5 workers running spawns 3, and with 8
         // or more running it spawns none. Running workers are not ended here.
         for (int32_t more = minThreads - runningWorkers.load(); more > 0; --more) {
            workers->SpawnWorker();
         }
      }
   }
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Thread limits updated - Min workers: %1, Max workers: %2",
          minThreads, maxThreads);
   }
}

} // namespace Pelion::System
