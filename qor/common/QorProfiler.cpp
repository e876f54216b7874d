// The timing scope and the statistics builder of the calling thread.
#include "qor/common/QorProfiler.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorThreadData.h"

namespace {

Pelion::Service::Logger* ProfilerLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("QorProfiler");
   return logger;
}

} // namespace

void QorProfiler::Init() {
   ProfilerLogger();
}

Pelion::PerfCounter::LwStatsBuilder& QorProfiler::GetThreadStats() {
   QorThreadData* thread = QorThreadData::Get();
   if (thread != nullptr && thread->currentOperation != nullptr) {
      return thread->currentOperation->GetStats();
   }
   return Pelion::PerfCounter::GetThreadBuilder(Pelion::PerfCounter::GetPublishedAccumulatorMap());
}

QorProfiler::QorProfiler(const char* label, const char* counterName,
                         Pelion::PerfCounter::LwStatsBuilder* target, uint64_t thresholdMs)
    : QorProfiler(label, counterName, target, thresholdMs, ProfilerLogger(), true) {}

QorProfiler::QorProfiler(const char* label, const char* counterName,
                         Pelion::PerfCounter::LwStatsBuilder* target, uint64_t thresholdMs,
                         Pelion::Service::Logger* logger, bool enabled)
    : label(label), counterName(counterName), target(target), logger(logger),
      thresholdMs(thresholdMs), enabled(enabled) {
   if (enabled) {
      start = Pelion::System::GetMonotonicTime();
   }
}

QorProfiler::~QorProfiler() {
   if (!enabled) {
      return;
   }
   const uint64_t elapsedMs = (Pelion::System::GetMonotonicTime() - start) / 1000;
   try {
      if (target != nullptr) {
         if (failed) {
            target->AddSample("Error", 1);
            if (logger->level >= Pelion::Service::kLogTrivia) {
               Pelion::Service::Log(logger.Get(), Pelion::Service::kLogTrivia, "Ctr: %1 = 1",
                                    "Error");
            }
         } else {
            static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;
            target->AddSample(counterName, int64_t(elapsedMs), meters);
            if (logger->level >= Pelion::Service::kLogTrivia) {
               Pelion::Service::Log(logger.Get(), Pelion::Service::kLogTrivia, "Ctr: %1 = %2 ms",
                                    counterName, elapsedMs);
            }
         }
      }
   } catch (...) {
      // A statistics failure must not pass out of a destructor.
   }
   if (elapsedMs > thresholdMs && logger->level >= Pelion::Service::kLogWarning) {
      Pelion::Service::Log(logger.Get(), Pelion::Service::kLogWarning, "%1 [%2] took %3 ms", label,
                           counterName, elapsedMs);
   }
}
