// The thread pool built on one asio service: threads, posting, group accounting, shutdown.
#include "pelion/system/ThreadPoolAsio.h"

#include "lib/log/panic.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/TypeName.h"
#include "pelion/system/ScheduledTimer.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPoolAsioWorkBinder.h"
#include "pelion/system/ThreadPoolConfig.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace Pelion::System {

using namespace Service;

namespace {

// What the test switches throw after an item: a type no handler of the system names.
struct UncatchableTestException {};

// Adds `step` to a counter when the scope ends, also when an exception leaves it.
class CounterScope {
public:
   CounterScope(std::atomic<int32_t>& counter, int32_t step) : counter(counter), step(step) {}
   CounterScope(const CounterScope&) = delete;
   CounterScope& operator=(const CounterScope&) = delete;
   ~CounterScope() { counter.fetch_add(step); }

private:
   std::atomic<int32_t>& counter;
   const int32_t step;
};

// The group whose handler the calling thread runs, -1 between handlers.
thread_local int32_t runningGroup = -1;

// Sets the running group for a handler, and puts the outer value back after it.
class RunningGroupScope {
public:
   explicit RunningGroupScope(int32_t group) : outer(std::exchange(runningGroup, group)) {}
   RunningGroupScope(const RunningGroupScope&) = delete;
   RunningGroupScope& operator=(const RunningGroupScope&) = delete;
   ~RunningGroupScope() { runningGroup = outer; }

private:
   const int32_t outer;
};

void RaiseTo(std::atomic<int32_t>& peak, int32_t value) {
   int32_t seen = peak.load(std::memory_order_relaxed);
   while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
   }
}

// The handler posted for a work item: on the pool thread that takes it from the service it
// hands the item to that thread's pool, counted in `group`.
auto BindWork(int32_t group, Functor<void> inner) {
   return [group, inner = std::move(inner)]() mutable {
      ThreadPoolAsio::CheckCurrentThread()->HandleWork(group, inner);
   };
}

int32_t ReadMaxConcurrency(Config::View* config) {
   int32_t maxConcurrency = INT32_MAX;
   ReadSetting(config, "maxConcurrency", maxConcurrency);
   return maxConcurrency;
}

} // namespace

void ThreadPoolAsio::Create(Config::View* config, ThreadControl* threadControl,
                            Ref<ThreadPoolAsio>& out) {
   // Threads take references to the pool, so they start only once the creator holds one.
   Ref<ThreadPoolAsio> pool = new ThreadPoolAsio(config, threadControl, ReadMaxConcurrency(config));
   pool->Start();
   out = pool;
}

ThreadPoolAsio::ThreadPoolAsio(Config::View* config, ThreadControl* threadControl,
                               int32_t maxConcurrency)
    : ThreadPoolBase(config, threadControl, maxConcurrency), maxConcurrency(maxConcurrency),
      binder(new ThreadPoolAsioWorkBinder()) {
   ReadGroup(groups[kIoGroup], kIoGroup, "I/O", "IoMin", 2, "IoMax", 200,
             "generateExceptionOnIoHandler");
   ReadGroup(groups[kTaskGroup], kTaskGroup, "Task", "TaskMin", 2, "TaskMax", 10,
             "generateExceptionOnWorkItem");
   ReadSetting(config, "threadNamePrefix", threadNamePrefix);
   if (!threadNamePrefix.empty()) {
      threadNamePrefix += "-";
   }
   int64_t configuredStackSizeKb = kDefaultStackSizeKb;
   ReadSetting(config, "ThreadStackSizeKb", configuredStackSizeKb);
   stackSizeKb = ClampStackSizeKb(configuredStackSizeKb, logger.Get(),
                                  "Stack size value %1 smaller than minStackSize %2, Set to min");
   ReadSetting(config, "catchWorkItemExceptions", catchWorkItemExceptions);
   ReadSetting(config, "initSingleThreaded", initSingleThreaded);
}

ThreadPoolAsio::~ThreadPoolAsio() = default;

