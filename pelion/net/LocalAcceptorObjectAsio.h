// The listening socket of one AF_UNIX path.
#pragma once

#include "pelion/net/SocketAcceptorObjectImpl.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/local/stream_protocol.hpp>

namespace Pelion::System {

// Binding creates the socket file (an existing file fails with the address-in-use error);
// closing a bound acceptor removes it; destroying one without Close leaves it.
class LocalAcceptorObjectAsio
    : public SocketAcceptorObjectImpl<boost::asio::local::stream_protocol> {
public:
   // `worldAccessible`: the socket file gets mode 0777 whatever the umask.
   LocalAcceptorObjectAsio(boost::asio::io_context& io, const Endpoint& endpoint,
                           bool worldAccessible);

   // SystemException when the mode cannot be set; the socket then stays bound and listening.
   void BindAndListen() override;
   void Close() override;
   // The path with user id -1.
   void GetBindingInfo(Ref<BindingInfo>& out) override;

private:
   const bool worldAccessible;
};

} // namespace Pelion::System
