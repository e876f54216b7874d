// The listening socket of one TCP endpoint.
#pragma once

#include "pelion/net/SocketAcceptorObjectImpl.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace Pelion::System {

// Opened with SO_REUSEADDR and TCP_NODELAY, an IPv6 one also with IPV6_V6ONLY; described by
// the endpoint it was made for (a port 0 stays 0).
class TCPAcceptorObjectAsio : public SocketAcceptorObjectImpl<boost::asio::ip::tcp> {
public:
   using SocketAcceptorObjectImpl::SocketAcceptorObjectImpl;

   // A refused IPV6_V6ONLY fails the open only when the kernel knows the option and an IPv4
   // socket can be opened: a host without IPv4 has no dual-stack listener to fear.
   void Open() override;
   void GetBindingInfo(Ref<BindingInfo>& out) override;

protected:
   // The platform steps of the IPv6-only check.
   virtual boost::system::error_code SetV6Only();
   virtual boost::system::error_code ProbeIPv4();
};

} // namespace Pelion::System
