// The settings of the fair pool, read once when it is constructed.
#include "pelion/system/ThreadPoolFairConfig.h"

#include "pelion/core/Log.h"
#include "pelion/system/ThreadPoolConfig.h"

namespace Pelion::System {

using namespace Service;

namespace {

constexpr int32_t kDefaultReservationRatio = 9;

// The scheduler divides by the ratio and the bounds by the ratio plus one or two, so a ratio
// below 1 would stop the process with a division by zero.
int32_t ReadReservationRatio(Config::View* view, Logger* logger) {
   int32_t ratio = kDefaultReservationRatio;
   ReadSetting(view, "reservationRatio", ratio);
   if (ratio < 1) {
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning, "Invalid reservationRatio %1, using %2", ratio,
             kDefaultReservationRatio);
      }
      ratio = kDefaultReservationRatio;
   }
   return ratio;
}

// One bound: the thread count when given, else the task count it is derived from.
void ReadBound(Config::View* view, const char* threadsKey, const char* tasksKey, int32_t ratio,
               int32_t& threads, int32_t& tasks) {
   if (ReadOptionalSetting(view, threadsKey, threads)) {
      tasks = TasksForThreads(threads, ratio);
   } else {
      ReadSetting(view, tasksKey, tasks);
      threads = ThreadsForTasks(tasks, ratio);
   }
}

} // namespace

void ReadThreadPoolFairConfig(Config::View* view, Logger* logger, ThreadPoolFairConfig& out) {
   out = ThreadPoolFairConfig();
   ReadSetting(view, "ioThreads", out.ioThreads);
   out.limits = {2, 10, out.ioThreads, out.ioThreads};
   out.reservationRatio = ReadReservationRatio(view, logger);
   ReadBound(view, "minThreads", "TaskMin", out.reservationRatio, out.minThreads,
             out.limits.TaskMin);
   ReadBound(view, "maxThreads", "TaskMax", out.reservationRatio, out.maxThreads,
             out.limits.TaskMax);
   if (out.minThreads > out.maxThreads && logger->level >= kLogWarning) {
      Log(logger, kLogWarning, "Initial min threads (%1) is greater than max threads (%2)",
          out.minThreads, out.maxThreads);
   }

   ReadSetting(view, "threadNamePrefix", out.threadNamePrefix);
   if (!out.threadNamePrefix.empty()) {
      out.threadNamePrefix += "-";
   }
   int64_t stackSizeKb = kDefaultStackSizeKb;
   ReadSetting(view, "ThreadStackSizeKb", stackSizeKb);
   out.stackSizeKb = ClampStackSizeKb(
       stackSizeKb, logger, "Stack size value %1 smallerr than minStackSize %2, Set to min");

   ReadSetting(view, "catchWorkItemExceptions", out.catchWorkItemExceptions);
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "Catch work item exceptions %1.",
          out.catchWorkItemExceptions ? "enabled" : "disabled");
   }
   ReadSetting(view, "initSingleThreaded", out.initSingleThreaded);
}

} // namespace Pelion::System
