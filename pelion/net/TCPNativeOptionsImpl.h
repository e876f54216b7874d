// The keep-alive options over a generic stream class: a TCP client socket or the stream of an
// accepted TCP connection.
#pragma once

#include "pelion/net/GenericClientSocket.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/TCPNativeOptions.h"

#include <cstdint>

namespace Pelion::System {

// Microseconds to whole seconds for a time option; the failures of TCPNativeOptions.
int32_t KeepAliveSeconds(int64_t us);
// Throws the exception TCPNativeOptions names for a failed option call's errno.
[[noreturn]] void ThrowSocketOptionError(int error);

// B is GenericClientSocket or GenericStream, constructed as B is. The descriptor is always
// the one of the stream's current transport: a client socket has one only once it has
// connected (before that every option reports the closed descriptor).
template <typename B> class TCPNativeOptionsImpl : public virtual TCPNativeOptions, public B {
public:
   using B::B;

   void EnableKeepAlive() override;
   void DisableKeepAlive() override;
   bool IsKeepAliveEnabled() override;
   void SetKeepAliveIdle(int64_t idleUs) override;
   void SetKeepAliveInterval(int64_t intervalUs) override;
   bool TrySetKeepAliveInterval(int64_t intervalUs) override;
   void SetKeepAliveCount(int32_t count) override;
   bool TrySetKeepAliveCount(int32_t count) override;
   int64_t GetKeepAliveIdle() override;
   int64_t GetKeepAliveInterval() override;
   int32_t GetKeepAliveCount() override;
   int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                           uint32_t length) override;

protected:
   ~TCPNativeOptionsImpl() override = default;

private:
   int Descriptor();
   void SetInt(int level, int name, int value);
   int GetInt(int level, int name);
};

extern template class TCPNativeOptionsImpl<GenericClientSocket>;
extern template class TCPNativeOptionsImpl<GenericStream>;

} // namespace Pelion::System
