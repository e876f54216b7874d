// The election on a real UDP socket on loopback: a listed host's socket on 127.0.0.2 talks to
// it.
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using Csi::Cluster::ClusterElection;
using Csi::Cluster::ElectionDatagram;
using Csi::Cluster::kElectionMsgSize;
using KelElectionTest::ElectionHost;
using KelElectionTest::MakeHostList;
using Pelion::Ref;

// A UDP port free on every address now.
uint16_t FreeUdpPort() {
   // The zeroed address means port 0 on the wildcard address, so bind lets the kernel choose a
   // free port and getsockname reads that choice back.
   const int probe = socket(AF_INET, SOCK_DGRAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   socklen_t length = sizeof address;
   bind(probe, reinterpret_cast<sockaddr*>(&address), length);
   getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
   // The probe has to let go of the port here, because PeerSocket binds the same number later.
   close(probe);
   return ntohs(address.sin_port);
}

// The peer's socket on 127.0.0.2 and the election's port; it sends to the election on
// 127.0.0.1.
class PeerSocket {
public:
   explicit PeerSocket(uint16_t port) : fd(socket(AF_INET, SOCK_DGRAM, 0)), port(port) {
      const int on = 1;
      // This must come before bind, which is when the option is consulted.
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
      // The outcome is stored because a constructor can't use gtest's fatal ASSERT macros; the
      // test body asserts it.
      bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   }
   ~PeerSocket() { close(fd); }
   // The destructor closes fd, so a copy would close the same descriptor twice.
   PeerSocket(const PeerSocket&) = delete;
   PeerSocket& operator=(const PeerSocket&) = delete;

   void Send(const uint8_t* bytes, size_t size) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                ssize_t(size));
   }
   // The next datagram of `type` within ten seconds; its length in `length` (0 when none).
   ElectionDatagram Next(uint32_t type, size_t& length) {
      ElectionDatagram datagram;
      length = 0;
      // Datagrams of other types are read and discarded, so callers must ask for types in the
      // order they arrive. The ten-second limit applies to each poll, and the loop gives up after
      // 200 datagrams.
      for (int tries = 0; tries < 200; ++tries) {
         pollfd entry{fd, POLLIN, 0};
         // A timeout (0) and an error (-1) both end the search with length still 0.
         if (poll(&entry, 1, 10000) != 1) {
            return datagram;
         }
         uint8_t buffer[512];
         const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
         // The type is the first four bytes, little-endian. The size check also rejects a recv
         // result of -1 before it is converted to size_t.
         if (got >= 4 && Csi::Cluster::LoadLE32(buffer) == type) {
            length = size_t(got);
            // The copy is capped but length is not: a 300-byte datagram would report 300 and fail
            // the caller's size assertion.
            std::memcpy(datagram.Data(), buffer, std::min(length, kElectionMsgSize));
            return datagram;
         }
      }
      return datagram;
   }

   const int fd;
   const uint16_t port;
   bool bound = false;
};

ElectionDatagram FromHostB(uint32_t type) {
   ElectionDatagram datagram;
   datagram.SetType(type);
   datagram.SetBuildNumber(Csi::Cluster::kElectionBuildNumber);
   datagram.SetFaultDomainId("domain-1");
   datagram.SetHostId("host-b");
   datagram.SetElectionId(77);
   datagram.SetTcpPort(8300);
   datagram.SetVersion(0, 7);
   return datagram;
}

TEST(ClusterElectionUdp, ExchangesDatagramsWithAListedHostOnLoopback) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      KelElectionTest::ChildClock();
      Csi::Cluster::ClusterElectionSettings settings = KelElectionTest::TestSettings();
      settings.electionPort = FreeUdpPort();
      Ref<Csi::Cluster::ElectionTransport> udp;
      Csi::Cluster::CreateUdpElectionTransport(udp);
      ElectionHost host(udp, MakeHostList({{"host-a", {"127.0.0.1"}}, {"host-b", {"127.0.0.2"}}}),
                        "host-a", 4, settings);
      // The peer is bound before the election starts, so an early announcement waits in its socket
      // buffer instead of being lost.
      PeerSocket peer(settings.electionPort);
      host.StartReady();
      ASSERT_TRUE(host.owner.WaitForState(ClusterElection::kStartup, KelTest::kMustHappen));
      ASSERT_TRUE(peer.bound);

      // Its Startup announcement reaches the listed host.
      size_t length = 0;
      const ElectionDatagram startup = peer.Next(Csi::Cluster::kStartupMsg, length);
      ASSERT_EQ(length, kElectionMsgSize);
      EXPECT_EQ(startup.GetHostId(), "host-a");
      EXPECT_EQ(startup.GetGoodness(), 4u);
      EXPECT_EQ(startup.GetTimeLeft(), 5000000u);

      // A short datagram is dropped; a long one is judged on its first 296 bytes.
      const ElectionDatagram master = FromHostB(Csi::Cluster::kAmMasterMsg);
      // One byte under the full 296; the contents are otherwise those of the datagram accepted
      // below, so only the length can cause the drop.
      peer.Send(master.Data(), 295);
      EXPECT_TRUE(log.WaitFor("Bad msg length (295 != 296) from 127.0.0.2"));
      uint8_t longer[300];
      std::memcpy(longer, master.Data(), kElectionMsgSize);
      // Four filler bytes bring the datagram to 300; reaching kSlave shows they did not spoil it.
      std::memset(longer + kElectionMsgSize, 0x5a, 4);
      peer.Send(longer, sizeof longer);
      ASSERT_TRUE(host.owner.WaitForState(ClusterElection::kSlave, KelTest::kMustHappen));
      EXPECT_EQ(host.owner.Connects(), std::vector<std::string>{"host-b@127.0.0.2:8300#77"});

      // A slave answers a host behind on any object with one version reply to it.
      ElectionDatagram behind = FromHostB(Csi::Cluster::kStartupMsg);
      // Object 0 at version 3 is behind the 7 that the reply must carry.
      behind.SetVersion(0, 3);
      peer.Send(behind.Data(), kElectionMsgSize);
      const ElectionDatagram reply = peer.Next(Csi::Cluster::kHostListVersionMsg, length);
      ASSERT_EQ(length, kElectionMsgSize);
      EXPECT_EQ(reply.GetSequence(), 0u);
      EXPECT_EQ(reply.GetTimeLeft(), 0u);
      EXPECT_EQ(reply.GetVersion(0), 7u);
      // Only the 295-byte datagram was reported, so the 300-byte one passed without a length
      // complaint.
      EXPECT_EQ(log.Count("Bad msg length"), 1);
   });
}

} // namespace
