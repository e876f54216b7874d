// The clocks of the system layer, all in microseconds.
#include "pelion/system/Clock.h"

#include "lib/misc/hostinfo.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace Pelion::System {

// Reads the system's clocks and brings them to microseconds, dropping fractions. The monotonic
// reading tries the library call, then the direct system call, then the wall clock.
uint64_t GetMonotonicTime() {
   timespec now;
   if (clock_gettime(CLOCK_MONOTONIC, &now) == 0 ||
       syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now) == 0) {
      // 5 s and 2500999 ns give 5002500.
      return static_cast<uint64_t>(now.tv_sec) * 1000000u +
             static_cast<uint64_t>(now.tv_nsec) / 1000u;
   }
   return static_cast<uint64_t>(GetWallClockUs());
}

uint64_t GetSystemTimerUs() {
   return HostinfoSystemTimerPosix() / 1000u;
}

int64_t GetWallClockUs() {
   timeval now;
   gettimeofday(&now, nullptr);
   return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

} // namespace Pelion::System
