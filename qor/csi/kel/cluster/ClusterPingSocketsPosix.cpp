// The platform's raw ICMP sockets, watched for replies on the application's thread pool.
#include "qor/csi/kel/cluster/ClusterPingSockets.h"

#include "pelion/core/ObjectImpl.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadPool.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace Csi::Cluster {

namespace {

// Wraps the POSIX calls for raw sockets behind a replaceable interface and hands out the
// implementation in use. The set-up and send calls return 0 or an errno value, while Open folds
// the error into a negative result and Receive leaves it in errno. GetClusterPingSockets prefers
// an installed replacement and otherwise makes one shared platform object.
class ClusterPingSocketsPosix : public ClusterPingSockets, public Pelion::ObjectImpl {
public:
   int Open(int family, int protocol) override {
      const int descriptor = socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
      // One int carries both outcomes: descriptor 3 comes back as 3, a failure with errno 1 as -1.
      return descriptor >= 0 ? descriptor : -errno;
   }

   int SetNonBlocking(int descriptor) override {
      const int flags = fcntl(descriptor, F_GETFL);
      // Adds to the flags read first, since F_SETFL replaces the whole set.
      return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
   }

   int SetIpv6ChecksumOffset(int descriptor, int offset) override {
      // ICMPv6 sockets take the option at the raw level only: the kernel refuses it at the
      // IPv6 level for them.
      return setsockopt(descriptor, IPPROTO_RAW, IPV6_CHECKSUM, &offset, sizeof offset) == 0
                 ? 0
                 : errno;
   }

   int SendTo(int descriptor, const uint8_t* data, size_t size, const sockaddr* to,
              socklen_t toLength) override {
      return sendto(descriptor, data, size, 0, to, toLength) >= 0 ? 0 : errno;
   }

   ssize_t Receive(int descriptor, uint8_t* buffer, size_t size) override {
      return recv(descriptor, buffer, size, 0);
   }

   void Close(int descriptor) override { close(descriptor); }

   void WatchReadable(int descriptor, const Pelion::Functor<void>& callback,
                      Pelion::Ref<Pelion::System::ScheduledItem>& out) override {
      Pelion::Service::GetWorkPool()->PollReadWork(callback, descriptor, out);
   }
};

std::atomic<ClusterPingSockets*> installed{nullptr};

} // namespace

ClusterPingSockets* GetClusterPingSockets() {
   if (ClusterPingSockets* sockets = installed.load()) {
      return sockets;
   }
   // Made on the first call without a replacement and never deleted, so the pointer outlives
   // static destruction.
   static Pelion::Ref<ClusterPingSockets>* const platform =
       new Pelion::Ref<ClusterPingSockets>(new ClusterPingSocketsPosix());
   return platform->Get();
}

ClusterPingSockets* SetClusterPingSockets(ClusterPingSockets* sockets) {
   // Returns the previous replacement so a caller can restore it; null brings the platform sockets
   // back.
   return installed.exchange(sockets);
}

} // namespace Csi::Cluster
