// The raw ICMP sockets of the ping engines: the platform's, or a test's in their place.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

namespace Csi::Cluster {

// What an engine does with its sockets, each call one system call on the platform. Errors come
// back as errno values; nothing throws but WatchReadable. Thread safe.
class ClusterPingSockets : public virtual Pelion::Object {
public:
   // A raw socket of the family for the protocol (1 ICMP, 58 ICMPv6): its descriptor, or
   // minus the errno.
   virtual int Open(int family, int protocol) = 0;
   // 0 or the errno.
   virtual int SetNonBlocking(int descriptor) = 0;
   // Asks the kernel to compute the ICMPv6 checksum at `offset`: 0 or the errno.
   virtual int SetIpv6ChecksumOffset(int descriptor, int offset) = 0;
   // One datagram: 0 or the errno.
   virtual int SendTo(int descriptor, const uint8_t* data, size_t size, const sockaddr* to,
                      socklen_t toLength) = 0;
   // One datagram into the buffer without waiting: its length (cut at `size`), or less than 1
   // when none is waiting or reading fails.
   virtual ssize_t Receive(int descriptor, uint8_t* buffer, size_t size) = 0;
   virtual void Close(int descriptor) = 0;
   // Runs `callback` once on a pool thread when the descriptor becomes readable; the returned
   // item cancels it. Pelion::Exception when the watch cannot be registered.
   virtual void WatchReadable(int descriptor, const Pelion::Functor<void>& callback,
                              Pelion::Ref<Pelion::System::ScheduledItem>& out) = 0;
};

// The sockets in use: the ones installed by SetClusterPingSockets, else the platform's (made
// on first use and kept). Thread safe.
ClusterPingSockets* GetClusterPingSockets();
// Installs `sockets` (null: the platform's again) and returns the ones in use before; they
// must outlive the engines made while installed.
ClusterPingSockets* SetClusterPingSockets(ClusterPingSockets* sockets);

// Installs sockets for a scope, then puts back the ones in use before.
class ScopedClusterPingSockets {
public:
   explicit ScopedClusterPingSockets(ClusterPingSockets& sockets)
       : previous(SetClusterPingSockets(&sockets)) {}
   ~ScopedClusterPingSockets() { SetClusterPingSockets(previous); }
   ScopedClusterPingSockets(const ScopedClusterPingSockets&) = delete;
   ScopedClusterPingSockets& operator=(const ScopedClusterPingSockets&) = delete;

private:
   ClusterPingSockets* const previous;
};

} // namespace Csi::Cluster
