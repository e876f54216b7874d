// One end of an in-process channel.
#pragma once

#include "pelion/core/Object.h"

#include <string>

namespace Pelion::Service {

class ChannelEndpoint : public virtual Object {
public:
   // The channel's path with its trailing "/".
   virtual std::string GetName() const = 0;
   // Detaches the endpoint from its channel; call it once and use the endpoint no more.
   virtual void Close() = 0;
};

} // namespace Pelion::Service
