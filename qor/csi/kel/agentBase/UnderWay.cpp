// A generation number tells a hold or a deadline of ended work from those of the work now
// under way, so that neither can end work begun after it.
#include "qor/csi/kel/agentBase/UnderWay.h"

#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"

#include <mutex>

namespace Csi {

// The mark lives in a State that UnderWay owns, while holds and the deadline item keep only weak
// pointers to it, so they find nothing to end once the UnderWay is gone. Begin raises the
// generation and gives its value to both the Hold and the deadline item. The last copy of a Hold
// going, an explicit End and the deadline all finish in EndWork, which lets the first of them
// through and turns the others away.
struct UnderWay::State {
   explicit State(std::string name) : name(std::move(name)) {}

   // Ends the work of `generation` when it is still the one under way.
   bool EndWork(uint64_t ending) {
      // Taken out under the lock but cancelled after its release, so this Cancel runs without the
      // lock.
      Pelion::Ref<Pelion::System::ScheduledItem> deadline;
      {
         std::lock_guard<std::mutex> hold(lock);
         // With generation 5 under way, an end that carries 4 returns false and leaves 5 marked; a
         // second end of 5 fails on `active`.
         if (!active || ending != generation) {
            return false;
         }
         active = false;
         deadline = std::move(pendingDeadline);
      }
      if (deadline) {
         deadline->Cancel();
      }
      return true;
   }

   const std::string name;
   mutable std::mutex lock;
   bool active = false;
   uint64_t generation = 0;
   Pelion::Ref<Pelion::System::ScheduledItem> pendingDeadline;
};

struct UnderWay::Hold::Work {
   Work(std::weak_ptr<State> state, uint64_t generation)
       : state(std::move(state)), generation(generation) {}
   // All copies of a Hold share one Work, so this runs when the last copy goes; after an explicit
   // End it changes nothing.
   ~Work() { End(); }
   void End() {
      if (std::shared_ptr<State> owner = state.lock()) {
         owner->EndWork(generation);
      }
   }
   bool IsHeld() const {
      std::shared_ptr<State> owner = state.lock();
      if (!owner) {
         return false;
      }
      std::lock_guard<std::mutex> hold(owner->lock);
      return owner->active && owner->generation == generation;
   }

   const std::weak_ptr<State> state;
   const uint64_t generation;
};

bool UnderWay::Hold::IsHeld() const {
   return work && work->IsHeld();
}

void UnderWay::Hold::End() {
   if (work) {
      work->End();
   }
}

UnderWay::UnderWay(std::string name) : state(std::make_shared<State>(std::move(name))) {}

UnderWay::~UnderWay() {
   End();
}

UnderWay::Hold UnderWay::Begin(uint64_t deadlineUs, Pelion::Functor<void> expired) {
   uint64_t generation = 0;
   {
      std::lock_guard<std::mutex> hold(state->lock);
      if (state->active) {
         return Hold();
      }
      state->active = true;
      // Raised under the lock that sets `active`: the first work gets 1, the next 2, and an empty
      // Hold uses up no number.
      generation = ++state->generation;
   }
   Hold held(std::make_shared<Hold::Work>(state, generation));
   if (deadlineUs == kNoDeadline) {
      return held;
   }
   std::weak_ptr<State> owner = state;
   auto expire = [owner, generation, deadlineUs, expired] {
      std::shared_ptr<State> current = owner.lock();
      // EndWork settles the race with a normal end: if the work ended first, neither the warning
      // nor `expired` runs.
      if (!current || !current->EndWork(generation)) {
         return;
      }
      Pelion::Service::Logger* logger = QorGetModuleLogger("KEL");
      if (logger->level >= Pelion::Service::kLogWarning) {
         Pelion::Service::Log(logger, Pelion::Service::kLogWarning,
                              "[UnderWay] '%1' did not end within %2 ms: taken as failed",
                              current->name, deadlineUs / 1000);
      }
      if (expired) {
         expired();
      }
   };
   // A refused schedule ends the work at once: a mark without its deadline may never end.
   Pelion::Ref<Pelion::System::ScheduledItem> deadline;
   try {
      deadline = ScheduleWorkItem(expire, deadlineUs, "UnderWay-" + state->name);
   } catch (...) {
      state->EndWork(generation);
      throw;
   }
   std::lock_guard<std::mutex> hold(state->lock);
   // The work may have ended while its item was being scheduled, and that end found no deadline to
   // cancel. The item is therefore stored only for work still under way.
   if (state->active && state->generation == generation) {
      state->pendingDeadline = std::move(deadline);
   } else if (deadline) {
      deadline->Cancel();
   }
   return held;
}

bool UnderWay::IsUnderWay() const {
   std::lock_guard<std::mutex> hold(state->lock);
   return state->active;
}

bool UnderWay::End() {
   uint64_t generation = 0;
   {
      std::lock_guard<std::mutex> hold(state->lock);
      // If this work ends and another begins before EndWork takes the lock, the old number makes
      // the call return false and the new work keeps its mark.
      generation = state->generation;
   }
   return state->EndWork(generation);
}

} // namespace Csi
