// The collector's pool of work and the timing of its slow steps.
#pragma once

#include "ostra/property/CollectorLimits.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/Clock.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/perfCounter/LwAccumulator.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <cstdint>
#include <string>

namespace Ostra::PropertyCollectorInt {

// The calling thread's pool; the application's for a thread on none.
inline Pelion::System::ThreadPool* CollectorPool() {
   Pelion::System::ThreadPool* pool = Pelion::System::GetCurrentThreadPool();
   return pool != nullptr ? pool : Pelion::System::GetProcessThreadPool();
}

// The caller's operation id in the log context for a scope.
class OperationIdScope {
public:
   explicit OperationIdScope(const std::string& id)
       : saved(Pelion::Service::SetThreadLogContext("opID", id)) {}
   ~OperationIdScope() { Pelion::Service::SetThreadLogContext("opID", saved); }
   OperationIdScope(const OperationIdScope&) = delete;
   OperationIdScope& operator=(const OperationIdScope&) = delete;

private:
   const std::string saved;
};

// Logs "<step> took <n> microSec" (a warning past one second) and adds the time to the
// counter, when there is one.
class StepTimer {
public:
   StepTimer(const char* step, Pelion::PerfCounter::LwAccumulator* counter)
       : step(step), counter(counter), start(Pelion::System::GetMonotonicTime()) {}
   ~StepTimer() {
      int64_t elapsed = static_cast<int64_t>(Pelion::System::GetMonotonicTime() - start);
      LogAt(GetCollectorLogger(),
            elapsed > 1000000 ? Pelion::Service::kLogWarning : Pelion::Service::kLogTrivia,
            "%1 took %2 microSec", step, elapsed);
      if (counter != nullptr) {
         counter->Add(elapsed);
      }
   }
   StepTimer(const StepTimer&) = delete;
   StepTimer& operator=(const StepTimer&) = delete;

private:
   const char* const step;
   Pelion::PerfCounter::LwAccumulator* const counter;
   const uint64_t start;
};

} // namespace Ostra::PropertyCollectorInt
