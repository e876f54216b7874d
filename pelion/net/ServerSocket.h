// A listening socket that hands out accepted connections as streams.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/Stream.h"

namespace Pelion::System {

// Every accepted asynchronous call invokes its callback exactly once, as pool work; the
// exception belongs to the caller of the callback. One accept may be pending at a time.
class ServerSocket : public virtual Object {
public:
   using AcceptCallback = Functor<void, ServerSocket*, Exception*, Stream*>;
   using SocketCallback = Functor<void, ServerSocket*, Exception*>;
   using StreamCallback = Functor<void, Stream*, Exception*>;

   // Blocks until a connection arrives; throws on failure.
   virtual void Accept(Ref<Stream>& out) = 0;
   virtual void AsyncAccept(const AcceptCallback& callback) = 0;
   // For every completion, `socketCallback` first, then `streamCallback`.
   virtual void AsyncAccept(const SocketCallback& socketCallback,
                            const StreamCallback& streamCallback) = 0;
   // Stops listening; a pending accept gets CanceledException.
   virtual void Close() = 0;
};

} // namespace Pelion::System
