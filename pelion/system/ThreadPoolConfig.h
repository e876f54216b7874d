// The thread-pool settings both pool kinds share: the pool choice, the stack-size clamp and
// the validation of new limits.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/system/ThreadPool.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// "fairThreadPool", true when absent or when there is no view.
bool ReadFairThreadPoolSetting(Service::Config::View* view);

// Stack sizes in KiB: 0 means the default; values outside the bounds are logged at warning
// on `logger` and clamped. The two pools word the lower-bound warning differently, so the
// caller gives its template (%1 the value, %2 the bound).
inline constexpr int64_t kDefaultStackSizeKb = 256;
inline constexpr int64_t kMinStackSizeKb = 32;
inline constexpr int64_t kMaxStackSizeKb = 2048;
int64_t ClampStackSizeKb(int64_t value, Service::Logger* logger, const char* tooSmallTemplate);

// Neither maximum may shrink and no minimum may exceed its maximum; the first broken rule
// throws InvalidArgumentException.
void ValidateLimits(const ThreadPool::Limits& current, const ThreadPool::Limits& requested);

// The worker threads that carry `tasks` task threads with the scheduler's reservation ratio
// (at least 1), and the task threads that `threads` workers carry.
int32_t ThreadsForTasks(int32_t tasks, int32_t reservationRatio);
int32_t TasksForThreads(int32_t threads, int32_t reservationRatio);

// The typed getters on a view that may be null; absent keys leave `value` alone.
void ReadSetting(Service::Config::View* view, const char* key, int32_t& value);
void ReadSetting(Service::Config::View* view, const char* key, int64_t& value);
void ReadSetting(Service::Config::View* view, const char* key, bool& value);
void ReadSetting(Service::Config::View* view, const char* key, std::string& value);
// Reads the key into `value` and answers whether it was present.
bool ReadOptionalSetting(Service::Config::View* view, const char* key, int32_t& value);

} // namespace Pelion::System