void ThreadPoolAsio::ReadGroup(Group& group, int32_t index, const char* name, const char* minKey,
                               int32_t minDefault, const char* maxKey, int32_t maxDefault,
                               const char* exceptionKey) {
   group.index = index;
   group.name = name;
   int32_t min = minDefault;
   int32_t max = maxDefault;
   ReadSetting(config.Get(), minKey, min);
   ReadSetting(config.Get(), maxKey, max);
   ReadSetting(config.Get(), exceptionKey, group.generateException);
   group.min = min;
   group.max = max;
   GetSystemFactory()->CreateMutex(group.queueLock);
   if (min > max) {
      throw InvalidArgumentException(FormatString("'%1' is greater than '%2'", minKey, maxKey));
   }
}

void ThreadPoolAsio::Start() {
   if (!initSingleThreaded) {
      int32_t threads = std::max(1, groups[kIoGroup].min + groups[kTaskGroup].min);
      try {
         for (int32_t i = 0; i < threads; ++i) {
            threadCount.fetch_add(1);
            try {
               SpawnThread();
            } catch (...) {
               threadCount.fetch_sub(1);
               throw;
            }
         }
      } catch (...) {
         Shutdown();
         throw;
      }
   }
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo,
          "Thread pool on asio: Min Io, Max Io, Min Task, Max Task, Max Concurency: %1, %2, %3, "
          "%4, %5",
          groups[kIoGroup].min.load(), groups[kIoGroup].max.load(), groups[kTaskGroup].min.load(),
          groups[kTaskGroup].max.load(), maxConcurrency);
   }
   if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "Thread pool launched");
   }
}

void ThreadPoolAsio::SpawnThread() {
   Ref<ThreadPoolAsio> self(this);
   StartThread([self] { self->ThreadMain(); });
}

void ThreadPoolAsio::ThreadMain() {
   EnlistedScope enlisted(this);
   threadControl->SetThreadName(threadNamePrefix + "worker");
   idleCount.fetch_add(1);
   CounterScope leaveIdle(idleCount, -1);
   CounterScope leaveCount(threadCount, -1);
   RunIoService();
}

ThreadPoolAsio* ThreadPoolAsio::CheckCurrentThread() {
   return CheckCurrentThreadOf<ThreadPoolAsio>();
}

void ThreadPoolAsio::HandleWork(int32_t group, Functor<void>& item) {
   int32_t left = idleCount.fetch_sub(1) - 1;
   CounterScope backToIdle(idleCount, 1);
   if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "%1 HandleWork(type: %2, fun: %3)", ToString(), group,
          GetTypeName(item.target_type()));
   }
   Group& accounted = groups[group];
   RunInGroup(accounted, item, left);
   DrainGroup(accounted);
   if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "HandleWork() leaving");
   }
}

void ThreadPoolAsio::RunInGroup(Group& group, Functor<void>& item, int32_t left) {
   int32_t running = group.running.fetch_add(1) + 1;
   if (running <= group.max.load(std::memory_order_relaxed) && !group.queueing.load()) {
      CounterScope done(group.running, -1);
      RaiseTo(group.peakRunning, running);
      if (left < 1) {
         Grow();
      }
      DoWork(group, item);
      return;
   }
   group.running.fetch_sub(1);
   int32_t length;
   {
      MutexLocker hold(*group.queueLock);
      group.pending.push_back(std::move(item));
      group.queueing = true;
      length = static_cast<int32_t>(group.pending.size());
      RaiseTo(group.peakQueued, length);
   }
   ReportUsage(group, length);
}

void ThreadPoolAsio::Grow() {
   int32_t limit = groups[kIoGroup].max.load(std::memory_order_relaxed) +
                   groups[kTaskGroup].max.load(std::memory_order_relaxed);
   // Read first: at the limit, which busy pools reach often, this spares two atomic writes.
   if (threadCount.load() >= limit) {
      return;
   }
   if (threadCount.fetch_add(1) >= limit) {
      threadCount.fetch_sub(1);
      return;
   }
   // A pool that cannot grow still runs the item in hand.
   try {
      SpawnThread();
   } catch (const std::exception& e) {
      threadCount.fetch_sub(1);
      if (logger->level >= kLogWarning) {
         Log(logger.Get(), kLogWarning, "Failed to start a pool thread: %1", e);
      }
   }
}

