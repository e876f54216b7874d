// The transport object of a TCP connection.
#pragma once

#include "pelion/net/StreamSocketObjectImpl.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/ip/tcp.hpp>

#include <typeinfo>

namespace Pelion::System {

// Opened with TCP_NODELAY; shut down before it is closed; described as TCPBindingInfo.
class TCPSocketObjectAsio : public StreamSocketObjectImpl<boost::asio::ip::tcp> {
public:
   using StreamSocketObjectImpl::StreamSocketObjectImpl;

   void Open() override;
   void Close() override;
   void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& peer) override;
};

} // namespace Pelion::System
