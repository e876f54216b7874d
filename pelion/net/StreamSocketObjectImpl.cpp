// The socket transport object of both stream protocols.
#include "pelion/net/StreamSocketObjectImpl.h"

#include "pelion/core/Log.h"
#include "pelion/system/IoLogger.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <utility>

namespace Pelion::System {

// For a socket without preset endpoints: the default local endpoint makes Open skip the bind.
template <typename P>
StreamSocketObjectImpl<P>::StreamSocketObjectImpl(boost::asio::io_context& io, const P& protocol)
    : StreamSocketObjectImpl(io, protocol, Endpoint(), Endpoint()) {}

// The first `io` makes the strand, the second is forwarded to the socket's constructor, which
// leaves the socket closed.
template <typename P>
StreamSocketObjectImpl<P>::StreamSocketObjectImpl(boost::asio::io_context& io, const P& protocol,
                                                  const Endpoint& localEndpoint,
                                                  const Endpoint& remoteEndpoint)
    : Base(io, io), protocol(protocol), localEndpoint(localEndpoint),
      remoteEndpoint(remoteEndpoint) {}

template <typename P> void StreamSocketObjectImpl<P>::Open() {
   boost::system::error_code error;
   this->stream.open(protocol, error);
   if (error) {
      throw boost::system::system_error(error, "open");
   }
   if (localEndpoint != Endpoint()) {
      this->stream.bind(localEndpoint, error);
      if (error) {
         throw boost::system::system_error(error, "bind");
      }
   }
}

// The socket must be open: on a closed one set_option fails and this throws.
template <typename P> void StreamSocketObjectImpl<P>::SetReceiveBufferSize(int32_t size) {
   boost::system::error_code error;
   this->stream.set_option(boost::asio::socket_base::receive_buffer_size(size), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }
}

template <typename P> void StreamSocketObjectImpl<P>::SetSendBufferSize(int32_t size) {
   boost::system::error_code error;
   this->stream.set_option(boost::asio::socket_base::send_buffer_size(size), error);
   if (error) {
      throw boost::system::system_error(error, "set_option");
   }
}

// Unlike the other starts, this one does not treat a closed socket as overtaken, since connecting
// may be what opens it. The start lock is held throughout, so a Close comes either before the open
// test or after the connect has started; in the latter case the new generation turns the failure
// into operation_aborted.
template <typename P> void StreamSocketObjectImpl<P>::AsyncConnect(WaitCompletion done) {
   std::unique_lock<std::mutex> hold = this->HoldStarts();
   boost::system::error_code error;
   if (!this->stream.is_open()) {
      this->stream.open(remoteEndpoint.protocol(), error);
   }
   if (error) {
      // Posted rather than called: `done` would run here with the start lock held, and a
      // completion that starts a transfer or closes the object takes that lock again.
      boost::asio::post(this->GetIoService(), [done = std::move(done), error] { done(error); });
      return;
   }
   this->stream.async_connect(remoteEndpoint, this->Settled(this->Generation(), std::move(done)));
}

template <typename P> void StreamSocketObjectImpl<P>::AsyncWaitReadable(WaitCompletion done) {
   AsyncWait(boost::asio::socket_base::wait_read, std::move(done));
}

template <typename P> void StreamSocketObjectImpl<P>::AsyncWaitWritable(WaitCompletion done) {
   AsyncWait(boost::asio::socket_base::wait_write, std::move(done));
}

// Waits for readiness without moving any bytes. The generation is noted before Begin takes the
// start lock, so a Close in between is noticed: accepted at 4, it finds 5 and the wait ends with
// operation_aborted.
template <typename P>
void StreamSocketObjectImpl<P>::AsyncWait(boost::asio::socket_base::wait_type type,
                                          WaitCompletion done) {
   this->Begin([this, type, done = std::move(done), accepted = this->Generation()]() mutable {
      if (!this->AbortIfOvertaken(accepted, done)) {
         this->stream.async_wait(type, this->Settled(accepted, std::move(done)));
      }
   });
}

// Ends both directions but leaves the descriptor open and the generation unchanged, so pending
// operations are not reported as overtaken. A failure is only logged, never thrown as
// system_error.
template <typename P> void StreamSocketObjectImpl<P>::Shutdown() {
   Ref<Service::Logger> logger = GetIoLogger();
   if (IoLogging(logger, Service::kLogVerbose)) {
      // Logged before the start lock is taken, because ToString takes that lock itself and the
      // mutex is not recursive.
      Service::Log(logger.Get(), Service::kLogVerbose, "shutdown; %1", this->ToString());
   }
   try {
      std::unique_lock<std::mutex> hold = this->HoldStarts();
      boost::system::error_code error;
      this->stream.shutdown(boost::asio::socket_base::shutdown_both, error);
      if (error) {
         // Thrown to leave the block, which releases the start lock before the handler calls
         // ToString. A socket that is not connected gives "system:107" on Linux.
         throw boost::system::system_error(error, "shutdown");
      }
   } catch (const boost::system::system_error& failure) {
      if (IoLogging(logger, Service::kLogInfo)) {
         const boost::system::error_code& code = failure.code();
         Service::Log(logger.Get(), Service::kLogInfo, "shutdown unsuccessful; %1, e: %2(%3)",
                      this->ToString(), failure.what(),
                      std::string(code.category().name()) + ":" + std::to_string(code.value()));
      }
   }
}

// Takes no lock, so it can run where Describe already holds the start lock. If either query fails,
// as on a closed socket, both results come from the configured endpoints, even when the local one
// had been read.
template <typename P>
void StreamSocketObjectImpl<P>::ReadEndpoints(Endpoint& local, Endpoint& peer) {
   try {
      local = this->stream.local_endpoint();
      peer = this->stream.remote_endpoint();
   } catch (const boost::system::system_error&) {
      local = localEndpoint;
      peer = remoteEndpoint;
   }
}

// The member bodies are in this source file, so other files can link only against the protocols
// instantiated here.
template class StreamSocketObjectImpl<boost::asio::ip::tcp>;
template class StreamSocketObjectImpl<boost::asio::local::stream_protocol>;

} // namespace Pelion::System
