// The TLS layer over a transport object, for every stream type a TLS layer can run on.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/SerialisedClose.h"
#include "pelion/net/SslStreamObject.h"
#include "pelion/net/Stream.h"
#include "pelion/net/StreamIoObjectImpl.h"
#include "pelion/system/AsioRequired.h"
#include "pelion/system/ClearErrorQueue.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

namespace Pelion::System {

// Runs a TLS stream over `lower`'s stream S and keeps `lower` alive, since the TLS stream
// only refers to S. Reads and writes go through the TLS layer to S directly, not through
// `lower`. OpenSSL's per-thread error queue is emptied before every read, write and
// shutdown, so that their error checks see only their own errors. A TLS layer runs over at
// most one other: a third level is refused with NotSupportedException.
template <typename S>
class SslStreamObjectImpl : public virtual SslStreamObject,
                            public StreamIoObjectImpl<TlsStream<S>> {
   using Base = StreamIoObjectImpl<TlsStream<S>>;

public:
   SslStreamObjectImpl(boost::asio::io_context& io, StreamIoObject* lower, S& next,
                       boost::asio::ssl::context& context)
       : Base(io, next, context), lower(lower) {}

   // "<SSL(<lower's text>)>".
   std::string ToString() const override { return FormatString("<SSL(%1)>", lower->ToString()); }

   void Write(boost::asio::const_buffer buffer) override {
      Ssl::ClearErrorQueue();
      Base::Write(buffer);
   }
   int32_t ReadSome(boost::asio::mutable_buffer buffer) override {
      Ssl::ClearErrorQueue();
      return Base::ReadSome(buffer);
   }
   void AsyncWrite(boost::asio::const_buffer buffer, TransferCompletion done) override {
      Ssl::ClearErrorQueue();
      Base::AsyncWrite(buffer, std::move(done));
   }
   void AsyncReadSome(boost::asio::mutable_buffer buffer, TransferCompletion done) override {
      Ssl::ClearErrorQueue();
      Base::AsyncReadSome(buffer, std::move(done));
   }
   // False once a close was asked for, also while its task waits in the strand.
   bool IsOpen() override;
   // Sends the close-notify alert, then closes `lower`; see SerialisedClose.
   void Close() override;
   void AsyncWaitReadable(WaitCompletion done) override {
      lower->AsyncWaitReadable(std::move(done));
   }
   void AsyncWaitWritable(WaitCompletion done) override {
      lower->AsyncWaitWritable(std::move(done));
   }
   // The TLS descriptions, each null until SetBindingInfo.
   void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& peer) override;
   // TLS descriptions here, every other kind from the layers below.
   bool QueryBindingInfo(const std::type_info& wanted, Ref<BindingInfo>& local,
                         Ref<BindingInfo>& peer) override;
   void CreateSslStreamObject(boost::asio::ssl::context& context,
                              Ref<SslStreamObject>& out) override;

   void AsyncHandshake(int32_t kind, WaitCompletion done) override;
   SSL* GetSslHandle() override { return this->stream.native_handle(); }
   void SetBindingInfo(SSLBindingInfo* local, SSLBindingInfo* peer) override;
   void ReleaseAfterClose(Ref<Stream> below) override;

protected:
   // The descriptions and `lower` go before the TLS stream and its connection object.
   ~SslStreamObjectImpl() override = default;

private:
   // Where the engine's other work runs: inside the strand, or in a close of a layer above.
   void CloseInPlace();

   std::atomic<bool> closeAsked{false};
   Ref<StreamIoObject> lower;
   Ref<SSLBindingInfo> localBinding;
   Ref<SSLBindingInfo> peerBinding;
};

template <typename S> bool SslStreamObjectImpl<S>::IsOpen() {
   return !closeAsked.load() && Base::IsOpen();
}

template <typename S> void SslStreamObjectImpl<S>::Close() {
   if (SerialisedClose::InClose() || this->strand.running_in_this_thread()) {
      CloseInPlace();
      return;
   }
   // A later close finds the first one's task in the strand, done or still to come.
   if (closeAsked.exchange(true)) {
      return;
   }
   if (!Base::IsOpen()) {
      lower->Close();
      return;
   }
   Ref<SslStreamObjectImpl> self(this);
   if (SerialisedClose::Run(
           [self](std::function<void()> task) { boost::asio::post(self->strand, std::move(task)); },
           [self] { self->CloseInPlace(); }, [self] { return self->InCompletion(); })) {
      return;
   }
   // The caller may free the buffers of its operations once this returns: the starts still
   // queued abort, and the transfers pending in the reactor end without touching them.
   this->CancelOperations();
}

