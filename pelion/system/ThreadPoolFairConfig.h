// The settings of the fair pool, read once when it is constructed.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/system/ThreadPool.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

struct ThreadPoolFairConfig {
   int32_t ioThreads = 2;
   // TaskMin, TaskMax, IoMin, IoMax; both I/O bounds are `ioThreads`.
   ThreadPool::Limits limits{2, 10, 2, 2};
   int32_t reservationRatio = 9;
   // Workers started at start-up, and the most workers.
   int32_t minThreads = 4;
   int32_t maxThreads = 13;
   // Empty, or ending in "-".
   std::string threadNamePrefix;
   int64_t stackSizeKb = 256;
   bool catchWorkItemExceptions = false;
   bool initSingleThreaded = false;
};

// Reads the keys of the thread-pool section (null: the defaults) in their documented order,
// logging on `logger` what is questionable. Malformed numbers throw NumberFormatException.
void ReadThreadPoolFairConfig(Service::Config::View* view, Service::Logger* logger,
                              ThreadPoolFairConfig& out);

} // namespace Pelion::System
