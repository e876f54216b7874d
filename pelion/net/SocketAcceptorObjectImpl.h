// The listening transport object over the acceptor of one protocol (TCP or AF_UNIX).
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/SocketAcceptorObject.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace Pelion::System {

// Starts closed. Opening, closing and the start of an accept hold the object's lock, so a
// close on one thread never meets an accept start on another.
template <typename P>
class SocketAcceptorObjectImpl : public virtual SocketAcceptorObject, public ObjectImpl {
public:
   using Endpoint = typename P::endpoint;

   SocketAcceptorObjectImpl(boost::asio::io_context& io, const Endpoint& endpoint);

   // With the protocol of the endpoint's family.
   void Open() override;
   // A close error is logged at warning on the default logger.
   void Close() override;
   void BindAndListen() override;
   void SetReceiveBufferSize(int32_t size) override;
   void SetSendBufferSize(int32_t size) override;
   // TypeMismatchException for a peer of another protocol.
   void AsyncAccept(StreamSocketObject* peer, StreamIoObject::WaitCompletion done) override;
   // NotSupportedException: the leaves describe their endpoints.
   void GetBindingInfo(Ref<BindingInfo>& out) override;
   int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                           uint32_t length) override;
   // "<acceptor p:0x<address>, h:<descriptor>, <description>>".
   std::string ToString() const override;

   // -1 while closed. Under the lock: descriptions for log lines read it while another
   // thread may be closing.
   int32_t GetNativeHandle() {
      std::lock_guard<std::mutex> hold(serviceLock);
      return acceptor.native_handle();
   }
   const Endpoint& GetEndpoint() const { return endpoint; }

protected:
   ~SocketAcceptorObjectImpl() override = default;

   boost::asio::io_context& GetIoService() { return io; }

   boost::asio::io_context& io;
   typename P::acceptor acceptor;
   const Endpoint endpoint;
   std::mutex serviceLock;
};

extern template class SocketAcceptorObjectImpl<boost::asio::ip::tcp>;
extern template class SocketAcceptorObjectImpl<boost::asio::local::stream_protocol>;

} // namespace Pelion::System
