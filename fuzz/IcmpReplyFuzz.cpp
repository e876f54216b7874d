// Fuzz driver: packets as the ping engine's raw sockets read them, through its reply path. The
// first byte picks the family (even: IPv4 with its IP header, odd: ICMPv6); the rest is the
// packet. Whatever arrives, a reply reaches only the pinger it names by id and host id, at
// most once, and its address text stays inside its 46-byte field.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ScheduledItemMixin.h"
#include "pelion/system/test/ManualClock.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <tuple>

namespace {

using namespace Csi::Cluster;
using Pelion::Ref;

class Watch : public Pelion::System::ScheduledItemMixin, public Pelion::ObjectImpl {
public:
   bool Cancel() override { return true; }
};

// Sockets without a network: sends go nowhere and nothing is read, since the driver hands the
// engine its packets itself.
class QuietSockets : public ClusterPingSockets, public Pelion::ObjectImpl {
public:
   int Open(int family, int) override { return family == AF_INET ? 3 : 4; }
   int SetNonBlocking(int) override { return 0; }
   int SetIpv6ChecksumOffset(int, int) override { return 0; }
   int SendTo(int, const uint8_t*, size_t, const sockaddr*, socklen_t) override { return 0; }
   ssize_t Receive(int, uint8_t*, size_t) override { return -1; }
   void Close(int) override {}
   void WatchReadable(int, const Pelion::Functor<void>&,
                      Ref<Pelion::System::ScheduledItem>& out) override {
      out = new Watch();
   }
};

Ref<HostAddrInfo> Ipv4(const char* ip) {
   sockaddr_in address{};
   address.sin_family = AF_INET;
   inet_pton(AF_INET, ip, &address.sin_addr);
   return new HostAddrInfo(reinterpret_cast<sockaddr*>(&address), sizeof address, ip);
}

Ref<HostAddrInfo> Ipv6(const char* ip) {
   sockaddr_in6 address{};
   address.sin6_family = AF_INET6;
   inet_pton(AF_INET6, ip, &address.sin6_addr);
   return new HostAddrInfo(reinterpret_cast<sockaddr*>(&address), sizeof address, ip);
}

// One engine with two pingers for the whole run: ids 1 ("host-1", IPv4) and 2 ("host-2", IPv6).
struct Harness {
   Harness() {
      ClusterPing::Create(*sockets, engine);
      for (auto& [pinger, address, hostId] : {std::tuple{&first, Ipv4("10.0.0.1"), "host-1"},
                                              std::tuple{&second, Ipv6("::1"), "host-2"}}) {
         engine->CreatePinger({address}, hostId, OnReply, *pinger);
         (*pinger)->Start(1000000);
      }
   }

   static void OnReply(HostPinger* pinger, const std::string& hostId, const std::string& address,
                       uint64_t) {
      KelFuzz::Check(hostId == pinger->GetHostId(), "a reply carries its pinger's host id");
      KelFuzz::Check(address.size() <= kPingAddressSize, "the address text stays in its field");
      KelFuzz::Check(address.find('\0') == std::string::npos, "the address text ends at a NUL");
      ++delivered;
   }

   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<Pelion::System::Testing::ManualScheduler> timers{
       new Pelion::System::Testing::ManualScheduler(clock)};
   Csi::ScopedWorkItemTarget useTimers{*timers};
   Ref<QuietSockets> sockets{new QuietSockets()};
   Ref<ClusterPing> engine;
   Ref<HostPinger> first;
   Ref<HostPinger> second;
   static inline int delivered = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // Kept for the process: its pingers ping until it ends.
   static Harness* const harness = new Harness();
   if (size == 0) {
      return 0;
   }
   Harness::delivered = 0;
   if (data[0] % 2 == 0) {
      harness->engine->ReceivedIpv4Packet(data + 1, size - 1);
   } else {
      harness->engine->ReceivedIpv6Packet(data + 1, size - 1);
   }
   KelFuzz::Check(Harness::delivered <= 1, "a packet is at most one reply");
   return 0;
}
