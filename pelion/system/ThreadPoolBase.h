// What both thread pools share: their asio service, the membership of their threads,
// dedicated threads, descriptor watches and what surrounds each work item.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Logger.h"
#include "pelion/system/AsioRequired.h"
#include "pelion/system/ThreadControl.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Pelion::System {

// The pool lock is the lockable base; it guards the poll containers and their items.
class ThreadPoolBase : public ThreadPool, public LockableObjectImpl {
public:
   boost::asio::io_context& GetIoService() { return ioService; }

   // One-shot watches served by poll threads of this pool, each waiting on up to the thread
   // control's most descriptors; firing queues the callback with QueueWork (or, for the
   // completions, QueueCompletion with null and 0).
   void PollWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) override;
   void PollReadWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) override;
   void PollWriteWork(const Functor<void>& callback, int32_t fd, Ref<ScheduledItem>& out) override;
   void PollReadCompletion(const IoCompletion& callback, int32_t fd,
                           Ref<ScheduledItem>& out) override;
   void PollWriteCompletion(const IoCompletion& callback, int32_t fd,
                            Ref<ScheduledItem>& out) override;
   void EnlistThread() override;
   void DelistThread() override;
   bool IsShuttingDown() override { return shuttingDown.load(std::memory_order_acquire); }
   bool IsStarted() override { return true; }
   void CreateThread(const Functor<void>& body, const std::string& name, Ref<Thread>& out) override;
   void RunMainThreadQueue() override { Run(); }
   void Stop() override { Shutdown(); }
   bool WaitForShutdown(int64_t) override { return true; }

   // The calling thread's pool when it is a pool thread of a `Pool`, else null. Asked for
   // every item and transfer: as the pool classes are final, comparing the exact type gives
   // the answer of a cast without its search through the class tree.
   template <typename Pool> static Pool* FindCurrentThreadPool() {
      static_assert(std::is_final_v<Pool>, "only a final class is found by its exact type");
      ThreadPoolRecord& record = GetThreadPoolRecord();
      if (record.state != ThreadPoolRecord::kPoolThread || record.pool == nullptr ||
          typeid(*record.pool) != typeid(Pool)) {
         return nullptr;
      }
      return static_cast<Pool*>(record.pool);
   }

protected:
   // How a pool words the unhandled standard exception of a work item.
   enum class ExceptionWording { kTypeFirst, kTextFirst };

   // Enlists the calling thread for the scope's life; the pool must outlive the scope.
   class EnlistedScope {
   public:
      explicit EnlistedScope(ThreadPool* pool) : pool(pool) { pool->EnlistThread(); }
      EnlistedScope(const EnlistedScope&) = delete;
      EnlistedScope& operator=(const EnlistedScope&) = delete;
      ~EnlistedScope() { pool->DelistThread(); }

   private:
      ThreadPool* const pool;
   };

   // Makes the "ThreadPool" logger and the shared "IO" logger, builds the asio service with
   // `concurrencyHint`, and lets the thread control apply its settings from `config`.
   ThreadPoolBase(Service::Config::View* config, ThreadControl* threadControl,
                  int32_t concurrencyHint);
   ~ThreadPoolBase() override;

   // The calling thread's pool when it is a pool thread of a `Pool`, else
   // WrongThreadException.
   template <typename Pool> static Pool* CheckCurrentThreadOf() {
      if (Pool* pool = FindCurrentThreadPool<Pool>()) {
         return pool;
      }
      throw WrongThreadException();
   }

   // A detached thread with the pool's stack size; `body` holds what it needs, the pool
   // above all.
   void StartThread(const Functor<void>& body);
   // The asio service's loop until Shutdown; the work guard keeps it from returning earlier.
   void RunIoService();
   // Work items run inside the thread's statistics scope, left also when they throw.
   class ThreadStatsScope {
   public:
      ThreadStatsScope();
      ThreadStatsScope(const ThreadStatsScope&) = delete;
      ThreadStatsScope& operator=(const ThreadStatsScope&) = delete;
      ~ThreadStatsScope();
   };
   // Runs `item`, logging and swallowing whatever leaves it.
   void RunCatching(const Functor<void>& item, ExceptionWording wording);
   // Shutdown's first steps: the thread control's Shutdown, then the flag, then the asio
   // service stops. False when the pool was stopping already.
   bool BeginShutdown();
   // Takes the poll containers out of the pool and closes each, so that its thread ends.
   void ClosePollContainers();
   // One more thread in a blocking region; with `refuseAtLimit`, BlockingCallRefusedException
   // naming `call` instead when all the other threads of the `mostThreads` the pool may have
   // are blocked already.
   void CountBlocked(const std::string& call, bool refuseAtLimit, int32_t mostThreads);
   void CountUnblocked() { blockedThreads.fetch_sub(1); }

   const Ref<Service::Config::View> config;
   const Ref<ThreadControl> threadControl;
   Ref<Service::Logger> logger;
   // Set by the pool's constructor; empty or ending in "-".
   std::string threadNamePrefix;
   int64_t stackSizeKb = 256;

private:
   class PollContainer;
   class PollableItem;
   class WorkPollableItem;
   class IOPollableItem;

   void AddPollableItem(PollableItem* item, Ref<ScheduledItem>& out);
   // Under the pool lock.
   PollContainer* GetPollContainer();
   void PollThread(PollContainer* container);
   bool CancelPollableItem(PollContainer* container, PollableItem* item);

   boost::asio::io_context ioService;
   std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> ioWork;
   std::atomic<bool> shuttingDown{false};
   std::list<Ref<PollContainer>> pollContainers;
   std::atomic<int32_t> blockedThreads{0};
};

} // namespace Pelion::System
