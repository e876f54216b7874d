// What both thread pools share: construction, thread membership, threads, work items.
#include "pelion/system/ThreadPoolBase.h"
#include "pelion/system/ThreadPoolPoll.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/TypeName.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadHooks.h"

#include <typeinfo>

namespace Pelion::System {

using namespace Service;

// Carries a thread through its time in a pool: started by the thread control, enlisted in its
// record, then delisted. The enlistment count pairs each EnlistThread with a DelistThread, and the
// reference taken by the first keeps the pool alive until the last. A work guard holds the asio
// service open while it is idle, until BeginShutdown ends the RunIoService loops. Blocking threads
// share one atomic count, on which a further blocking call can be refused.
ThreadPoolBase::ThreadPoolBase(Config::View* config, ThreadControl* threadControl,
                               int32_t concurrencyHint)
    : config(config), threadControl(threadControl), ioService(concurrencyHint),
      ioWork(std::make_unique<
             boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          ioService.get_executor())) {
   CreateLogger(GetDefaultLogger(), "ThreadPool", logger);
   InitIoLogger();
   threadControl->Init(config, logger.Get());
}

ThreadPoolBase::~ThreadPoolBase() = default;

void ThreadPoolBase::StartThread(const Functor<void>& body) {
   Ref<Thread> thread;
   threadControl->CreateThread(body, stackSizeKb, thread);
}

void ThreadPoolBase::RunIoService() {
   // BeginShutdown sets the flag before it stops the service, so a run() ended by that stop finds
   // the loop condition false. In the other order the loop could spin, as run() on a stopped
   // service returns at once.
   while (!IsShuttingDown()) {
      ioService.run();
   }
}

ThreadPoolBase::ThreadStatsScope::ThreadStatsScope() {
   PerfCounter::EnterThreadStats();
}

ThreadPoolBase::ThreadStatsScope::~ThreadStatsScope() {
   PerfCounter::LeaveThreadStats();
}

void ThreadPoolBase::RunCatching(const Functor<void>& item, ExceptionWording wording) {
   try {
      item();
   } catch (const Throwable& e) {
      if (logger->level >= kLogPanic) {
         Log(logger.Get(), kLogPanic, "Worker: Unhandled exception: %1", e);
      }
      e.Log();
   } catch (const std::exception& e) {
      if (logger->level >= kLogPanic) {
         std::string type = GetTypeName(typeid(e));
         std::string text = e.what();
         // For a std::runtime_error saying "disk full", kTypeFirst logs the type name before "disk
         // full" and kTextFirst logs it after.
         bool typeFirst = wording == ExceptionWording::kTypeFirst;
         Log(logger.Get(), kLogPanic, "Worker: Unhandled exception:\n%1, %2",
             typeFirst ? type : text, typeFirst ? text : type);
      }
   } catch (...) {
      if (logger->level >= kLogPanic) {
         Log(logger.Get(), kLogPanic, "Worker: Unhandled exception of unknown type");
      }
   }
}

bool ThreadPoolBase::BeginShutdown() {
   threadControl->Shutdown();
   // The exchange lets exactly one caller see false and go on; later or concurrent callers leave
   // here, so the guard and the service are touched once.
   if (shuttingDown.exchange(true)) {
      return false;
   }
   ioWork.reset();
   ioService.stop();
   return true;
}

void ThreadPoolBase::CountBlocked(const std::string& call, bool refuseAtLimit,
                                  int32_t mostThreads) {
   // A failed exchange reloads `blocked`, so the limit is checked again on the fresh count. With
   // mostThreads 4, a third thread may block (2 + 1 < 4), but a fourth is refused (3 + 1 >= 4).
   int32_t blocked = blockedThreads.load();
   do {
      // Decided on the count itself, so that two threads blocking at once cannot both take
      // the last free thread.
      if (refuseAtLimit && blocked + 1 >= mostThreads) {
         throw BlockingCallRefusedException(FormatString(
             "Blocking call refused: %1 would block the last free thread of %2 (at most %3 "
             "threads, the others blocked)",
             call, ToString(), mostThreads));
      }
   } while (!blockedThreads.compare_exchange_weak(blocked, blocked + 1));
}

void ThreadPoolBase::EnlistThread() {
   ThreadPoolRecord& record = GetThreadPoolRecord();
   // A nested enlistment only counts: the pool reference, the thread control's call and the start
   // hooks belong to the first.
   if (record.enlistCount >= 1) {
      ++record.enlistCount;
   } else {
      IncRef();
      record.pool = this;
      // Until the state becomes kPoolThread at the end, FindCurrentThreadPool answers null, also
      // to the start hooks.
      record.state = ThreadPoolRecord::kEnlisting;
      record.enlistCount = 1;
      threadControl->ThreadEnlisted();
      RunThreadStartHooks();
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Thread enlisted");
      }
   }
   record.state = ThreadPoolRecord::kPoolThread;
}

void ThreadPoolBase::DelistThread() {
   ThreadPoolRecord& record = GetThreadPoolRecord();
   // A thread that never enlisted has nothing to undo.
   if (record.enlistCount < 1) {
      return;
   }
   if (record.enlistCount == 1) {
      // From here on the thread no longer passes as a pool thread, though the pool reference is
      // held until the exit hooks are done.
      record.state = ThreadPoolRecord::kDelisting;
      RunThreadExitHooks();
      threadControl->ThreadDelisted();
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Thread delisted");
      }
   }
   if (--record.enlistCount == 0) {
      ThreadPool* pool = record.pool;
      record.pool = nullptr;
      record.state = ThreadPoolRecord::kNotPoolThread;
      // May be the last reference: nothing of this pool is used after it.
      pool->DecRef();
   }
}

void ThreadPoolBase::CreateThread(const Functor<void>& body, const std::string& name,
                                  Ref<Thread>& out) {
   // The thread's function holds this reference, so the pool outlives the EnlistedScope inside it.
   // The name is used as given, without threadNamePrefix.
   Ref<ThreadPoolBase> self(this);
   threadControl->CreateThread(
       [self, body, name] {
          EnlistedScope enlisted(self.Get());
          self->threadControl->SetThreadName(name);
          body();
       },
       stackSizeKb, out);
}

} // namespace Pelion::System
