// The transport object of one listening socket.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/net/StreamSocketObject.h"

#include <cstdint>

namespace Pelion::System {

// Made closed by an address resolver for one endpoint. The synchronous steps throw
// boost::system::system_error with the name of the failed call ("open", "bind", "listen",
// "set_option"). One accept at a time.
class SocketAcceptorObject : public virtual Object {
public:
   virtual void Open() = 0;
   // Pending accepts complete with operation_aborted; never throws.
   virtual void Close() = 0;
   // Binds to the endpoint and listens with a backlog of 128.
   virtual void BindAndListen() = 0;
   virtual void SetReceiveBufferSize(int32_t size) = 0;
   virtual void SetSendBufferSize(int32_t size) = 0;
   // Accepts the next connection into `peer`, a closed socket object of the same protocol
   // made by the socket factory that came with this acceptor; the caller keeps `peer` alive
   // until `done` has run on an I/O thread.
   virtual void AsyncAccept(StreamSocketObject* peer, StreamIoObject::WaitCompletion done) = 0;
   // A new description of the endpoint the acceptor was made for.
   virtual void GetBindingInfo(Ref<BindingInfo>& out) = 0;
   // setsockopt on the listening descriptor: its result (0 or -1), errno left as set.
   virtual int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                                   uint32_t length) = 0;
};

} // namespace Pelion::System