void ThreadPoolAsio::HandleDrain(int32_t group) {
   int32_t left = idleCount.fetch_sub(1) - 1;
   CounterScope backToIdle(idleCount, 1);
   if (left < 1) {
      Grow();
   }
   DrainGroup(groups[group]);
}

void ThreadPoolAsio::DrainGroup(Group& group) {
   while (group.queueing.load()) {
      Functor<void> item;
      int32_t length;
      {
         MutexLocker hold(*group.queueLock);
         if (group.pending.empty()) {
            group.queueing = false;
            return;
         }
         if (group.running.fetch_add(1) + 1 > group.max.load(std::memory_order_relaxed)) {
            group.running.fetch_sub(1);
            return;
         }
         item = std::move(group.pending.front());
         group.pending.pop_front();
         length = static_cast<int32_t>(group.pending.size());
         if (length == 0) {
            group.queueing = false;
         }
      }
      {
         CounterScope done(group.running, -1);
         DoWork(group, item);
      }
      ReportUsage(group, length);
   }
}

void ThreadPoolAsio::ReportUsage(Group& group, int32_t length) {
   if (length <= 1) {
      return;
   }
   int32_t level = group.reportLevel.load();
   if ((length != 2 * level && length != level / 2) ||
       !group.reportLevel.compare_exchange_strong(level, length)) {
      return;
   }
   if (logger->level >= kLogVerbose) {
      Log(logger.Get(), kLogVerbose,
          "Thread pool usage : Total:[Working: %1/%2 (Running: %3)] %4:[Working: %5/%6 (Peak: "
          "%7), Queued: %8 (Peak: %9)]",
          groups[kIoGroup].running.load() + groups[kTaskGroup].running.load(),
          groups[kIoGroup].max.load() + groups[kTaskGroup].max.load(), threadCount.load(),
          group.name, group.running.load(), group.max.load(), group.peakRunning.load(), length,
          group.peakQueued.load());
   }
}

void ThreadPoolAsio::DoWork(Group& group, Functor<void>& item) {
   // Here, not where the item was handed over: a queued item runs on whichever thread drains
   // its group.
   RunWorkItemHooks();
   RunningGroupScope running(group.index);
   auto run = [&item, generateException = group.generateException] {
      item();
      if (generateException) {
         throw UncatchableTestException();
      }
   };
   ThreadStatsScope stats;
   if (catchWorkItemExceptions) {
      RunCatching(run, ExceptionWording::kTypeFirst);
   } else {
      run();
   }
}

std::string ThreadPoolAsio::ToString() const {
   return FormatString("ThreadPool[idle:%1, busy_io:%2, busy_long:%3]", idleCount.load(),
                       groups[kIoGroup].running.load(), groups[kTaskGroup].running.load());
}

void ThreadPoolAsio::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   builder.PushName("ThreadPool/Pelion");
   builder.AddSample("IOThreads", groups[kIoGroup].running.load());
   builder.AddSample("WorkerThreads", groups[kTaskGroup].running.load());
   builder.AddSample("RunningThreads", threadCount.load());
   builder.AddSample("IdleThreads", idleCount.load());
   builder.AddSample("MinIOThreads", groups[kIoGroup].min.load());
   builder.AddSample("MaxIOThreads", groups[kIoGroup].max.load());
   builder.AddSample("MinWorkerThreads", groups[kTaskGroup].min.load());
   builder.AddSample("MaxWorkerThreads", groups[kTaskGroup].max.load());
   builder.PopName();
}

void ThreadPoolAsio::FindWorkQueue(const std::string&, Ref<WorkQueue>&) {
   NOT_REACHED();
}

void ThreadPoolAsio::CreateWorkQueue(const WorkQueueSpec&, Ref<WorkQueue>&) {
   NOT_REACHED();
}

void ThreadPoolAsio::CreateSerialWorkQueue(const WorkQueueSpec&, Ref<WorkQueue>&) {
   NOT_REACHED();
}

