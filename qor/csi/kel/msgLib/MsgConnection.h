// One agent-to-agent connection: ordered writes, reads dispatched by message type, and the
// dead-connection callback.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

// Thread safe. Listener callbacks, the dead-connection callback and the connect callback run
// without the connection's lock, on the thread that completed the read (or the connect).
// Closed is one-way: after Close or CloseAndWait no message is dispatched and no
// dead-connection callback comes from a read.
class MsgConnection : public virtual Pelion::Object {
public:
   // Sends `msg` after the messages written before it; the connection keeps it until it is
   // sent. What the stream throws at once is passed on, with every queued write dropped. A
   // failed write drops the queue but leaves the connection open: its read side sees the end.
   virtual void AsyncWrite(const Pelion::Ref<MsgLib::Msg>& msg) = 0;
   // Starts reading; each read's completion dispatches what it completed and issues the next
   // read. Call once: for an outgoing connection after the connect callback's success (an
   // accepted one is started by the layer).
   virtual void AsyncRead() = 0;
   // Closes, then waits until no listener or dead-connection callback of this connection
   // runs. Never from such a callback (it would wait for itself): use Close there.
   virtual void CloseAndWait() = 0;
   virtual void Close() = 0;
   // Closes once the messages written before are sent (or their write failed), at the latest
   // after `deadlineUs`; what arrives meanwhile is dropped, not dispatched. For a connection
   // that writes at once, Close.
   virtual void CloseOnceWritten(uint64_t /*deadlineUs*/) { Close(); }
   virtual bool IsClosed() = 0;
   // Microseconds (widened to 64 bits) after which a read that gets nothing ends the
   // connection; negative disables. The stream counts in 5-second ticks.
   virtual void SetReadTimeout(int32_t timeoutUs) = 0;
   // The peer's address and port; empty and 0 when the stream cannot tell (logged).
   virtual void GetAddr(std::string& address, uint32_t& port) = 0;
   virtual void SetPeerId(const std::string& peerId) = 0;
   virtual std::string GetPeerId() = 0;
   // The peer's TLS description kept after the handshake; null for plain connections.
   virtual void GetSSLBindingInfo(Pelion::Ref<Pelion::System::SSLBindingInfo>& out) = 0;
};

namespace MsgLib {

// Called with the connection a message arrived on and the message.
using MsgTypeListener = Pelion::Functor<void, MsgConnection*, Msg*>;
// Called once with a connection whose peer went away (end of stream, read error, bad frame).
using DeadCallback = Pelion::Functor<void, MsgConnection*>;
// Called with an outgoing connection when its connect (and TLS handshake) ended.
using ConnectCallback = Pelion::Functor<void, MsgConnection*, bool>;

} // namespace MsgLib
