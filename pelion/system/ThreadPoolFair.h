// The default thread pool: prioritised, fairly shared work queues.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/system/FairInputQueue.h"
#include "pelion/system/FairScheduler.h"
#include "pelion/system/FairWorkerAllocator.h"
#include "pelion/system/ThreadControl.h"
#include "pelion/system/ThreadPoolBase.h"
#include "pelion/system/ThreadPoolFairConfig.h"
#include "pelion/system/ThreadPoolWorkBinder.h"
#include "pelion/system/WorkItem.h"
#include "pelion/system/WorkQueueImpl.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Pelion::System {

class ThreadPoolFairWorkBinder;

// Four kinds of threads: I/O threads run the pool's asio service (sockets, resolution,
// timers); workers run items, started on demand between the configured minimum and maximum;
// one fair thread moves items through the scheduler to the workers; poll threads watch
// descriptors. The main thread serves the main-thread queue in Run. All work goes through
// named queues; three default queues always exist. Lock order: the pool lock before the
// scheduler's or the allocator's.
class ThreadPoolFair final : public ThreadPoolBase {
public:
   static constexpr const char* kIoCompletionQueueName = "pelionDefaultIOCompletionQueue";
   static constexpr const char* kIoQueueName = "pelionDefaultIOQueue";
   static constexpr const char* kLongTaskQueueName = "pelionDefaultLongTaskQueue";

   // Builds and starts a pool from the thread-pool section (null: the defaults). A failure
   // to start its threads shuts the new pool down and propagates.
   static void Create(Service::Config::View* config, ThreadControl* threadControl,
                      Ref<ThreadPoolFair>& out);
   // The calling thread's pool when it is a pool thread of a fair pool, else
   // WrongThreadException.
   static ThreadPoolFair* CheckCurrentThread();

   ThreadPoolWorkBinder* GetWorkBinder() const;
   // Every item of every queue arrives here.
   void SubmitItem(WorkItem* item);
   FairScheduler* GetScheduler() const { return scheduler.Get(); }
   Service::Logger* GetLogger() const { return logger.Get(); }

   // "ThreadPoolFair[idle:%1, busy:%2, queues:%3]".
   std::string ToString() const override;
   // The pool's counters under "ThreadPool/Pelion".
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

   WorkQueue* GetLongTaskQueue() override { return longTaskQueue.Get(); }
   WorkQueue* GetIoQueue() override { return ioQueue.Get(); }
   WorkQueue* GetMainThreadQueue() override;
   void FindWorkQueue(const std::string& name, Ref<WorkQueue>& out) override;
   WorkQueue* GetCurrentWorkQueue() override;
   // InvalidArgumentException for an empty name, a priority outside 0..25 or a completion
   // queue that does not resolve; AlreadyExistsException for a registered name.
   void CreateWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) override;
   void CreateSerialWorkQueue(const WorkQueueSpec& spec, Ref<WorkQueue>& out) override;
   // Items already queued on the removed queue still run.
   void RemoveWorkQueue(const std::string& name, Ref<WorkQueue>& out) override;
   void QueueWork(const Functor<void>& item) override;
   void QueueCompletion(Exception* error, int32_t count, const IoCompletion& done) override;
   void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                     Ref<ScheduledItem>& out) override;
   void ScheduleIoWork(const ScheduledCallback& callback, int64_t delayUs,
                       Ref<ScheduledItem>& out) override;
   // Runs the calling thread as a worker when the allocator admits one more.
   bool RunOnce() override;
   void Run() override;
   void Shutdown() override;
   void GetConfig(Limits& out) override;
   void SetConfig(const Limits& limits) override;
   // On a worker: the scheduler gives the item's slot back meanwhile, and refuses when every
   // other worker of the maximum is blocked.
   bool BeginBlocking(const std::string& call, bool refuseAtLimit) override;
   void EndBlocking() override;

private:
   class MainThreadQueue;

   ThreadPoolFair(Service::Config::View* config, ThreadControl* threadControl);
   ~ThreadPoolFair() override;

   void Start();
   void SpawnInitialThreads(int32_t workers);
   void StartPoolThread(void (ThreadPoolFair::*body)());
   void IoThreadBody();
   void FairThreadBody();
   void WorkerThreadBody();
   void RunWorkItem(WorkItem* item);
   // Tells the scheduler about the item the calling worker runs.
   void SubmitNotice(WorkItem::Stage stage);
   void CreateWorkQueueInt(const WorkQueueSpec& spec, bool serial, Ref<WorkQueueImpl>& out);
   // Under the pool lock.
   WorkQueue* ResolveCompletionQueue(const WorkQueueSpec& spec);
   void AddDefaultQueue(const char* name, int32_t priority, const char* completionQueue,
                        Ref<WorkQueueImpl>& out);

   int32_t ioThreads;
   std::atomic<int32_t> runningWorkers{0};
   std::atomic<int32_t> runningIoThreads{0};
   ThreadPoolFairConfig settings;
   Ref<WorkQueueImpl> longTaskQueue;
   Ref<WorkQueueImpl> ioQueue;
   Ref<WorkQueueImpl> ioCompletionQueue;
   std::map<std::string, Ref<WorkQueueImpl>> queues;
   Ref<MainThreadQueue> mainThreadQueue;
   Ref<ThreadPoolFairWorkBinder> workBinder;
   // Read without the lock on every submission, so that only the first pays for it.
   std::atomic<bool> threadsPending{true};
   Ref<FairInputQueue> inputQueue;
   Ref<FairScheduler> scheduler;
   std::unique_ptr<FairWorkerAllocator> workers;
};

} // namespace Pelion::System
