// The socket transport object over the stream socket of one protocol (TCP or AF_UNIX).
#pragma once

#include "pelion/net/StreamIoObjectImpl.h"
#include "pelion/net/StreamSocketObject.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstdint>

namespace Pelion::System {

template <typename P> class SocketAcceptorObjectImpl;

// Starts closed. `localEndpoint` is bound by Open unless it is the unset endpoint (for TCP
// 0.0.0.0 with port 0, for AF_UNIX the empty path); `remoteEndpoint` is where AsyncConnect
// goes. The shutdown, the close and the start of a connect hold the start lock of the
// transport base, so none of them overlaps another on one object; Open takes no lock.
template <typename P>
class StreamSocketObjectImpl : public virtual StreamSocketObject,
                               public StreamIoObjectImpl<typename P::socket> {
   using Base = StreamIoObjectImpl<typename P::socket>;

public:
   using Endpoint = typename P::endpoint;
   using WaitCompletion = StreamIoObject::WaitCompletion;

   // For a socket that receives an accepted connection: both endpoints unset.
   StreamSocketObjectImpl(boost::asio::io_context& io, const P& protocol);
   StreamSocketObjectImpl(boost::asio::io_context& io, const P& protocol,
                          const Endpoint& localEndpoint, const Endpoint& remoteEndpoint);

   void Open() override;
   void SetReceiveBufferSize(int32_t size) override;
   void SetSendBufferSize(int32_t size) override;
   // An open failure is posted to the I/O service as the outcome.
   void AsyncConnect(WaitCompletion done) override;
   // Readiness waits that transfer nothing.
   void AsyncWaitReadable(WaitCompletion done) override;
   void AsyncWaitWritable(WaitCompletion done) override;

   const Endpoint& GetLocalEndpoint() const { return localEndpoint; }
   const Endpoint& GetRemoteEndpoint() const { return remoteEndpoint; }

protected:
   ~StreamSocketObjectImpl() override = default;

   // Both directions, before the leaves close; a failure (bad descriptor once closed) is
   // logged at info on the "IO" logger, never thrown.
   void Shutdown();
   // The addresses the kernel reports; both the fields instead when either read fails, as
   // on a socket that is not connected or already closed.
   void ReadEndpoints(Endpoint& local, Endpoint& peer);

   const P protocol;
   const Endpoint localEndpoint;
   const Endpoint remoteEndpoint;

private:
   // Accepts place the new connection into the socket.
   template <typename> friend class SocketAcceptorObjectImpl;

   void AsyncWait(boost::asio::socket_base::wait_type type, WaitCompletion done);
};

extern template class StreamSocketObjectImpl<boost::asio::ip::tcp>;
extern template class StreamSocketObjectImpl<boost::asio::local::stream_protocol>;

} // namespace Pelion::System
