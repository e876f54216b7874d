// The transport object of an AF_UNIX stream connection.
#pragma once

#include "pelion/net/StreamSocketObjectImpl.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <typeinfo>

namespace Pelion::System {

// Shut down before it is closed; described as NamedPipeBindingInfo, the peer with its
// process's user id.
class LocalSocketObjectAsio : public StreamSocketObjectImpl<boost::asio::local::stream_protocol> {
public:
   // For accepts: no endpoints.
   explicit LocalSocketObjectAsio(boost::asio::io_context& io);
   // For a client: connects to `remoteEndpoint`, binds nothing.
   LocalSocketObjectAsio(boost::asio::io_context& io, const Endpoint& remoteEndpoint);

   void Close() override;
   // std::length_error "SO_PEERCRED socket option resize" for a credential reply of the
   // wrong size; any other failure to read them leaves the peer's user id -1.
   void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& peer) override;
};

} // namespace Pelion::System
