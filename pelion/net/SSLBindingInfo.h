// The description of a TLS endpoint.
#pragma once

#include "pelion/net/BindingInfo.h"

namespace Pelion::System {

// Built by the TLS stream from the connection after its handshake; the transport objects
// only keep it and answer queries for its type.
class SSLBindingInfo : public virtual BindingInfo {};

} // namespace Pelion::System
