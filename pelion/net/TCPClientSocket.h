// A stream that connects to a TCP host and port.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/net/Stream.h"
#include "pelion/net/TCPNativeOptions.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// One connect per socket; the endpoints the name resolves to are tried in order. Bind and
// the buffer sizes belong to the time before the connect (InvalidStateException after). A
// connect made with AsyncConnect gets the process's client keep-alive settings; Connect does
// not. The keep-alive options need the connection: call them only once connected.
class TCPClientSocket : public virtual Stream, public virtual TCPNativeOptions {
public:
   using ConnectCallback = Functor<void, TCPClientSocket*, Exception*>;

   // Blocks until connected; throws what failed.
   virtual void Connect(const std::string& host, int32_t port) = 0;
   // The outcome reaches `callback` as pool work.
   virtual void AsyncConnect(const std::string& host, int32_t port,
                             const ConnectCallback& callback) = 0;
   // InvalidArgumentException for a negative size.
   virtual void SetReceiveBufferSize(int32_t bytes) = 0;
   virtual void SetSendBufferSize(int32_t bytes) = 0;
   // The local end of the connection: an IPv4 or IPv6 literal (no lookup; empty: 0.0.0.0)
   // and a port (below 0: 0; otherwise its low 16 bits). An address that is no literal
   // throws at once. 0.0.0.0 with port 0 binds nothing.
   virtual void Bind(const std::string& address, int32_t port) = 0;
};

} // namespace Pelion::System
