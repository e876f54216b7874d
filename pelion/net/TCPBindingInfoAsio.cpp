// A TCP endpoint as a description.
#include "pelion/net/TCPBindingInfoAsio.h"

#include "pelion/core/Formatter.h"

#include <sstream>

namespace Pelion::System {

// Renders the stored endpoint as text or numbers; ToString relies on asio's stream output for the
// port and the IPv6 brackets.
std::string TCPBindingInfoAsio::GetAddress() {
   return endpoint.address().to_string();
}

uint16_t TCPBindingInfoAsio::GetPort() {
   return endpoint.port();
}

std::string TCPBindingInfoAsio::ToString() const {
   std::ostringstream text;
   text << endpoint;
   return FormatString("<TCP '%1'>", text.str());
}

} // namespace Pelion::System