void ThreadPoolAsio::RemoveWorkQueue(const std::string&, Ref<WorkQueue>&) {
   NOT_REACHED();
}

void ThreadPoolAsio::QueueWork(const Functor<void>& item) {
   boost::asio::post(GetIoService(), BindWork(kTaskGroup, item));
}

void ThreadPoolAsio::QueueCompletion(Exception* error, int32_t count, const IoCompletion& done) {
   std::shared_ptr<Exception> owned(error);
   boost::asio::post(GetIoService(),
                     BindWork(kIoGroup, [owned, count, done] { done(owned.get(), count); }));
}

void ThreadPoolAsio::ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                                  Ref<ScheduledItem>& out) {
   Schedule(0, callback, delayUs, out);
}

void ThreadPoolAsio::ScheduleIoWork(const ScheduledCallback& callback, int64_t delayUs,
                                    Ref<ScheduledItem>& out) {
   Schedule(1, callback, delayUs, out);
}

void ThreadPoolAsio::Schedule(int32_t kind, const ScheduledCallback& callback, int64_t delayUs,
                              Ref<ScheduledItem>& out) {
   if (delayUs < 0) {
      throw InvalidArgumentException();
   }
   // The handler keeps the timer alive until it ran; the service owns the handler, so a
   // timer that never fires goes with the service.
   Ref<ScheduledTimer> timer = new ScheduledTimer(GetIoService());
   ScheduledTimer::Handler expired = [callback, timer](const boost::system::error_code& error) {
      if (error != boost::asio::error::operation_aborted) {
         callback(timer.Get());
      }
   };
   timer->Start(delayUs, binder->Bind(kind, GetCurrentWorkQueue(), std::move(expired)));
   out = timer;
}

bool ThreadPoolAsio::RunOnce() {
   threadCount.fetch_add(1);
   ThreadMain();
   return !IsShuttingDown();
}

void ThreadPoolAsio::Run() {
   while (RunOnce()) {
   }
}

void ThreadPoolAsio::Shutdown() {
   if (BeginShutdown()) {
      ClosePollContainers();
   }
}

bool ThreadPoolAsio::BeginBlocking(const std::string& call, bool refuseAtLimit) {
   if (runningGroup < 0) {
      return false;
   }
   CountBlocked(call, refuseAtLimit,
                groups[kIoGroup].max.load(std::memory_order_relaxed) +
                    groups[kTaskGroup].max.load(std::memory_order_relaxed));
   Group& group = groups[runningGroup];
   group.running.fetch_sub(1);
   // The handlers that wait in the group start only when one of its handlers ends.
   if (group.queueing.load()) {
      boost::asio::post(GetIoService(),
                        [index = group.index] { CheckCurrentThread()->HandleDrain(index); });
   }
   return true;
}

void ThreadPoolAsio::EndBlocking() {
   groups[runningGroup].running.fetch_add(1);
   CountUnblocked();
}

ThreadPool::Limits ThreadPoolAsio::CurrentLimits() const {
   return {groups[kTaskGroup].min, groups[kTaskGroup].max, groups[kIoGroup].min,
           groups[kIoGroup].max};
}

void ThreadPoolAsio::GetConfig(Limits& out) {
   MutexLocker hold(this);
   out = CurrentLimits();
}

void ThreadPoolAsio::SetConfig(const Limits& limits) {
   MutexLocker hold(this);
   ValidateLimits(CurrentLimits(), limits);
   groups[kTaskGroup].min = limits.TaskMin;
   groups[kTaskGroup].max = limits.TaskMax;
   groups[kIoGroup].min = limits.IoMin;
   groups[kIoGroup].max = limits.IoMax;
   if (logger->level >= kLogVerbose) {
      Log(logger.Get(), kLogVerbose,
          "[SetConfig] Thread info: IoMin: %1, IoMax: %2, TaskMin: %3, TaskMax: %4", limits.IoMin,
          limits.IoMax, limits.TaskMin, limits.TaskMax);
   }
}

} // namespace Pelion::System
