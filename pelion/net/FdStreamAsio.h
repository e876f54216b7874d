// The stream over one pipe end of an external command.
#pragma once

#include "pelion/net/GenericStream.h"

#include <cstdint>

namespace Pelion::System {

// Owns the descriptor for good. Reading at the end of the pipe completes with 0 bytes and no
// exception. Made on a pool thread; completions on its current work queue.
class FdStreamAsio : public GenericStream {
public:
   // A descriptor the reactor refuses throws boost::system::system_error ("assign") and
   // stays the caller's.
   explicit FdStreamAsio(int32_t descriptor);

protected:
   ~FdStreamAsio() override = default;
};

} // namespace Pelion::System
