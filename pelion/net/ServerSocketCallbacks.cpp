// Accept callbacks of the interfaces over the generic server socket's.
#include "pelion/net/ServerSocketCallbacks.h"

#include "pelion/core/Ref.h"

namespace Pelion::System {

GenericServerSocket::AcceptCallback AdaptAccept(ServerSocket* socket,
                                                const ServerSocket::AcceptCallback& callback) {
   Ref<ServerSocket> self(socket);
   return [self, callback](GenericServerSocket*, Exception* error, Stream* stream) {
      callback(self.Get(), error, stream);
   };
}

GenericServerSocket::AcceptCallback
AdaptAccept(ServerSocket* socket, const ServerSocket::SocketCallback& socketCallback,
            const ServerSocket::StreamCallback& streamCallback) {
   Ref<ServerSocket> self(socket);
   return [self, socketCallback, streamCallback](GenericServerSocket*, Exception* error,
                                                 Stream* stream) {
      socketCallback(self.Get(), error);
      streamCallback(stream, error);
   };
}

} // namespace Pelion::System
