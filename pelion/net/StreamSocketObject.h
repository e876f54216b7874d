// The transport object of one connected (or connecting) socket.
#pragma once

#include "pelion/net/StreamIoObject.h"

#include <cstdint>

namespace Pelion::System {

// Made closed by an address resolver: opened and connected by a client socket, or filled by
// an accept. The synchronous steps throw boost::system::system_error with the name of the
// failed call ("open", "bind", "set_option").
class StreamSocketObject : public virtual StreamIoObject {
public:
   // Opens the socket and binds it to the local endpoint when one was given.
   virtual void Open() = 0;
   // SO_RCVBUF / SO_SNDBUF, the value passed unchanged.
   virtual void SetReceiveBufferSize(int32_t size) = 0;
   virtual void SetSendBufferSize(int32_t size) = 0;
   // Connects to the remote endpoint, opening the socket first when it is closed. The
   // outcome reaches `done` on an I/O thread: operation_aborted when closed meanwhile.
   virtual void AsyncConnect(WaitCompletion done) = 0;
};

} // namespace Pelion::System
