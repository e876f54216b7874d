// The TCP client socket: a TCP resolver per connect, keep-alive after an asynchronous one.
#include "pelion/net/TCPClientSocketAsio.h"

#include "pelion/core/Ref.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/net/ApplyKeepAlive.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/TCPAddressResolver.h"
#include "pelion/net/TCPBindingInfoAsio.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Pelion::System {

// Connects by giving the generic client socket a fresh active resolver for the host and port, and
// maps the TCP-specific arguments of the other calls to what that base expects.
TCPClientSocketAsio::TCPClientSocketAsio() = default;

TCPClientSocketAsio::TCPClientSocketAsio(WorkQueue* queue) : TCPNativeOptionsImpl(queue) {}

TCPClientSocketAsio::~TCPClientSocketAsio() = default;

void TCPClientSocketAsio::Connect(const std::string& host, int32_t port) {
   Ref<SocketAddressResolver> resolver = new TCPAddressResolver(host, port, false);
   GenericClientSocket::Connect(resolver.Get());
}

void TCPClientSocketAsio::AsyncConnect(const std::string& host, int32_t port,
                                       const TCPClientSocket::ConnectCallback& callback) {
   Ref<SocketAddressResolver> resolver = new TCPAddressResolver(host, port, false);
   // Keeps this socket alive until the outcome has been delivered, even if the caller drops its
   // own reference.
   Ref<TCPClientSocketAsio> self(this);
   GenericClientSocket::AsyncConnect(
       resolver.Get(), [self, callback](GenericClientSocket*, Exception* error) {
          if (error == nullptr) {
             // Applied before the callback, so options the callback sets itself come last and win.
             ApplyKeepAlive(self.Get(), GetClientKeepAliveSettings(), "client");
          }
          callback(self.Get(), error);
       });
}

// TCPClientSocket declares this as pure and the generic base is no descendant of it, so without
// the forward this class would stay abstract. The same holds for the send size.
void TCPClientSocketAsio::SetReceiveBufferSize(int32_t bytes) {
   GenericClientSocket::SetReceiveBufferSize(bytes);
}

void TCPClientSocketAsio::SetSendBufferSize(int32_t bytes) {
   GenericClientSocket::SetSendBufferSize(bytes);
}

void TCPClientSocketAsio::Bind(const std::string& address, int32_t port) {
   boost::asio::ip::address local;
   if (!address.empty()) {
      boost::system::error_code error;
      local = boost::asio::ip::make_address(address, error);
      ThrowIfError(error);
   }
   // Port -5 becomes 0, and 65616 becomes 80, since only the low 16 bits remain.
   const uint16_t localPort = port < 0 ? 0 : static_cast<uint16_t>(port & 0xffff);
   Ref<BindingInfo> binding =
       new TCPBindingInfoAsio(boost::asio::ip::tcp::endpoint(local, localPort));
   GenericClientSocket::Bind(binding.Get());
}

} // namespace Pelion::System
