// The posting end of an in-process channel.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ChannelEndpoint.h"

namespace Pelion::Service {

class ChannelWriter : public virtual ChannelEndpoint {
public:
   // Posts the object to the channel and, with `toDescendants`, to every existing channel
   // below it. Delivery runs later on the pool of the calling thread, which must be a pool
   // thread.
   virtual void Write(const Ref<Object>& object, bool toDescendants) = 0;
};

} // namespace Pelion::Service
