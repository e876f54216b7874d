// Deadlines on the monotonic clock.
#include "pelion/core/MonotonicDeadline.h"

#include "pelion/core/Clock.h"

#include <limits>

namespace Pelion::System {

namespace {

// The largest deadline whose seconds still fit time_t.
constexpr uint64_t kMaxDeadlineUs =
    static_cast<uint64_t>(std::numeric_limits<time_t>::max() / 1000000) * 1000000u;

} // namespace

uint64_t DeadlineAfter(uint64_t nowUs, int64_t timeoutUs) {
   if (timeoutUs <= 0) {
      return nowUs;
   }
   uint64_t timeout = static_cast<uint64_t>(timeoutUs);
   if (nowUs >= kMaxDeadlineUs || timeout >= kMaxDeadlineUs - nowUs) {
      return kMaxDeadlineUs;
   }
   return nowUs + timeout;
}

timespec ToMonotonicTimespec(uint64_t deadlineUs) {
   deadlineUs = ToSystemMonotonicDeadline(deadlineUs);
   if (deadlineUs > kMaxDeadlineUs) {
      deadlineUs = kMaxDeadlineUs;
   }
   timespec out;
   out.tv_sec = static_cast<time_t>(deadlineUs / 1000000u);
   out.tv_nsec = static_cast<long>(deadlineUs % 1000000u) * 1000;
   return out;
}

} // namespace Pelion::System
