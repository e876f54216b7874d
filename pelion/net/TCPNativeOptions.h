// The keep-alive and raw socket options of a TCP connection.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion::System {

// Plain socket-option calls on the connection's descriptor; no lock. Times are microseconds,
// set as whole seconds (a fraction counts as a full second) and read back as seconds times
// 1,000,000. Failures: a closed or non-socket descriptor InvalidArgumentException, an option
// the kernel lacks NotSupportedException, any other SystemException; a negative time
// InvalidArgumentException "Negative values are not accepted", 2^31 s or more "Value too big".
class TCPNativeOptions : public virtual Object {
public:
   virtual void EnableKeepAlive() = 0;
   virtual void DisableKeepAlive() = 0;
   virtual bool IsKeepAliveEnabled() = 0;
   // Time without traffic before the first probe.
   virtual void SetKeepAliveIdle(int64_t idleUs) = 0;
   // Time between probes.
   virtual void SetKeepAliveInterval(int64_t intervalUs) = 0;
   // False instead of an exception when the kernel refuses; a bad time still throws.
   virtual bool TrySetKeepAliveInterval(int64_t intervalUs) = 0;
   // Unanswered probes before the connection is dropped; only the kernel judges the value.
   virtual void SetKeepAliveCount(int32_t count) = 0;
   virtual bool TrySetKeepAliveCount(int32_t count) = 0;
   virtual int64_t GetKeepAliveIdle() = 0;
   virtual int64_t GetKeepAliveInterval() = 0;
   virtual int32_t GetKeepAliveCount() = 0;
   // setsockopt's result (0 or -1, errno as it left it); never throws.
   virtual int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                                   uint32_t length) = 0;
};

} // namespace Pelion::System
