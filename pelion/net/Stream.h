// The asynchronous byte stream through which every connection is used.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"

#include <cstdint>
#include <typeinfo>

namespace Pelion::System {

// At most one read and one write are in progress at a time. Every accepted asynchronous call
// invokes its callback exactly once, with a null exception on success; the exception belongs
// to the caller of the callback (clone it to keep it). Read callbacks also get the byte count
// (0 after a time-out and at an end of stream treated as success). Time-outs are counted in
// 5-second ticks. Thread safe.
class Stream : public virtual Object {
public:
   using WriteCallback = Functor<void, Stream*, Exception*>;
   using ReadCallback = Functor<void, Stream*, Exception*, int>;

   // Writes the whole buffer; throws on failure.
   virtual void Write(const char* buffer, int32_t length) = 0;
   // Writes the whole buffer; a length of 0 waits until the stream is writable.
   virtual void AsyncWrite(const char* buffer, int32_t length, const WriteCallback& callback) = 0;
   // Reads at least one byte unless the stream ends; answers the count.
   virtual int32_t Read(char* buffer, int32_t size) = 0;
   // Completes with the first bytes that arrive; a size of 0 waits until data is readable.
   virtual void AsyncRead(char* buffer, int32_t size, const ReadCallback& callback) = 0;
   // A negative time-out disables the direction's time-out. The level and text (may be null)
   // of the time-out message are shared by both directions: the last call wins.
   virtual void SetWriteTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) = 0;
   virtual void SetReadTimeout(int64_t timeoutUs, int32_t logLevel, const char* logText) = 0;
   // Closes the transport; pending operations fail and later ones are refused.
   virtual void Close() = 0;
   // The descriptions of both ends of the kind `type`; both stay null when there are none.
   virtual void QueryBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                 Ref<BindingInfo>& peer) = 0;
};

} // namespace Pelion::System