template <typename S> void SslStreamObjectImpl<S>::CloseInPlace() {
   closeAsked = true;
   Ssl::ClearErrorQueue();
   if (Base::IsOpen()) {
      // A pending transfer is performed by whichever thread runs the reactor, outside the
      // strand, on the buffers the shutdown below uses: it ends first.
      this->CancelOperations();
      // A peer that neither answers nor reads must not hold the close: in non-blocking mode
      // the alert goes out when the socket takes it and the peer's alert is not waited for.
      boost::system::error_code ignored;
      this->stream.lowest_layer().non_blocking(true, ignored);
      this->stream.shutdown(ignored);
   }
   lower->Close();
}

template <typename S>
void SslStreamObjectImpl<S>::GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                                            Ref<BindingInfo>& peer) {
   type = &typeid(SSLBindingInfo);
   local = localBinding;
   peer = peerBinding;
}

template <typename S>
bool SslStreamObjectImpl<S>::QueryBindingInfo(const std::type_info& wanted, Ref<BindingInfo>& local,
                                              Ref<BindingInfo>& peer) {
   if (wanted == typeid(SSLBindingInfo)) {
      const std::type_info* type = nullptr;
      GetBindingInfo(type, local, peer);
      return true;
   }
   return lower->QueryBindingInfo(wanted, local, peer);
}

template <typename S>
void SslStreamObjectImpl<S>::CreateSslStreamObject(boost::asio::ssl::context& context,
                                                   Ref<SslStreamObject>& out) {
   if constexpr (TlsDepth<S>::value == 0) {
      out =
          new SslStreamObjectImpl<TlsStream<S>>(this->GetIoService(), this, this->stream, context);
   } else {
      throw NotSupportedException();
   }
}

template <typename S>
void SslStreamObjectImpl<S>::AsyncHandshake(int32_t kind, WaitCompletion done) {
   this->Begin([this, kind, done = std::move(done), accepted = this->Generation()]() mutable {
      if (this->AbortIfOvertaken(accepted, done)) {
         return;
      }
      if (kind == kRenegotiation) {
         SSL_renegotiate(this->stream.native_handle());
      }
      // Once a handshake has completed, OpenSSL's connect step is its plain handshake step, on
      // either side of the connection: a renegotiation drives it.
      this->stream.async_handshake(kind == kServerHandshake ? boost::asio::ssl::stream_base::server
                                                            : boost::asio::ssl::stream_base::client,
                                   this->Settled(accepted, std::move(done)));
   });
}

template <typename S> void SslStreamObjectImpl<S>::ReleaseAfterClose(Ref<Stream> below) {
   if (this->strand.running_in_this_thread()) {
      // Dropped on return, here in the strand, after any close that ran in place.
      return;
   }
   boost::asio::post(this->strand, [below = std::move(below)]() mutable { below = nullptr; });
}

template <typename S>
void SslStreamObjectImpl<S>::SetBindingInfo(SSLBindingInfo* local, SSLBindingInfo* peer) {
   localBinding = local;
   peerBinding = peer;
}

// Every transport stream the system has, with up to two TLS layers; built once, in
// StreamIoObjectImpl.cpp.
using DescriptorStreamType = boost::asio::posix::stream_descriptor;
using TcpStreamType = boost::asio::ip::tcp::socket;
using LocalStreamType = boost::asio::local::stream_protocol::socket;

extern template class StreamIoObjectImpl<DescriptorStreamType>;
extern template class StreamIoObjectImpl<TcpStreamType>;
extern template class StreamIoObjectImpl<LocalStreamType>;
extern template class StreamIoObjectImpl<TlsStream<DescriptorStreamType>>;
extern template class StreamIoObjectImpl<TlsStream<TcpStreamType>>;
extern template class StreamIoObjectImpl<TlsStream<LocalStreamType>>;
extern template class StreamIoObjectImpl<TlsStream<TlsStream<DescriptorStreamType>>>;
extern template class StreamIoObjectImpl<TlsStream<TlsStream<TcpStreamType>>>;
extern template class StreamIoObjectImpl<TlsStream<TlsStream<LocalStreamType>>>;
extern template class SslStreamObjectImpl<DescriptorStreamType>;
extern template class SslStreamObjectImpl<TcpStreamType>;
extern template class SslStreamObjectImpl<LocalStreamType>;
extern template class SslStreamObjectImpl<TlsStream<DescriptorStreamType>>;
extern template class SslStreamObjectImpl<TlsStream<TcpStreamType>>;
extern template class SslStreamObjectImpl<TlsStream<LocalStreamType>>;

} // namespace Pelion::System
