// Delayed work: an asio deadline timer on the monotonic clock of the system layer.
#include "pelion/system/ScheduledTimer.h"

#include "pelion/core/Clock.h"

#include <boost/system/system_error.hpp>

namespace Pelion::System {

ScheduledTimer::time_traits::time_type ScheduledTimer::time_traits::now() {
   return GetMonotonicTime();
}

boost::posix_time::time_duration ScheduledTimer::time_traits::to_posix_duration(duration_type d) {
   return boost::posix_time::microseconds(GetMonotonicClock().RealWaitUs(d));
}

ScheduledTimer::ScheduledTimer(boost::asio::io_context& service) : timer(service) {}

void ScheduledTimer::Start(int64_t delayUs, const Handler& handler) {
   NativeMutexLocker hold(lock);
   boost::system::error_code error;
   timer.expires_at(time_traits::add(time_traits::now(), delayUs), error);
   if (error) {
      throw boost::system::system_error(error, "expires_from_now");
   }
   timer.async_wait(handler);
}

bool ScheduledTimer::Cancel() {
   NativeMutexLocker hold(lock);
   boost::system::error_code error;
   size_t cancelled = timer.cancel(error);
   if (error) {
      throw boost::system::system_error(error, "cancel");
   }
   return cancelled > 0;
}

} // namespace Pelion::System
