// The timing scope: times a region, adds the duration as a statistics sample and warns when
// the region took longer than a threshold.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::PerfCounter {
class LwStatsBuilder;
}

class QorProfiler {
public:
   static constexpr uint64_t kDefaultThresholdMs = 2000;

   // Makes the "QorProfiler" logger.
   static void Init();
   // The statistics of the operation the calling thread runs, else the thread's builder of
   // the published statistics.
   static Pelion::PerfCounter::LwStatsBuilder& GetThreadStats();

   // The label and the counter name are kept by address (literals in practice): a scope on
   // every operation copies no text.
   QorProfiler(const char* label, const char* counterName,
               Pelion::PerfCounter::LwStatsBuilder* target,
               uint64_t thresholdMs = kDefaultThresholdMs);
   // A disabled scope takes no time and adds nothing.
   QorProfiler(const char* label, const char* counterName,
               Pelion::PerfCounter::LwStatsBuilder* target, uint64_t thresholdMs,
               Pelion::Service::Logger* logger, bool enabled);
   ~QorProfiler();
   QorProfiler(const QorProfiler&) = delete;
   QorProfiler& operator=(const QorProfiler&) = delete;

   // A scope that ends failed counts an "Error" instead of its duration.
   void SetFailed(bool value) { failed = value; }

private:
   const char* const label;
   const char* const counterName;
   uint64_t start = 0;
   Pelion::PerfCounter::LwStatsBuilder* const target;
   Pelion::Ref<Pelion::Service::Logger> logger;
   const uint64_t thresholdMs;
   const bool enabled;
   bool failed = false;
};
