// The single callback's arming and runs.
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps at most one run pending while another executes. Request marks a run pending and passes its
// hold to ScheduleRun, whose work item calls Run; a request made during a run parks its hold until
// Run's finish step schedules it. The lock guards the state but is free while the function runs,
// so the function may itself call Request.
int64_t Now() {
   return static_cast<int64_t>(Pelion::System::GetMonotonicClock().Now());
}

} // namespace

QorScheduledSingleCallback::QorScheduledSingleCallback(Pelion::Functor<void> function)
    : function(std::move(function)), lock(new QorMutex("QorScheduledSingleCallback", -10, false)) {}

void QorScheduledSingleCallback::SetFunction(Pelion::Functor<void> replacement) {
   QorLocker hold(*lock);
   function = std::move(replacement);
}

void QorScheduledSingleCallback::SetMinInterval(int64_t us) {
   QorLocker hold(*lock);
   minInterval = us;
}

bool QorScheduledSingleCallback::IsPending() {
   return pending.IsUnderWay();
}

bool QorScheduledSingleCallback::IsRunning() {
   QorLocker hold(*lock);
   return running;
}

bool QorScheduledSingleCallback::Request(int64_t delayUs, bool keepInterval) {
   QorLocker hold(*lock);
   if (pending.IsUnderWay()) {
      return true;
   }
   const int64_t now = Now();
   // A lastRun of 0 lets the first request through. With an interval of 1000 and a last start at
   // 5000, a request at 5999 is dropped and one at 6000 goes on.
   if (keepInterval && lastRun != 0 && now < lastRun + minInterval) {
      return false;
   }
   Csi::UnderWay::Hold armed = pending.Begin(Csi::UnderWay::kNoDeadline);
   if (running) {
      requestTime = now + delayUs;
      armedDuringRun = armed;
   } else {
      ScheduleRun(delayUs, armed);
   }
   return true;
}

void QorScheduledSingleCallback::ScheduleRun(int64_t delayUs, const Csi::UnderWay::Hold& armed) {
   Pelion::Ref<QorScheduledSingleCallback> self(this);
   Csi::ScheduleWorkItem([self, armed] { self->Run(armed); },
                         static_cast<uint64_t>(std::max<int64_t>(0, delayUs)));
}

void QorScheduledSingleCallback::Run(Csi::UnderWay::Hold armed) {
   Pelion::Functor<void> copy;
   {
      QorLocker hold(*lock);
      running = true;
      // Ends the mark before the function is called, so that a request made during the run arms
      // another one instead of being ignored.
      armed.End();
      lastRun = Now();
      copy = function;
   }
   auto finish = [this] {
      QorLocker hold(*lock);
      running = false;
      Csi::UnderWay::Hold next;
      std::swap(next, armedDuringRun);
      if (next) {
         // requestTime is an absolute due time; if the run outlasted it, the difference is
         // negative and ScheduleRun raises it to 0.
         ScheduleRun(requestTime - Now(), next);
      }
   };
   try {
      if (copy) {
         copy();
      }
   } catch (...) {
      finish();
      throw;
   }
   finish();
}
