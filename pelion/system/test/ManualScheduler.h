// A work queue for tests that step timer-driven code through time without sleeping.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ScheduledItemMixin.h"
#include "pelion/system/WorkQueue.h"
#include "pelion/system/test/ManualClock.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Pelion::System::Testing {

// Items run only inside Advance, on the calling thread, one at a time: queued items first,
// then each scheduled item once the clock reaches its time, in the order of their times (the
// order of scheduling for equal times). The clock then reads the item's time, so what the
// item schedules lies ahead of it. Code hands work to it as to any work queue; the queue may
// be fed from any thread. Items made for the pool's own machinery (CreateItem) are refused.
class ManualScheduler : public WorkQueue, public ObjectImpl {
public:
   explicit ManualScheduler(ManualClock& clock) : clock(clock) {}

   std::string GetName() const override { return "manualScheduler"; }
   void QueueWork(const Functor<void>& item) override {
      Ref<ScheduledItem> ignored;
      Schedule([item](ScheduledItem*) { item(); }, 0, ignored);
   }
   void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                     Ref<ScheduledItem>& out) override {
      if (delayUs < 0) {
         throw InvalidArgumentException();
      }
      Schedule(callback, delayUs, out);
   }
   void GetCompletionQueue(Ref<WorkQueue>& out) override { out = this; }
   void SubmitItem(WorkItem*) override { throw NotSupportedException(); }
   void CreateItem(WorkItem*&) override { throw NotSupportedException(); }
   void ReportStats(PerfCounter::LwStatsBuilder&) override {}

   // Moves the clock `us` ahead, running every item that falls due on the way, also those
   // that the items themselves queue or schedule. Returns how many ran.
   int Advance(int64_t us) {
      const uint64_t end = clock.Now() + static_cast<uint64_t>(us);
      int ran = 0;
      for (;;) {
         Entry next;
         {
            std::lock_guard<std::mutex> hold(mutex);
            if (pending.empty() || pending.begin()->first.first > end) {
               break;
            }
            next = std::move(pending.begin()->second);
            pending.erase(pending.begin());
         }
         if (next.item->Take()) {
            MoveTo(next.item->dueUs);
            const ScheduledCallback callback = std::move(next.item->callback);
            callback(next.item.Get());
            ++ran;
         }
      }
      MoveTo(end);
      return ran;
   }
   // Items neither run nor cancelled.
   int Pending() {
      std::lock_guard<std::mutex> hold(mutex);
      int count = 0;
      for (const auto& [key, entry] : pending) {
         count += entry.item->IsPending() ? 1 : 0;
      }
      return count;
   }

protected:
   // The items that never ran let go of their callbacks, as a stopped timer queue does: a
   // callback may hold what holds its item.
   ~ManualScheduler() override {
      std::map<std::pair<uint64_t, uint64_t>, Entry> left;
      {
         std::lock_guard<std::mutex> hold(mutex);
         left.swap(pending);
      }
      for (auto& [key, entry] : left) {
         if (entry.item->Take()) {
            const ScheduledCallback dropped = std::move(entry.item->callback);
         }
      }
   }

private:
   class Item : public ScheduledItemMixin, public ObjectImpl {
   public:
      Item(uint64_t dueUs, ScheduledCallback callback)
          : dueUs(dueUs), callback(std::move(callback)) {}
      // A cancelled item lets go of its callback (and what it holds) at once, as the pool's
      // timers do.
      bool Cancel() override {
         if (!Take()) {
            return false;
         }
         callback = nullptr;
         return true;
      }
      // True for the one caller that ends the pending state: the runner or a canceller.
      bool Take() { return !taken.exchange(true); }
      bool IsPending() const { return !taken.load(); }

      const uint64_t dueUs;
      // Touched only by the one caller that took the item.
      ScheduledCallback callback;

   private:
      std::atomic<bool> taken{false};
   };
   struct Entry {
      Ref<Item> item;
   };

   void Schedule(const ScheduledCallback& callback, int64_t delayUs, Ref<ScheduledItem>& out) {
      std::lock_guard<std::mutex> hold(mutex);
      Ref<Item> item = new Item(clock.Now() + static_cast<uint64_t>(delayUs), callback);
      pending.emplace(std::make_pair(item->dueUs, sequence++), Entry{item});
      out = item;
   }
   void MoveTo(uint64_t timeUs) {
      const uint64_t now = clock.Now();
      if (timeUs > now) {
         clock.Advance(static_cast<int64_t>(timeUs - now));
      }
   }

   ManualClock& clock;
   std::mutex mutex;
   // By due time, then by the order of scheduling.
   std::map<std::pair<uint64_t, uint64_t>, Entry> pending;
   uint64_t sequence = 0;
};

} // namespace Pelion::System::Testing
