// What a connection knows of its peer: its TLS description after a handshake, for both ends,
// and its address.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/Stream.h"

#include <string>

namespace MsgLib {

// Null, logged, when the stream has none (the peer sent no certificate) or cannot tell.
Pelion::Ref<Pelion::System::SSLBindingInfo> PeerSSLBinding(Pelion::System::Stream* stream);
// The peer's IP address text; empty, unlogged, when the stream cannot tell.
std::string PeerAddress(Pelion::System::Stream* stream);

} // namespace MsgLib
