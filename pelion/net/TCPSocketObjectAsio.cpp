// The transport object of a TCP connection.
#include "pelion/net/TCPSocketObjectAsio.h"

#include "pelion/core/Log.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/system/IoLogger.h"

#include <boost/system/system_error.hpp>

namespace Pelion::System {

// Adds what TCP needs around the shared socket object. Open sets the no-delay option only after
// the base has opened the socket, Close shuts the connection down while the base still has it
// open, and GetBindingInfo describes both ends.
void TCPSocketObjectAsio::Open() {
   StreamSocketObjectImpl::Open();
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      Service::Log(logger.Get(), Service::kLogVerbose, "set_option; %1, 'no_delay'", ToString());
   }
   // Taking the error code here lets the exception thrown below carry "set_option" as its context.
   boost::system::error_code error;
   stream.set_option(boost::asio::ip::tcp::no_delay(true), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }
}

void TCPSocketObjectAsio::Close() {
   Shutdown();
   StreamSocketObjectImpl::Close();
}

void TCPSocketObjectAsio::GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                                         Ref<BindingInfo>& peer) {
   Endpoint localAddress;
   Endpoint peerAddress;
   // One call reads both ends; type then tells the caller which class the two descriptions have.
   ReadEndpoints(localAddress, peerAddress);
   type = &typeid(TCPBindingInfo);
   local = new TCPBindingInfoAsio(localAddress);
   peer = new TCPBindingInfoAsio(peerAddress);
}

} // namespace Pelion::System
