// Moving an event from a slave onto the master's clock.
#pragma once

#include <cstdint>

namespace Tovan::Event {
class Event;
}

namespace Csi {

// Skew = the wall clock's UTC now - `senderTimeUs`, none for kNoSenderTime. When |skew| is
// above `thresholdUs` the event's creation time moves by the whole skew. A time that does not
// convert (now or the creation time), and a skew or shifted time beyond 64 bits or before the
// epoch are logged and leave the event unchanged. Never throws a core-library exception.
void CorrectClockSkew(Tovan::Event::Event& event, int64_t senderTimeUs, int64_t thresholdUs);

} // namespace Csi
