// The listening endpoint of an HTTP service: TCP on the loopback name or a local socket.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/ServerSocket.h"

#include <cstdint>
#include <string>

namespace QorOstra {

// Port -1 listens on the AF_UNIX path `socketPath`, first removing a socket file there that no
// server answers (logged); a regular file, a link or a live socket stays, and the listen then
// fails. Any other port listens on "localhost". With `useTls` accepted connections are TLS
// streams of the service context (InvalidStateException before the contexts exist). Factory
// failures propagate.
void CreateListener(bool useTls, int32_t port, const std::string& socketPath,
                    Pelion::Ref<Pelion::System::ServerSocket>& out);

} // namespace QorOstra
