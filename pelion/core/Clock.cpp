// The clocks of the system layer, all in microseconds.
#include "pelion/core/Clock.h"

#include "lib/misc/hostinfo.h"

#include <atomic>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

int64_t ReadSystemWallClock() {
   timeval now;
   gettimeofday(&now, nullptr);
   return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

uint64_t ReadSystemMonotonicClock() {
   timespec now;
   if (clock_gettime(CLOCK_MONOTONIC, &now) == 0 ||
       syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now) == 0) {
      return static_cast<uint64_t>(now.tv_sec) * 1000000u +
             static_cast<uint64_t>(now.tv_nsec) / 1000u;
   }
   return static_cast<uint64_t>(ReadSystemWallClock());
}

class SystemMonotonicClock : public MonotonicClock {
public:
   uint64_t Now() override { return ReadSystemMonotonicClock(); }
   int64_t RealWaitUs(int64_t remainingUs) override { return remainingUs; }
};

SystemMonotonicClock systemClock;
std::atomic<MonotonicClock*> installed{nullptr};
std::atomic<WallClock*> installedWall{nullptr};

} // namespace

uint64_t GetMonotonicTime() {
   MonotonicClock* clock = installed.load(std::memory_order_acquire);
   return clock != nullptr ? clock->Now() : ReadSystemMonotonicClock();
}

MonotonicClock& GetMonotonicClock() {
   MonotonicClock* clock = installed.load(std::memory_order_acquire);
   return clock != nullptr ? *clock : systemClock;
}

MonotonicClock* SetMonotonicClock(MonotonicClock* clock) {
   MonotonicClock* previous = installed.exchange(clock);
   return previous != nullptr ? previous : &systemClock;
}

uint64_t ToSystemMonotonicDeadline(uint64_t deadlineUs) {
   MonotonicClock& clock = GetMonotonicClock();
   if (&clock == &systemClock) {
      return deadlineUs;
   }
   uint64_t now = clock.Now();
   int64_t remaining = deadlineUs > now ? static_cast<int64_t>(deadlineUs - now) : 0;
   return ReadSystemMonotonicClock() + static_cast<uint64_t>(clock.RealWaitUs(remaining));
}

uint64_t GetSystemTimerUs() {
   return HostinfoSystemTimerPosix() / 1000u;
}

int64_t GetWallClockUs() {
   WallClock* clock = installedWall.load(std::memory_order_acquire);
   return clock != nullptr ? clock->Now() : ReadSystemWallClock();
}

WallClock* SetWallClock(WallClock* clock) {
   return installedWall.exchange(clock, std::memory_order_acq_rel);
}

} // namespace Pelion::System
