// The transport object under every stream.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <typeinfo>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace Pelion::System {

class SslStreamObject;

// Owns one asio byte stream (a descriptor, a socket, or a TLS layer over another transport).
// Asynchronous starts and all completions of one object are serialised by its strand and run
// on the pool's I/O threads; every accepted asynchronous call completes exactly once. The
// synchronous operations run on the caller's thread without a lock of their own: the caller
// allows one read and one write at a time and serialises Close with them. The caller keeps
// the object alive until its completions have run. Completions are taken by value, so that a
// caller can move them in.
class StreamIoObject : public virtual Object {
public:
   using TransferCompletion = std::function<void(const boost::system::error_code&, uint32_t)>;
   using WaitCompletion = std::function<void(const boost::system::error_code&)>;

   // The lowest layer's descriptor is not -1.
   virtual bool IsOpen() = 0;
   // Pending asynchronous operations complete with operation_aborted; never throws.
   virtual void Close() = 0;
   // The whole buffer, or boost::system::system_error ("write").
   virtual void Write(boost::asio::const_buffer buffer) = 0;
   // Completes once the whole buffer is written or an error ends it.
   virtual void AsyncWrite(boost::asio::const_buffer buffer, TransferCompletion done) = 0;
   // At least one byte; the end of the stream throws system_error ("read_some") with eof.
   virtual int32_t ReadSome(boost::asio::mutable_buffer buffer) = 0;
   // One read of at most the buffer's size; an empty buffer completes at once with 0 bytes.
   virtual void AsyncReadSome(boost::asio::mutable_buffer buffer, TransferCompletion done) = 0;
   // Readiness waits; NotSupportedException where the transport has none.
   virtual void AsyncWaitReadable(WaitCompletion done) = 0;
   virtual void AsyncWaitWritable(WaitCompletion done) = 0;
   // -1 once closed.
   virtual int32_t GetNativeHandle() = 0;
   // The descriptions of both ends and their type; NotSupportedException where the transport
   // has none.
   virtual void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                               Ref<BindingInfo>& peer) = 0;
   // True, with both descriptions, when the object has descriptions of type `wanted`; false
   // leaves `local` and `peer` as they were.
   virtual bool QueryBindingInfo(const std::type_info& wanted, Ref<BindingInfo>& local,
                                 Ref<BindingInfo>& peer) = 0;
   // A TLS layer over this transport with a new connection made from `context`; the layer
   // keeps this object alive.
   virtual void CreateSslStreamObject(boost::asio::ssl::context& context,
                                      Ref<SslStreamObject>& out) = 0;
};

} // namespace Pelion::System
