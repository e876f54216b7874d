// The adaptation of a server socket's accept callbacks to the generic server socket.
#pragma once

#include "pelion/net/GenericServerSocket.h"
#include "pelion/net/ServerSocket.h"

namespace Pelion::System {

// Each adapter holds a reference to `socket`, so it lives until the callback has run, and
// hands the callback `socket` in place of the generic server socket.
GenericServerSocket::AcceptCallback AdaptAccept(ServerSocket* socket,
                                                const ServerSocket::AcceptCallback& callback);
// For every completion `socketCallback`, then `streamCallback`.
GenericServerSocket::AcceptCallback AdaptAccept(ServerSocket* socket,
                                                const ServerSocket::SocketCallback& socketCallback,
                                                const ServerSocket::StreamCallback& streamCallback);

} // namespace Pelion::System
