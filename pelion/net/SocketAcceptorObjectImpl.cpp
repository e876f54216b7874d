// The listening transport object of both stream protocols.
#include "pelion/net/SocketAcceptorObjectImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/net/StreamSocketObjectImpl.h"

#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <typeinfo>
#include <utility>

namespace Pelion::System {

template <typename P>
SocketAcceptorObjectImpl<P>::SocketAcceptorObjectImpl(boost::asio::io_context& io,
                                                      const Endpoint& endpoint)
    : io(io), acceptor(io), endpoint(endpoint) {}

template <typename P> void SocketAcceptorObjectImpl<P>::Open() {
   std::lock_guard<std::mutex> hold(serviceLock);
   boost::system::error_code error;
   acceptor.open(endpoint.protocol(), error);
   if (error) {
      throw boost::system::system_error(error, "open");
   }
}

template <typename P> void SocketAcceptorObjectImpl<P>::Close() {
   boost::system::error_code error;
   {
      std::lock_guard<std::mutex> hold(serviceLock);
      acceptor.close(error);
   }
   if (error) {
      Service::Logger* logger = Service::GetDefaultLogger();
      if (logger->level >= Service::kLogWarning) {
         Service::Log(
             logger, Service::kLogWarning,
             "[SocketAcceptorObjectImpl::Close] Error while closing %1: error code %2:'%3'",
             ToString(), error.value(), error.message());
      }
   }
}

template <typename P> void SocketAcceptorObjectImpl<P>::BindAndListen() {
   boost::system::error_code error;
   acceptor.bind(endpoint, error);
   if (error) {
      throw boost::system::system_error(error, "bind");
   }
   acceptor.listen(128, error);
   if (error) {
      throw boost::system::system_error(error, "listen");
   }
}

template <typename P> void SocketAcceptorObjectImpl<P>::SetReceiveBufferSize(int32_t size) {
   boost::system::error_code error;
   acceptor.set_option(boost::asio::socket_base::receive_buffer_size(size), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }
}

template <typename P> void SocketAcceptorObjectImpl<P>::SetSendBufferSize(int32_t size) {
   boost::system::error_code error;
   acceptor.set_option(boost::asio::socket_base::send_buffer_size(size), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }
}

template <typename P>
void SocketAcceptorObjectImpl<P>::AsyncAccept(StreamSocketObject* peer,
                                              StreamIoObject::WaitCompletion done) {
   auto* socket = dynamic_cast<StreamSocketObjectImpl<P>*>(peer);
   if (socket == nullptr) {
      TypeMismatchException::Throw(typeid(StreamSocketObjectImpl<P>), typeid(*peer));
   }
   std::lock_guard<std::mutex> hold(serviceLock);
   acceptor.async_accept(socket->stream, std::move(done));
}

template <typename P> void SocketAcceptorObjectImpl<P>::GetBindingInfo(Ref<BindingInfo>&) {
   throw NotSupportedException();
}

template <typename P>
int32_t SocketAcceptorObjectImpl<P>::SetNativeOption(int32_t level, int32_t name, const void* value,
                                                     uint32_t length) {
   return setsockopt(GetNativeHandle(), level, name, value, length);
}

template <typename P> std::string SocketAcceptorObjectImpl<P>::ToString() const {
   auto* self = const_cast<SocketAcceptorObjectImpl*>(this);
   std::string description;
   try {
      Ref<BindingInfo> binding;
      self->GetBindingInfo(binding);
      if (binding) {
         description = binding->ToString();
      }
   } catch (const Exception&) {
      // No description: the text has the descriptor only.
   }
   return FormatString("<acceptor p:0x%1, h:%2, %3>", static_cast<const void*>(this),
                       self->GetNativeHandle(), description);
}

template class SocketAcceptorObjectImpl<boost::asio::ip::tcp>;
template class SocketAcceptorObjectImpl<boost::asio::local::stream_protocol>;

} // namespace Pelion::System
