// The AF_UNIX server socket: bound and listening from construction.
#include "pelion/net/LocalServerSocketAsio.h"

#include "pelion/net/LocalAddressResolver.h"
#include "pelion/net/ServerSocketCallbacks.h"

namespace Pelion::System {

LocalServerSocketAsio::LocalServerSocketAsio(const std::string& path, int32_t flags) : path(path) {
   Ref<SocketAddressResolver> resolver =
       new LocalAddressResolver(path, (flags & kWorldAccessible) != 0);
   // A file at the path refuses the bind, a socket a dead server left included: only the
   // caller knows whether that socket is its own to remove (RemoveStaleSocketFile).
   GenericServerSocket::Bind(resolver.Get());
}

void LocalServerSocketAsio::Accept(Ref<Stream>& out) {
   GenericServerSocket::Accept(out);
}

void LocalServerSocketAsio::AsyncAccept(const ServerSocket::AcceptCallback& callback) {
   GenericServerSocket::AsyncAccept(AdaptAccept(this, callback));
}

void LocalServerSocketAsio::AsyncAccept(const SocketCallback& socketCallback,
                                        const StreamCallback& streamCallback) {
   GenericServerSocket::AsyncAccept(AdaptAccept(this, socketCallback, streamCallback));
}

void LocalServerSocketAsio::Close() {
   GenericServerSocket::Close();
}

} // namespace Pelion::System
