// A named queue of work items that runs at most a set number of them at once on the
// application's thread pool.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"

#include <cstdint>
#include <list>
#include <string>

namespace Pelion::PerfCounter {
class LwStatsBuilderImpl;
}

// Keeps no thread of its own: work items ("workers") are posted to the pool as items arrive,
// each drains the queue and leaves when it finds it empty. With a limit of 1 the items run one
// after another in arrival order, in batches of what was waiting, each batch followed by the
// post hook. An item (or the post hook) that throws is logged and counts as done; the rest
// still run. Thread safe; items run without the queue's lock.
class QorWorkQueue : public virtual Pelion::ObjectImpl {
public:
   QorWorkQueue(const std::string& name, int32_t limit);
   // One at a time, `postHook` after each batch.
   QorWorkQueue(const std::string& name, const Pelion::Functor<void>& postHook);

   // False, changing nothing, when already started. Otherwise drops what was queued unless
   // `keepQueued`, starts workers for the rest and answers true. There is no stop.
   virtual bool Start(bool keepQueued);
   // Before Start the item waits. Passes on NotInitializedException when there is no
   // application thread pool (the item stays queued).
   void Enqueue(const Pelion::Functor<void>& function);
   // Items waiting, not those running.
   uint32_t GetSize();

   struct State {
      uint32_t activeWorkers = 0;
      bool started = false;
      bool postHook = false;
      uint32_t items = 0;
   };

protected:
   ~QorWorkQueue() override;

   State GetState();
   // Waits, at most `timeoutMs`, until no worker is left (what the signal at idle wakes); false
   // when the time ran out. On a pool thread a blocking region of the application's pool, which
   // may refuse the wait with BlockingCallRefusedException (BlockingRegion).
   bool WaitIdle(int64_t timeoutMs);
   bool GetProfiling();
   void SetProfiling(bool enabled);

private:
   struct Item {
      Pelion::Functor<void> function;
      uint64_t enqueueTime;
   };

   void StartWorkers(uint32_t count);
   // One worker item: passes until the queue is empty.
   void Work();
   // Runs one function, timed into `stats` when not null. Never throws.
   void RunItem(const Item& item, Pelion::PerfCounter::LwStatsBuilderImpl* stats);
   // Runs `function`, logging what it throws; a missing managed object is dropped quietly.
   void RunGuarded(const Pelion::Functor<void>& function, const char* what);

   const Pelion::Ref<QorMutex> lock;
   std::list<Item> _items;
   const Pelion::Functor<void> _postHook;
   int32_t activeWorkers = 0;
   const int32_t _numThreads;
   bool _started = false;
   const std::string name;
   bool profiling = false;
};
