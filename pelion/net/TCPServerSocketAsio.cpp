// The TCP server socket: a passive TCP resolver, and accepted streams with keep-alive.
#include "pelion/net/TCPServerSocketAsio.h"

#include "pelion/core/Exception.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/net/ApplyKeepAlive.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/ServerSocketCallbacks.h"
#include "pelion/net/TCPAddressResolver.h"
#include "pelion/net/TCPNativeOptionsImpl.h"

#include <typeinfo>

namespace Pelion::System {

// Puts the TCP interface on top of GenericServerSocket, which does the listening and accepting.
// Bind turns the host and port into a passive resolver, which the generic Bind works from. Accept
// callbacks are wrapped by AdaptAccept together with this socket before the generic layer gets
// them. CreateAcceptedStream, an override of the generic class, decides what an accepted
// connection looks like to the caller.
void TCPServerSocketAsio::Bind(const std::string& host, int32_t port) {
   Ref<SocketAddressResolver> resolver = new TCPAddressResolver(host, port, true);
   GenericServerSocket::Bind(resolver.Get());
}

void TCPServerSocketAsio::GetBindingInfo(Ref<TCPBindingInfo>& out) {
   Ref<BindingInfo> binding;
   GenericServerSocket::GetBindingInfo(binding);
   // An unbound socket has no description: out is cleared, so that a value left in it from before
   // can't pass for an answer.
   if (!binding) {
      out = nullptr;
      return;
   }
   // The generic description is checked, not assumed: one of another class throws with both types
   // named, and out keeps what it held.
   TCPBindingInfo* tcp = dynamic_cast<TCPBindingInfo*>(binding.Get());
   if (tcp == nullptr) {
      TypeMismatchException::Throw(typeid(TCPBindingInfo), typeid(*binding));
   }
   out = tcp;
}

void TCPServerSocketAsio::SetReceiveBufferSize(int32_t bytes) {
   GenericServerSocket::SetReceiveBufferSize(bytes);
}

void TCPServerSocketAsio::SetSendBufferSize(int32_t bytes) {
   GenericServerSocket::SetSendBufferSize(bytes);
}

int32_t TCPServerSocketAsio::SetNativeOption(int32_t level, int32_t name, const void* value,
                                             uint32_t length) {
   return GenericServerSocket::SetNativeOption(level, name, value, length);
}

void TCPServerSocketAsio::Accept(Ref<Stream>& out) {
   GenericServerSocket::Accept(out);
}

void TCPServerSocketAsio::AsyncAccept(const ServerSocket::AcceptCallback& callback) {
   GenericServerSocket::AsyncAccept(AdaptAccept(this, callback));
}

void TCPServerSocketAsio::AsyncAccept(const SocketCallback& socketCallback,
                                      const StreamCallback& streamCallback) {
   GenericServerSocket::AsyncAccept(AdaptAccept(this, socketCallback, streamCallback));
}

void TCPServerSocketAsio::Close() {
   GenericServerSocket::Close();
}

void TCPServerSocketAsio::CreateAcceptedStream(StreamSocketObject* socket, WorkQueue* queue,
                                               Ref<Stream>& out) {
   Ref<TCPNativeOptionsImpl<GenericStream>> stream =
       new TCPNativeOptionsImpl<GenericStream>(socket, queue);
   // Set before out is assigned, so that the accepting code gets no stream without it.
   stream->IgnoreEndOfFile();
   // Also for a failed accept: the settings then report the unconnected socket and go on.
   ApplyKeepAlive(stream.Get(), GetServerKeepAliveSettings(), "server");
   out = stream.Get();
}

} // namespace Pelion::System
