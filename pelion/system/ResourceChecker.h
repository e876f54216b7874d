// Watches one resource of the process against a soft and a hard limit at a fixed interval.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

class ThreadPool;

// Above the soft limit a check warns; above the hard limit it ends the process with a panic,
// so that the process is restarted rather than left degrading. A limit below 1 is off.
// Checks run as scheduled work on the thread pool. Thread safe: Configure, Start, Stop and the
// checks serialise on the checker's lock.
class ResourceChecker : public LockableObjectImpl {
public:
   // Interval in seconds. A system limit above 0 is also set on the process at once.
   void Configure(int32_t intervalSecs, int32_t softLimit, int32_t hardLimit, int32_t systemLimit);
   // Schedules the first check an interval from now on the calling thread's pool, when the
   // interval and at least one limit are set. Off a pool thread WrongThreadException.
   void Start();
   // Withdraws the next check; a check already running does not schedule another.
   void Stop();

   virtual void SetHardLimit(int32_t limit);
   virtual void SetSoftLimit(int32_t limit);
   virtual int32_t GetHardLimit();
   virtual int32_t GetSoftLimit();
   // Sets the matching operating-system limit (soft and hard) and logs the outcome; a
   // failure is not raised.
   virtual void SetSystemLimit(int32_t limit) = 0;
   // In the resource's unit (KiB for memory).
   virtual int32_t GetCurrentValue() = 0;

protected:
   // The logger is a child of the default logger with this name.
   explicit ResourceChecker(const std::string& name);
   ~ResourceChecker() override;

   // setrlimit of `resource` with both limits `limit`, sign-extended; logs `setText` or
   // `failedText` ("%1" the limit, "%2" the error text).
   void SetProcessLimit(int resource, int32_t limit, const char* setText, const char* failedText);

private:
   void Check(ScheduledItem* fired);
   // Under the lock.
   void ScheduleCheck(ThreadPool* pool);

   Ref<Service::Logger> logger;
   int32_t interval = 0;
   int32_t softLimit = 0;
   int32_t hardLimit = 0;
   // The next check; null when not running.
   Ref<ScheduledItem> scheduled;
};

} // namespace Pelion::System
