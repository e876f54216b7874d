// A stream over a descriptor the caller already holds.
#pragma once

#include "pelion/net/Stream.h"

#include <cstdint>

namespace Pelion::System {

// The stream owns the descriptor until Release hands it back. Its transport has no endpoint
// descriptions: QueryBindingInfo throws NotSupportedException for every kind.
class DescriptorStream : public virtual Stream {
public:
   // Every pending asynchronous operation completes with the aborted-operation error; the
   // stream stays usable. Does nothing once the descriptor is closed or released.
   virtual void Cancel() = 0;
   // The descriptor, now the caller's, or -1 when the stream no longer has one. Pending
   // operations are aborted; afterwards reads and writes fail and Close closes nothing. Call
   // it only while no other thread uses the stream.
   virtual int32_t Release() = 0;
};

} // namespace Pelion::System
