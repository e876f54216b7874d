// A server socket that listens on an AF_UNIX socket path.
#pragma once

#include "pelion/net/ServerSocket.h"

namespace Pelion::System {

// Listening from construction; Close removes the socket file. Accepted connections describe
// their peer's user (NamedPipeBindingInfo).
class NamedPipeServer : public virtual ServerSocket {};

} // namespace Pelion::System
