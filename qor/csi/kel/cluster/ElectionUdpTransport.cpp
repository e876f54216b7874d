// The election's UDP socket on the platform: non-blocking, read with select up to a deadline.
#include "qor/csi/kel/cluster/ElectionTransport.h"

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ElectionDatagram.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

namespace Csi::Cluster {
namespace {

using Pelion::System::GetErrorText;

constexpr int kBindAttempts = 19;
constexpr std::chrono::seconds kBindRetryDelay{10};
constexpr int64_t kCancelSliceUs = 100000;

class UdpElectionTransport : public ElectionTransport, public Pelion::ObjectImpl {
public:
   ~UdpElectionTransport() override { Close(); }

   bool Open(int family, uint16_t port, uint32_t sendBufferSize) override {
      Close();
      const int fd = family == AF_INET6 ? SetupIPv6Sock(port, sendBufferSize)
                                        : SetupIPv4Sock(port, sendBufferSize);
      if (fd < 0) {
         return false;
      }
      descriptor = fd;
      this->family = family;
      return true;
   }

   void Close() override {
      if (descriptor >= 0) {
         close(descriptor);
      }
      descriptor = -1;
      family = AF_UNSPEC;
   }

   int GetFamily() override { return family; }

   int SendTo(const uint8_t* data, size_t size, const sockaddr* to, socklen_t toLength) override {
      if (descriptor < 0) {
         return EBADF;
      }
      return sendto(descriptor, data, size, 0, to, toLength) < 0 ? errno : 0;
   }

   Received Receive(uint8_t* buffer, size_t size, uint64_t deadlineUs, int32_t debugLevel,
                    const std::atomic<bool>& cancel, size_t& length, sockaddr_storage& source,
                    socklen_t& sourceLength) override {
      for (;;) {
         const uint64_t now = Pelion::System::GetMonotonicTime();
         if (now >= deadlineUs || descriptor < 0 || cancel) {
            return Received::kTimeout;
         }
         sourceLength = sizeof source;
         const ssize_t got = recvfrom(descriptor, buffer, size, 0,
                                      reinterpret_cast<sockaddr*>(&source), &sourceLength);
         if (got >= 0) {
            length = size_t(got);
            return Received::kDatagram;
         }
         if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ElectionLog(kLogError, "[ClusterElection::ReadMsg] recvfrom: %1", GetErrorText(errno));
            return Received::kError;
         }
         fd_set readable;
         FD_ZERO(&readable);
         FD_SET(descriptor, &readable);
         // In slices, so that a cancel is seen soon.
         const int64_t waitUs = std::min<int64_t>(
             kCancelSliceUs,
             Pelion::System::GetMonotonicClock().RealWaitUs(int64_t(deadlineUs - now)));
         timeval limit{time_t(waitUs / 1000000), suseconds_t(waitUs % 1000000)};
         const int ready = select(descriptor + 1, &readable, nullptr, nullptr, &limit);
         if (ready < 0) {
            if (errno == EINTR) {
               continue;
            }
            ElectionLog(kLogError, "[ClusterElection::ReadMsg] select: %1", GetErrorText(errno));
            return Received::kError;
         }
         // A manual clock wakes the wait early: only its deadline ends it.
         if (ready == 0 && Pelion::System::GetMonotonicTime() >= deadlineUs) {
            if (debugLevel >= 3) {
               ElectionLog(kLogInfo, "[ClusterElection::ReadMsg] Timeout");
            }
            return Received::kTimeout;
         }
      }
   }

private:
   static int SetupIPv6Sock(uint16_t port, uint32_t sendBufferSize) {
      const int fd = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
      if (fd < 0) {
         ElectionLog(kLogWarning, "%1 Failed to create IPv6 socket: %2",
                     "[ClusterElection::SetupIPv6Sock]", GetErrorText(errno));
         return -1;
      }
      // IPv4 peers reach the socket through their IPv4-mapped addresses.
      const int off = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      address.sin6_port = htons(port);
      return SetupSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, port,
                         sendBufferSize);
   }

   static int SetupIPv4Sock(uint16_t port, uint32_t sendBufferSize) {
      const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      if (fd < 0) {
         ElectionLog(kLogWarning, "%1 Failed to create IPv4 socket: %2",
                     "[ClusterElection::SetupIPv4Sock]", GetErrorText(errno));
         return -1;
      }
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(port);
      return SetupSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, port,
                         sendBufferSize);
   }

   // The descriptor set up, or -1 with it closed.
   static int SetupSocket(int fd, const sockaddr* address, socklen_t length, uint16_t port,
                          uint32_t sendBufferSize) {
      static const char* const kTag = "[ClusterElection::SetupSocket]";
      const int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
         ElectionLog(kLogWarning, "%1 SO_REUSEADDR: %2", kTag, GetErrorText(errno));
      }
      for (int attempt = 1;; ++attempt) {
         if (bind(fd, address, length) == 0) {
            break;
         }
         const int error = errno;
         ElectionLog(kLogWarning, "%1 Binding recv sock %2 to port %3", kTag, fd, port);
         if (attempt == kBindAttempts) {
            ElectionLog(kLogError, "%1 bind: %2", kTag, GetErrorText(error));
            close(fd);
            return -1;
         }
         std::this_thread::sleep_for(kBindRetryDelay);
      }
      if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
         ElectionLog(kLogError, "%1 fcntl(O_NONBLOCK): %2", kTag, GetErrorText(errno));
         close(fd);
         return -1;
      }
      SetSendBuffer(fd, sendBufferSize);
      return fd;
   }

   static void SetSendBuffer(int fd, uint32_t sendBufferSize) {
      static const char* const kTag = "[ClusterElection::SetupSocket]";
      int size = 0;
      socklen_t sizeLength = sizeof size;
      if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &sizeLength) != 0) {
         ElectionLog(kLogError, "%1 getsockopt(SO_SNDBUF): %2", kTag, GetErrorText(errno));
      } else {
         ElectionLog(kLogVerbose, "%1 Default send buffer size is %2 msg size %3", kTag, size,
                     uint32_t(kElectionMsgSize));
      }
      const int wanted = int(sendBufferSize);
      if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) != 0) {
         ElectionLog(kLogError, "%1 Error setting send buffer size: %2", kTag, GetErrorText(errno));
      } else {
         ElectionLog(kLogVerbose, "%1 Set send buffer size to %2 bytes", kTag, wanted);
      }
      sizeLength = sizeof size;
      if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &sizeLength) != 0) {
         ElectionLog(kLogError, "%1 getsockopt(SO_SNDBUF): %2", kTag, GetErrorText(errno));
      } else {
         ElectionLog(kLogVerbose, "%1 New send buffer size is %2", kTag, size);
      }
   }

   int descriptor = -1;
   int family = AF_UNSPEC;
};

} // namespace

void CreateUdpElectionTransport(Pelion::Ref<ElectionTransport>& out) {
   out = new UdpElectionTransport();
}

} // namespace Csi::Cluster
