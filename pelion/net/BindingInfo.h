// What one end of a stream is bound to.
#pragma once

#include "pelion/core/Object.h"

namespace Pelion::System {

// The kinds (TCP, named pipe, anonymous pipe, TLS, authentication daemon) derive from it; a
// stream is asked for a kind by its type identity. Descriptions do not change once made.
class BindingInfo : public virtual Object {};

} // namespace Pelion::System
