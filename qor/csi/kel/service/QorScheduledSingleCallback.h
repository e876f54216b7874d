// One stored function run as a work item, never two runs at a time, with a minimum interval
// between runs; requests that come while a run is pending only replace the function.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"

#include <cstdint>

class QorScheduledSingleCallback : public Pelion::ObjectImpl {
public:
   explicit QorScheduledSingleCallback(Pelion::Functor<void> function);

   // Replaces the function; a pending run calls the new one.
   void SetFunction(Pelion::Functor<void> function);
   void SetMinInterval(int64_t us);

   // Asks for a run `delayUs` from now. Ignored while one is pending, and dropped (false) when
   // `keepInterval` is set and the minimum interval since the last run's start has not passed.
   // A request during a run is armed when that run returns.
   bool Request(int64_t delayUs = 0, bool keepInterval = false);

   bool IsPending();
   bool IsRunning();

private:
   ~QorScheduledSingleCallback() override = default;
   void Run(Csi::UnderWay::Hold armed);
   // The hold rides the scheduled item: a refused schedule, or an item dropped unrun, ends
   // the pending mark with it.
   void ScheduleRun(int64_t delayUs, const Csi::UnderWay::Hold& armed);

   Pelion::Functor<void> function;
   // Set by a request until its run starts. No deadline: it ends with its scheduled item.
   Csi::UnderWay pending{"scheduled single callback"};
   // The mark of a request made during a run, until that run returns and schedules it.
   Csi::UnderWay::Hold armedDuringRun;
   bool running = false;
   const Pelion::Ref<QorMutex> lock;
   // When the run asked for during a run is due (monotonic microseconds).
   int64_t requestTime = 0;
   int64_t lastRun = 0;
   int64_t minInterval = 0;
};
