// The thread-pool settings both pool kinds share.
#include "pelion/system/ThreadPoolConfig.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"

#include <algorithm>
#include <climits>

namespace Pelion::System {

using namespace Service;

// Reads settings through a view that may be null and turns them into limits the pools can use. A
// caller sets its default in the variable first, and a reader overwrites it only when the key is
// present, so a null view leaves every default in place. Limits are counted in task threads and
// converted to worker threads and back with the scheduler's reservation ratio.
bool ReadFairThreadPoolSetting(Config::View* view) {
   bool fair = true;
   ReadSetting(view, "fairThreadPool", fair);
   return fair;
}

int64_t ClampStackSizeKb(int64_t value, Logger* logger, const char* tooSmallTemplate) {
   // Tested before the bounds, as 0 would otherwise be raised to the minimum with a warning
   // instead of meaning the default.
   if (value == 0) {
      return kDefaultStackSizeKb;
   }
   if (value > kMaxStackSizeKb) {
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning, "Stack size value %1 bigger than maxStackSize %2, Set to max",
             value, kMaxStackSizeKb);
      }
      return kMaxStackSizeKb;
   }
   if (value < kMinStackSizeKb) {
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning, tooSmallTemplate, value, kMinStackSizeKb);
      }
      return kMinStackSizeKb;
   }
   return value;
}

void ValidateLimits(const ThreadPool::Limits& current, const ThreadPool::Limits& requested) {
   if (requested.TaskMax < current.TaskMax) {
      throw InvalidArgumentException(FormatString(
          "Reducing TaskMax from %1 to %2 is not supported.", current.TaskMax, requested.TaskMax));
   }
   // Compared with the requested maximum, not the current one, so one request can raise both: with
   // TaskMax at 10, asking for TaskMin 12 and TaskMax 20 passes.
   if (requested.TaskMin > requested.TaskMax) {
      throw InvalidArgumentException(FormatString("TaskMin %1 is greater than TaskMax %2",
                                                  requested.TaskMin, requested.TaskMax));
   }
   if (requested.IoMax < current.IoMax) {
      throw InvalidArgumentException(FormatString("Reducing IoMax from %1 to %2 is not supported.",
                                                  current.IoMax, requested.IoMax));
   }
   if (requested.IoMin > requested.IoMax) {
      throw InvalidArgumentException(
          FormatString("IoMin %1 is greater than IoMax %2", requested.IoMin, requested.IoMax));
   }
}

namespace {

// Wide enough that no configured value overflows on the way.
int32_t ToInt32(int64_t value) {
   return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t ThreadsForTasks(int32_t tasks, int32_t reservationRatio) {
   int64_t wide = tasks;
   // One extra worker for each full ratio + 1 tasks, and two more on top: 10 tasks at ratio 1 need
   // 10 + 10 / 2 + 2 = 17 workers.
   return ToInt32(wide + wide / (int64_t{reservationRatio} + 1) + 2);
}

int32_t TasksForThreads(int32_t threads, int32_t reservationRatio) {
   // Takes the two extra workers off first, then undoes the share: 17 workers at ratio 1 carry 2 *
   // 15 / 3 = 10 tasks, the division rounding toward zero.
   return ToInt32((int64_t{reservationRatio} + 1) * (int64_t{threads} - 2) /
                  (int64_t{reservationRatio} + 2));
}

void ReadSetting(Config::View* view, const char* key, int32_t& value) {
   if (view != nullptr) {
      view->GetInt(key, value);
   }
}

void ReadSetting(Config::View* view, const char* key, int64_t& value) {
   if (view != nullptr) {
      view->GetInt64(key, value);
   }
}

void ReadSetting(Config::View* view, const char* key, bool& value) {
   if (view != nullptr) {
      view->GetBool(key, value);
   }
}

void ReadSetting(Config::View* view, const char* key, std::string& value) {
   if (view != nullptr) {
      view->GetString(key, value);
   }
}

bool ReadOptionalSetting(Config::View* view, const char* key, int32_t& value) {
   return view != nullptr && view->GetInt(key, value);
}

} // namespace Pelion::System
