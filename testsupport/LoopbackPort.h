// A free loopback TCP port, for listeners that must be told their port: a listener's
// description names the port it was asked for, so 0 would not tell which one it got.
// Header-only, so that benchmarks and fuzz drivers can use it without the test helpers.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace KelTest {

// A port the system handed out a moment ago and took back. Another process may take it before
// the caller binds it, so the caller's bind can still fail. Throws std::system_error when no
// port could be had, rather than handing back one nobody probed.
inline int32_t FreeLoopbackPort() {
   const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (probe < 0) {
      throw std::system_error(errno, std::generic_category(), "socket for a free loopback port");
   }
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   const bool probed = bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
   const int error = errno;
   close(probe);
   if (!probed) {
      throw std::system_error(error, std::generic_category(), "probe for a free loopback port");
   }
   return ntohs(address.sin_port);
}

} // namespace KelTest
