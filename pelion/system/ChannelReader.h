// The receiving end of an in-process channel.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/system/ChannelEndpoint.h"

namespace Pelion::Service {

// Receives every object posted to its channel from its creation until its Close, even when
// its creator drops its own reference.
class ChannelReader : public virtual ChannelEndpoint {};

// Called on a pool thread with the reader and the posted object; it may write, create and
// close endpoints, its own included. It should not throw.
using ChannelCallback = Functor<void, ChannelReader*, Object*>;

} // namespace Pelion::Service
