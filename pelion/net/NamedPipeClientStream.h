// A stream that connects to an AF_UNIX socket path.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/net/Stream.h"

namespace Pelion::System {

// One connect per stream, one attempt (no retry); no socket option is set.
class NamedPipeClientStream : public virtual Stream {
public:
   using ConnectCallback = Functor<void, NamedPipeClientStream*, Exception*>;

   // Blocks until connected; throws what failed.
   virtual void Connect() = 0;
   // The outcome reaches `callback` as pool work.
   virtual void AsyncConnect(const ConnectCallback& callback) = 0;
};

} // namespace Pelion::System
