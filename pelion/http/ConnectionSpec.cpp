// The plain connection specs: TCP and AF_UNIX.
#include "pelion/http/ConnectionSpec.h"

#include "pelion/core/SystemFactory.h"
#include "pelion/net/NamedPipeClientStream.h"
#include "pelion/net/TCPClientSocket.h"

namespace Pelion::Http {

// Opens plain client streams to a host and port or to a local socket path. Each connect creates a
// socket, shows it to `opened`, then starts connecting and reports through `done` either an
// exception or the stream, with the other argument null.
TCPConnectionSpecImpl::TCPConnectionSpecImpl(const std::string& host, int32_t port, int32_t)
    : host(host), port(port) {}

void TCPConnectionSpecImpl::AsyncConnect(const OpenedCallback& opened,
                                         const ConnectCallback& done) {
   Ref<System::TCPClientSocket> socket;
   System::GetSystemFactory()->CreateTCPClientSocket(socket);
   // Comes before the connect starts, so the caller can already close the socket while it is
   // pending.
   opened(socket.Get());
   socket->AsyncConnect(host, port, [done](System::TCPClientSocket* connected, Exception* error) {
      done(error, error == nullptr ? connected : nullptr);
   });
}

std::string TCPConnectionSpecImpl::GetHostHeader() const {
   // A colon marks an IPv6 address: "::1" with port 8080 gives "[::1]:8080"; the port is written
   // even when it is 80.
   bool literalV6 = host.find(':') != std::string::npos;
   return (literalV6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string TCPConnectionSpecImpl::ToString() const {
   return GetHostHeader();
}

NamedPipeConnectionSpecImpl::NamedPipeConnectionSpecImpl(const std::string& path, int32_t)
    : path(path) {}

void NamedPipeConnectionSpecImpl::AsyncConnect(const OpenedCallback& opened,
                                               const ConnectCallback& done) {
   Ref<System::NamedPipeClientStream> socket;
   System::GetSystemFactory()->CreateLocalClientSocket(path, 0, socket);
   opened(socket.Get());
   socket->AsyncConnect([done](System::NamedPipeClientStream* connected, Exception* error) {
      done(error, error == nullptr ? connected : nullptr);
   });
}

} // namespace Pelion::Http
