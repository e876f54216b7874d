// A server socket that listens on a TCP host and port.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/ServerSocket.h"
#include "pelion/net/TCPBindingInfo.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// One listening socket per address the host resolves to ("localhost" in any case: its
// loopback addresses only; empty: every wildcard address). Accepted connections are streams
// with the keep-alive operations (TCPNativeOptions) and the process's server keep-alive
// settings.
class TCPServerSocket : public virtual ServerSocket {
public:
   // Once; throws on failure (ResourceInUseException when the address is in use).
   virtual void Bind(const std::string& host, int32_t port) = 0;
   // The IPv6 listening address before an IPv4 one; null when unbound.
   virtual void GetBindingInfo(Ref<TCPBindingInfo>& out) = 0;
   // On every listening socket; InvalidStateException before Bind.
   virtual void SetReceiveBufferSize(int32_t bytes) = 0;
   virtual void SetSendBufferSize(int32_t bytes) = 0;
   // setsockopt on every listening socket: the result of the last one, 0 when unbound.
   virtual int32_t SetNativeOption(int32_t level, int32_t name, const void* value,
                                   uint32_t length) = 0;
};

} // namespace Pelion::System
