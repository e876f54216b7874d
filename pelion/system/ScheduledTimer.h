// Delayed work: an asio deadline timer on the monotonic clock of the system layer.
#pragma once

#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/AsioRequired.h"
#include "pelion/system/ScheduledItemMixin.h"

#include <boost/asio/basic_deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace Pelion::System {

// One per schedule. Its handler runs on a thread that runs the asio service, with success
// once the expiry has passed or with operation_aborted when the wait was cancelled. Start and
// Cancel may be called from any thread.
class ScheduledTimer : public ScheduledItemMixin, public ObjectImpl {
public:
   // Microseconds of GetMonotonicTime, so that steps of the wall clock move no timer. Asio
   // needs distinct time and duration types; both compare and subtract as signed 64-bit.
   struct time_traits {
      using time_type = uint64_t;
      using duration_type = int64_t;
      static time_type now();
      static time_type add(time_type t, duration_type d) { return t + static_cast<uint64_t>(d); }
      static duration_type subtract(time_type t1, time_type t2) {
         return static_cast<int64_t>(t1 - t2);
      }
      static bool less_than(time_type t1, time_type t2) {
         return static_cast<int64_t>(t1) < static_cast<int64_t>(t2);
      }
      // How long asio's reactor waits for the next expiry: on a test's clock only a moment,
      // then it reads the clock again.
      static boost::posix_time::time_duration to_posix_duration(duration_type d);
   };
   using Handler = std::function<void(const boost::system::error_code&)>;

   explicit ScheduledTimer(boost::asio::io_context& service);

   // Cancels a pending wait (its handler receives operation_aborted) and arms a new one.
   // Asio errors throw boost::system::system_error.
   void Start(int64_t delayUs, const Handler& handler);
   // True when a wait was pending; its handler then receives operation_aborted.
   bool Cancel() override;

private:
   NativeMutex lock;
   boost::asio::basic_deadline_timer<uint64_t, time_traits> timer;
};

} // namespace Pelion::System
