// A named queue of work items that runs at most a set number of them at once.
#include "qor/common/QorWorkQueue.h"

#include "ostra/nalva/Nalva.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"

#include <algorithm>
#include <cxxabi.h>
#include <exception>

namespace {

// Start and Enqueue ask for workers under the queue's lock, and each worker runs Work on the pool,
// pass after pass, until it finds no item. The count activeWorkers, guarded by the same lock,
// keeps the workers within _numThreads and tells WaitIdle when the last has left. Items and the
// post hook run through RunGuarded with the lock released. With profiling on, a pass gathers its
// samples in its worker's own builder and merges them into the published map at its end.
Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;

int64_t MillisecondsSince(uint64_t startUs) {
   // Whole milliseconds, rounded down: 2999 microseconds give 2.
   return int64_t((Pelion::System::GetMonotonicTime() - startUs) / 1000);
}

} // namespace

QorWorkQueue::QorWorkQueue(const std::string& name, int32_t limit)
    : lock(new QorMutex("QorWorkQueue-" + name, 0, false)), _numThreads(limit), name(name) {}

QorWorkQueue::QorWorkQueue(const std::string& name, const Pelion::Functor<void>& postHook)
    : lock(new QorMutex("QorWorkQueue-" + name, 0, false)), _postHook(postHook), _numThreads(1),
      name(name) {}

QorWorkQueue::~QorWorkQueue() = default;

bool QorWorkQueue::Start(bool keepQueued) {
   QorLocker hold(*lock);
   if (_started) {
      return false;
   }
   if (!keepQueued) {
      _items.clear();
   }
   // Enqueue posts no worker before the start, so the items kept from then get theirs here.
   StartWorkers(uint32_t(_items.size()));
   // Set only after the posting: if that throws, the queue still counts as not started and Start
   // can be called again.
   _started = true;
   return true;
}

void QorWorkQueue::Enqueue(const Pelion::Functor<void>& function) {
   QorLocker hold(*lock);
   _items.push_back(Item{function, Pelion::System::GetMonotonicTime()});
   if (_started) {
      StartWorkers(1);
   }
}

uint32_t QorWorkQueue::GetSize() {
   QorLocker hold(*lock);
   return uint32_t(_items.size());
}

QorWorkQueue::State QorWorkQueue::GetState() {
   QorLocker hold(*lock);
   return State{uint32_t(activeWorkers), _started, bool(_postHook), uint32_t(_items.size())};
}

bool QorWorkQueue::WaitIdle(int64_t timeoutMs) {
   {
      QorLocker hold(*lock);
      // An idle queue answers here, before the blocking region is entered, which could refuse the
      // wait.
      if (activeWorkers == 0) {
         return true;
      }
   }
   // The workers run on the application's pool.
   Pelion::System::BlockingRegion blocking("QorWorkQueue::WaitIdle of " + name,
                                           Pelion::System::GetProcessThreadPool());
   QorLocker hold(*lock);
   // The count is tested afresh, since workers may have come or gone while the lock was free.
   return lock->WaitUntil([this] { return activeWorkers == 0; }, timeoutMs);
}

bool QorWorkQueue::GetProfiling() {
   QorLocker hold(*lock);
   return profiling;
}

void QorWorkQueue::SetProfiling(bool enabled) {
   QorLocker hold(*lock);
   profiling = enabled;
}

void QorWorkQueue::StartWorkers(uint32_t count) {
   // Added in 64 bits so that a large count cannot overflow. With 3 workers active, a count of 4
   // and a limit of 5, the target is 5 and two workers are posted.
   const int32_t target = int32_t(std::min(int64_t(activeWorkers) + count, int64_t(_numThreads)));
   while (activeWorkers < target) {
      // Counted only once posted, so a pool that refuses leaves the count right.
      Pelion::Ref<QorWorkQueue> self(this);
      // The captured reference keeps the queue alive until the worker has finished, even if its
      // owner lets go earlier.
      Csi::QueueWorkItem([self] { self->Work(); });
      ++activeWorkers;
   }
}

void QorWorkQueue::Work() {
   std::list<Item> taken;
   // Fresh for every pass; reset rather than made again so that its storage is reused.
   Pelion::PerfCounter::LwStatsBuilderImpl builder;
   for (;;) {
      bool profiled;
      {
         QorLocker hold(*lock);
         if (_items.empty()) {
            // Leaving is decided under the same lock as the emptiness test. An Enqueue therefore
            // either comes before the test and its item is seen, or comes after and finds the
            // lower count, so it can post a new worker. With a gap between the two, an item could
            // be left with no worker to run it.
            if (--activeWorkers == 0) {
               lock->Signal();
            }
            return;
         }
         profiled = profiling;
         if (profiled) {
            builder.Reset();
            builder.PushName("QorWorkQueue");
            builder.PushName(name);
            builder.AddSample("QueueSize", int64_t(_items.size()), meters);
         }
         // With several workers each takes a single item, leaving the rest to the others. A lone
         // worker takes the whole list, which forms the batch that the post hook follows. Splicing
         // moves the nodes without copying the functions.
         if (_numThreads > 1) {
            taken.splice(taken.end(), _items, _items.begin());
         } else {
            taken.splice(taken.end(), _items);
         }
      }
      Pelion::PerfCounter::LwStatsBuilderImpl* stats = profiled ? &builder : nullptr;
      for (const Item& item : taken) {
         RunItem(item, stats);
      }
      taken.clear();
      // Items that arrive while the batch or the hook runs wait for the next pass and get a hook
      // call of their own.
      if (_numThreads <= 1 && _postHook) {
         const uint64_t start = Pelion::System::GetMonotonicTime();
         RunGuarded(_postHook, "post hook");
         if (profiled) {
            builder.AddSample("PostHookTime", MillisecondsSince(start), meters);
         }
      }
      if (profiled) {
         Pelion::PerfCounter::GetPublishedAccumulatorMap()->Merge(builder);
      }
   }
}

void QorWorkQueue::RunItem(const Item& item, Pelion::PerfCounter::LwStatsBuilderImpl* stats) {
   const uint64_t start = Pelion::System::GetMonotonicTime();
   RunGuarded(item.function, "work item");
   if (stats != nullptr) {
      // The waiting time ends at the moment the work time begins, so the two samples do not
      // overlap.
      stats->AddSample("QueueTime", int64_t((start - item.enqueueTime) / 1000), meters);
      stats->AddSample("WorkTime", MillisecondsSince(start), meters);
   }
}

void QorWorkQueue::RunGuarded(const Pelion::Functor<void>& function, const char* what) {
   // The worker must outlive what it runs: an exception leaving it would take the rest of the
   // batch with it and leave activeWorkers counting a worker that is gone.
   std::string failure;
   try {
      function();
      return;
   } catch (const Ostra::Fault::ManagedObjectNotFound::Exception&) {
      // The object went away while the item waited: nothing is left to do.
      return;
   } catch (const abi::__forced_unwind&) {
      // Thread cancellation unwinds the stack with this exception; a handler that swallowed it
      // would bring the process down, so it is passed on.
      throw;
   } catch (const std::exception& e) {
      failure = e.what();
   } catch (...) {
      failure = "an unknown exception";
   }
   Pelion::Service::Logger* logger = QorGetModuleLogger("qorLro");
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, "[QorWorkQueue] %1: %2 threw %3",
                           name, what, failure);
   }
}
