// The socket the election sends and receives its datagrams on: UDP on the platform, or a
// test's network in its place.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace Csi::Cluster {

// Used by the election thread alone, so not locked. Failures are logged by the transport with
// the election's words and come back as results; nothing throws.
class ElectionTransport : public virtual Pelion::Object {
public:
   enum class Received { kDatagram, kTimeout, kError };

   // Opens a datagram socket of `family` (AF_INET or AF_INET6, the latter taking IPv4-mapped
   // peers too) bound to the wildcard address on `port`, closing one open before. False, with
   // no socket left open, when that fails.
   virtual bool Open(int family, uint16_t port, uint32_t sendBufferSize) = 0;
   virtual void Close() = 0;
   // The family of the open socket; AF_UNSPEC when none is open.
   virtual int GetFamily() = 0;
   // One datagram to `to`: 0 or the errno.
   virtual int SendTo(const uint8_t* data, size_t size, const sockaddr* to, socklen_t toLength) = 0;
   // Waits until a datagram arrives, the monotonic clock reaches `deadlineUs` or `cancel` is
   // set (a time-out). A datagram longer than `size` is cut to it; `length` is what was kept.
   // `debugLevel` 3 and above logs a time-out.
   virtual Received Receive(uint8_t* buffer, size_t size, uint64_t deadlineUs, int32_t debugLevel,
                            const std::atomic<bool>& cancel, size_t& length,
                            sockaddr_storage& source, socklen_t& sourceLength) = 0;
};

// The platform's UDP socket.
void CreateUdpElectionTransport(Pelion::Ref<ElectionTransport>& out);

} // namespace Csi::Cluster
