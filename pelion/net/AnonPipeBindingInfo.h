// The description of an anonymous pipe end.
#pragma once

#include "pelion/net/BindingInfo.h"

#include <cstdint>

namespace Pelion::System {

class AnonPipeBindingInfo : public virtual BindingInfo {
public:
   // The descriptor of the pipe end, as it was when the description was made.
   virtual int32_t GetDescriptor() = 0;
};

} // namespace Pelion::System
