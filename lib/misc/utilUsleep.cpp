// Sleeping that survives early wake-ups by signals.
#include "lib/misc/util.h"

#include <algorithm>
#include <unistd.h>

#include "lib/misc/hostinfo.h"

namespace {

uint64_t NowUs(void) {
   return HostinfoSystemTimerPosix() / 1000;
}

} // namespace

void Util_Usleep(long microseconds) {
   uint64_t target = NowUs() + static_cast<uint64_t>(microseconds > 0 ? microseconds : 0);
   for (uint64_t now = NowUs(); now < target; now = NowUs()) {
      // usleep takes 32 bits; longer waits go round the loop.
      usleep(static_cast<useconds_t>(std::min<uint64_t>(target - now, 1000000000)));
   }
}
