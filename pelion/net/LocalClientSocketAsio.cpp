// The AF_UNIX client socket: a path resolver per connect.
#include "pelion/net/LocalClientSocketAsio.h"

#include "pelion/core/Ref.h"
#include "pelion/net/LocalAddressResolver.h"

namespace Pelion::System {

LocalClientSocketAsio::LocalClientSocketAsio(const std::string& path) : path(path) {}

LocalClientSocketAsio::LocalClientSocketAsio(const std::string& path, WorkQueue* queue)
    : GenericClientSocket(queue), path(path) {}

void LocalClientSocketAsio::Connect() {
   Ref<SocketAddressResolver> resolver = new LocalAddressResolver(path);
   GenericClientSocket::Connect(resolver.Get());
}

void LocalClientSocketAsio::AsyncConnect(const NamedPipeClientStream::ConnectCallback& callback) {
   Ref<SocketAddressResolver> resolver = new LocalAddressResolver(path);
   Ref<LocalClientSocketAsio> self(this);
   GenericClientSocket::AsyncConnect(
       resolver.Get(),
       [self, callback](GenericClientSocket*, Exception* error) { callback(self.Get(), error); });
}

} // namespace Pelion::System
