// A free loopback TCP port, for listeners that must be told their port: a listener's
// description names the port it was asked for, so 0 would not tell which one it got.
// Header-only, so that benchmarks and fuzz drivers can use it without the test helpers.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace KelTest {

namespace LoopbackPortDetail {

// Binds a probe to `port` (0: any) and gives back the port it got, or 0.
inline int32_t Probe(int32_t port) {
   const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (probe < 0) {
      throw std::system_error(errno, std::generic_category(), "socket for a free loopback port");
   }
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(static_cast<uint16_t>(port));
   socklen_t length = sizeof address;
   const bool probed = bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
   const int error = errno;
   close(probe);
   errno = error;
   return probed ? ntohs(address.sin_port) : 0;
}

// The lowest port the system hands out by itself (to clients' connections and to binds to
// port 0), or 0 when it cannot be read.
inline int32_t FirstAutomaticPort() {
   std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
   int32_t first = 0;
   return range >> first ? first : 0;
}

} // namespace LoopbackPortDetail

// A port that was free a moment ago. Ports the system hands out by itself may go to any
// process's next connection before the caller binds them, so the port comes from below that
// range, walked from a start that differs by process so that test programs running side by
// side rarely probe the same one. Where there is no room below the range, the system picks.
// The caller's bind can still fail if another process takes the port first. Throws
// std::system_error when no port could be had.
inline int32_t FreeLoopbackPort() {
   constexpr int32_t kSpan = 10000;
   static const int32_t first = LoopbackPortDetail::FirstAutomaticPort() - kSpan;
   static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid()) * 7919u};
   if (first >= 1024) {
      for (int attempt = 0; attempt < 1000; ++attempt) {
         const auto offset = static_cast<int32_t>(next.fetch_add(1) % kSpan);
         if (int32_t port = LoopbackPortDetail::Probe(first + offset); port != 0) {
            return port;
         }
      }
   }
   if (int32_t port = LoopbackPortDetail::Probe(0); port != 0) {
      return port;
   }
   throw std::system_error(errno, std::generic_category(), "probe for a free loopback port");
}

} // namespace KelTest
