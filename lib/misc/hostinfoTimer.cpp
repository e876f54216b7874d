// Wall-clock microseconds and the monotonic system timer with its wall-clock fallback.
#include "lib/misc/hostinfo.h"

#include <cerrno>
#include <sys/time.h>

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/misc/hostinfoInt.h"

int (*hostinfoClockGettime)(clockid_t clock, struct timespec* ts) = clock_gettime;

namespace {

enum TimerMode { kModeUnchosen = 0, kModeMonotonic = 1, kModeWallClock = 2 };

int timerMode = kModeUnchosen;
HostinfoWallTimer wallTimer;
MXUserExclLock* wallTimerLock = nullptr;

// Racing first callers store the same mode.
int ChooseMode(void) {
   struct timespec ts;
   if (hostinfoClockGettime(CLOCK_MONOTONIC, &ts) == 0) {
      return kModeMonotonic;
   }
   if (errno != EINVAL && errno != ENOSYS) {
      Log("%s: failure, err %d!\n", "HostinfoSystemTimerPosix", errno);
   }
   return kModeWallClock;
}

} // namespace

void Hostinfo_GetTimeOfDay(int64_t* time) {
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   *time = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t HostinfoWallTimerNext(HostinfoWallTimer* timer, uint64_t nowUs) {
   if (nowUs == 0) {
      return 0;
   }
   uint64_t candidate = nowUs + timer->rebaseValue - timer->rebaseTime;
   if (candidate < timer->last) {
      timer->rebaseTime = nowUs;
      timer->rebaseValue = timer->last + 1;
      candidate = timer->last + 1;
   }
   timer->last = candidate;
   return candidate;
}

void HostinfoSystemTimerReset(void) {
   __atomic_store_n(&timerMode, kModeUnchosen, __ATOMIC_RELAXED);
   wallTimer = HostinfoWallTimer{};
}

uint64_t HostinfoSystemTimerPosix(void) {
   int mode = __atomic_load_n(&timerMode, __ATOMIC_RELAXED);
   if (mode == kModeUnchosen) {
      mode = ChooseMode();
      __atomic_store_n(&timerMode, mode, __ATOMIC_RELAXED);
   }

   if (mode == kModeMonotonic) {
      struct timespec ts;
      hostinfoClockGettime(CLOCK_MONOTONIC, &ts);
      return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
   }

   MXUserExclLock* lock = MXUser_CreateSingletonExclLock(&wallTimerLock, "hostinfoSysTimerLock", 0);
   MXUser_AcquireExclLock(lock);
   int64_t now;
   Hostinfo_GetTimeOfDay(&now);
   uint64_t value = HostinfoWallTimerNext(&wallTimer, static_cast<uint64_t>(now));
   MXUser_ReleaseExclLock(lock);
   return value * 1000;
}
