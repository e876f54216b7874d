// The peer's TLS description after a handshake, for both ends of a connection.
#pragma once

#include "pelion/main/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/Stream.h"

namespace MsgLib {

// Null, logged, when the stream has none (the peer sent no certificate) or cannot tell.
Pelion::Ref<Pelion::System::SSLBindingInfo> PeerSSLBinding(Pelion::System::Stream* stream);

} // namespace MsgLib
