// The description of a TCP end.
#pragma once

#include "pelion/net/BindingInfo.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

class TCPBindingInfo : public virtual BindingInfo {
public:
   // Dotted decimal for IPv4, the colon form for IPv6.
   virtual std::string GetAddress() = 0;
   // In host byte order.
   virtual uint16_t GetPort() = 0;
};

} // namespace Pelion::System
