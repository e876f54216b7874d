// A TCP endpoint as a description.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace Pelion::System {

// Immutable.
class TCPBindingInfoAsio : public virtual TCPBindingInfo, public ObjectImpl {
public:
   explicit TCPBindingInfoAsio(const boost::asio::ip::tcp::endpoint& endpoint)
       : endpoint(endpoint) {}

   std::string GetAddress() override;
   uint16_t GetPort() override;
   // "<TCP '<address>:<port>'>", an IPv6 address in square brackets.
   std::string ToString() const override;

   const boost::asio::ip::tcp::endpoint& GetEndpoint() const { return endpoint; }

private:
   const boost::asio::ip::tcp::endpoint endpoint;
};

} // namespace Pelion::System
