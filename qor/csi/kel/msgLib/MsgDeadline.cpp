// The one-shot time limit: a scheduled work item that loses to Disarm.
#include "qor/csi/kel/msgLib/MsgDeadline.h"

#include "qor/common/WorkItem.h"

#include <utility>

void MsgDeadline::Arm(uint64_t delayUs, const Pelion::Functor<void>& onExpiry) {
   {
      std::lock_guard<std::mutex> hold(lock);
      if (state != State::kIdle) {
         return;
      }
      state = State::kArmed;
      expiry = onExpiry;
   }
   Pelion::Ref<MsgDeadline> self(this);
   Pelion::Ref<Pelion::System::ScheduledItem> item =
       Csi::ScheduleWorkItem([self] { self->Expire(); }, delayUs);
   std::lock_guard<std::mutex> hold(lock);
   if (state == State::kArmed) {
      timer = std::move(item);
   } else {
      // Disarmed before the timer was kept: it must not keep this alive for the whole delay.
      item->Cancel();
   }
}

bool MsgDeadline::Disarm() {
   Pelion::Ref<Pelion::System::ScheduledItem> pending;
   Pelion::Functor<void> dropped;
   {
      std::lock_guard<std::mutex> hold(lock);
      if (state == State::kExpired) {
         return false;
      }
      state = State::kDisarmed;
      pending = std::move(timer);
      dropped = std::move(expiry);
   }
   if (pending) {
      pending->Cancel();
   }
   return true;
}

void MsgDeadline::Expire() {
   Pelion::Functor<void> run;
   {
      std::lock_guard<std::mutex> hold(lock);
      if (state != State::kArmed) {
         return;
      }
      state = State::kExpired;
      run = std::move(expiry);
      timer = nullptr;
   }
   run();
}
