// The thread pool built on one asio service, with an I/O group and a task group.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Mutex.h"
#include "pelion/system/ThreadControl.h"
#include "pelion/system/ThreadPoolBase.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace Pelion::System {

class ThreadPoolAsioWorkBinder;

// Every pool thread runs the asio service; each handler it takes is counted in the group
// "I/O" (index 0) or "Task" (index 1). A group runs at most its maximum of handlers at once;
// beyond that its handlers wait in the group's own queue, in arrival order. A thread is added
// whenever one starts a handler and none is left waiting in the service, up to the sum of the
// two maxima. Named work queues do not exist here: their operations stop the process.
// Work carries no operation id.
class ThreadPoolAsio final : public ThreadPoolBase {
public:
   static constexpr int32_t kIoGroup = 0;
   static constexpr int32_t kTaskGroup = 1;

   // Builds and starts a pool from the thread-pool section (null: the defaults).
   // InvalidArgumentException when a group's minimum exceeds its maximum; a failure to start
   // its threads shuts the new pool down and propagates.
   static void Create(Service::Config::View* config, ThreadControl* threadControl,
                      Ref<ThreadPoolAsio>& out);

   // The calling thread's pool when it is a pool thread of an asio pool, else
   // WrongThreadException.
   static ThreadPoolAsio* CheckCurrentThread();

   ThreadPoolAsioWorkBinder* GetWorkBinder() const { return binder.Get(); }
   // Runs `item` on the calling pool thread, counted in `group` (or queued in it).
   void HandleWork(int32_t group, Functor<void>& item);

   // "ThreadPool[idle:%1, busy_io:%2, busy_long:%3]".
   std::string ToString() const override;
   // Eight counters under "ThreadPool/Pelion".
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

   WorkQueue* GetLongTaskQueue() override { return nullptr; }
   WorkQueue* GetIoQueue() override { return nullptr; }
   WorkQueue* GetMainThreadQueue() override { return nullptr; }
   void FindWorkQueue(const std::string& name, Ref<WorkQueue>& out) override;
   WorkQueue* GetCurrentWorkQueue() override { return nullptr; }
   void CreateWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) override;
   void CreateSerialWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) override;
   void RemoveWorkQueue(const std::string& name, Ref<WorkQueue>& out) override;
   void QueueWork(const Functor<void>& item) override;
   void QueueCompletion(Exception* error, int32_t count, const IoCompletion& done) override;
   void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                     Ref<ScheduledItem>& out) override;
   void ScheduleIoWork(const ScheduledCallback& callback, int64_t delayUs,
                       Ref<ScheduledItem>& out) override;
   // There are no queues here: the main thread simply joins the pool until it stops.
   bool RunOnce() override;
   void Run() override;
   void Shutdown() override;
   void GetConfig(Limits& out) override;
   void SetConfig(const Limits& limits) override;
   // In a handler: its group stops counting it meanwhile, and the wait is refused when every
   // other thread of the two maxima together is blocked.
   bool BeginBlocking(const std::string& call, bool refuseAtLimit) override;
   void EndBlocking() override;

private:
   // Handlers of one kind: how many run, and those waiting because the group was full.
   struct Group {
      int32_t index = 0;
      std::string name;
      // Read without a lock on the dispatch path; written under the pool lock.
      std::atomic<int32_t> min{0};
      std::atomic<int32_t> max{0};
      std::atomic<int32_t> running{0};
      std::atomic<int32_t> peakRunning{0};
      Ref<Mutex> queueLock;
      std::deque<Functor<void>> pending;
      // Set while items wait in `pending`: new handlers of the group then queue behind them.
      std::atomic<bool> queueing{false};
      std::atomic<int32_t> peakQueued{0};
      // The queue length of the last usage report.
      std::atomic<int32_t> reportLevel{1};
      bool generateException = false;
   };

   ThreadPoolAsio(Service::Config::View* config, ThreadControl* threadControl,
                  int32_t maxConcurrency);
   ~ThreadPoolAsio() override;

   void ReadGroup(Group& group, int32_t index, const char* name, const char* minKey,
                  int32_t minDefault, const char* maxKey, int32_t maxDefault,
                  const char* exceptionKey);
   void Start();
   // Read under the pool lock.
   Limits CurrentLimits() const;
   void SpawnThread();
   void Grow();
   void ThreadMain();
   void Schedule(int32_t kind, const ScheduledCallback& callback, int64_t delayUs,
                 Ref<ScheduledItem>& out);
   void RunInGroup(Group& group, Functor<void>& item, int32_t left);
   // A handler of its own that runs what waits in the group.
   void HandleDrain(int32_t group);
   void DrainGroup(Group& group);
   void ReportUsage(Group& group, int32_t length);
   void DoWork(Group& group, Functor<void>& item);

   const int32_t maxConcurrency;
   std::atomic<int32_t> threadCount{0};
   std::atomic<int32_t> idleCount{0};
   Group groups[2];
   bool catchWorkItemExceptions = false;
   bool initSingleThreaded = false;
   Ref<ThreadPoolAsioWorkBinder> binder;
};

} // namespace Pelion::System
