// The wall clock that events are timed by, behind an interface that tests can replace.
#pragma once

#include <cstdint>

namespace Csi {

// Implementations are thread safe.
class EventClock {
public:
   // The UTC wall-clock time in microseconds since 1970-01-01. A core-library exception when
   // the clock cannot be read or converted.
   virtual int64_t UtcNowUs() = 0;

protected:
   ~EventClock() = default;
};

// The clock in use: the system's unless a test installed another.
EventClock& GetEventClock();
// Installs `clock` (null: the system's again) and returns the one it replaces. The installed
// clock must outlive its use.
EventClock* SetEventClock(EventClock* clock);

} // namespace Csi
