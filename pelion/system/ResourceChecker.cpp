// Watches one resource of the process against a soft and a hard limit at a fixed interval.
#include "pelion/system/ResourceChecker.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemError.h"
#include "pelion/system/PanicOutput.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <sys/resource.h>

#include <cerrno>

namespace Pelion::System {

using Service::kLogError;
using Service::kLogInfo;
using Service::kLogTrivia;
using Service::kLogWarning;
using Service::Log;

ResourceChecker::ResourceChecker(const std::string& name) {
   Service::CreateLogger(Service::GetDefaultLogger(), name.c_str(), logger);
}

ResourceChecker::~ResourceChecker() {
   Stop();
}

void ResourceChecker::Configure(int32_t intervalSecs, int32_t soft, int32_t hard,
                                int32_t systemLimit) {
   MutexLocker hold(this);
   interval = intervalSecs;
   softLimit = soft;
   hardLimit = hard;
   if (systemLimit > 0) {
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Setting system limit of %1", systemLimit);
      }
      SetSystemLimit(systemLimit);
   }
}

void ResourceChecker::Start() {
   MutexLocker hold(this);
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Check resources every %1 secs, soft limit %2, hard limit %3.",
          interval, softLimit, hardLimit);
   }
   if (interval > 0 && (softLimit >= 1 || hardLimit >= 1)) {
      ThreadPool* pool = GetCurrentThreadPool();
      if (pool == nullptr) {
         throw WrongThreadException();
      }
      ScheduleCheck(pool);
   }
}

void ResourceChecker::Stop() {
   MutexLocker hold(this);
   if (scheduled) {
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Resource checker stopped.");
      }
      scheduled->Cancel();
      scheduled = nullptr;
   }
}

void ResourceChecker::SetHardLimit(int32_t limit) {
   hardLimit = limit;
}

void ResourceChecker::SetSoftLimit(int32_t limit) {
   softLimit = limit;
}

int32_t ResourceChecker::GetHardLimit() {
   return hardLimit;
}

int32_t ResourceChecker::GetSoftLimit() {
   return softLimit;
}

void ResourceChecker::SetProcessLimit(int resource, int32_t limit, const char* setText,
                                      const char* failedText) {
   const rlim_t value = static_cast<rlim_t>(static_cast<int64_t>(limit));
   const struct rlimit both = {value, value};
   if (setrlimit(resource, &both) == 0) {
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, setText, limit);
      }
   } else {
      int error = errno;
      if (logger->level >= kLogError) {
         Log(logger.Get(), kLogError, failedText, limit, GetErrorText(error));
      }
   }
}

void ResourceChecker::Check(ScheduledItem* fired) {
   MutexLocker hold(this);
   int32_t value = GetCurrentValue();
   int32_t hard = GetHardLimit();
   int32_t soft = GetSoftLimit();
   if (hard >= 1 && value > hard) {
      if (logger->level >= kLogError) {
         Log(logger.Get(), kLogError,
             "Current value %1 exceeds hard limit %2. Shutting down process.", value, hard);
      }
      // Every kind of checker stops with this text.
      PanicAndAbort("Memory exceeds hard limit. Panic");
   }
   if (soft >= 1 && value > soft) {
      if (logger->level >= kLogWarning) {
         Log(logger.Get(), kLogWarning, "Current value %1 exceeds soft limit %2.", value, soft);
      }
   } else if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "Current usage is %1. Hardlimit %2", value, hard);
   }
   // A check withdrawn by Stop, or replaced by a later Start, ends its chain here.
   if (scheduled && scheduled.Get() == fired) {
      ScheduleCheck(GetCurrentThreadPool());
   }
}

void ResourceChecker::ScheduleCheck(ThreadPool* pool) {
   Ref<ResourceChecker> self(this);
   Ref<ScheduledItem> next;
   pool->ScheduleWork([self](ScheduledItem* fired) { self->Check(fired); },
                      static_cast<int64_t>(interval) * 1000000, next);
   scheduled = next;
}

} // namespace Pelion::System
