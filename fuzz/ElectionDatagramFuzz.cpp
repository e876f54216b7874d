// Fuzz driver: any bytes as a datagram the election received from a peer, through its
// receiving checks and version exchange. The first byte picks the receiver's state (0-6 by its
// value modulo 7); the rest is the datagram, cut at 296 bytes as the socket cuts it. Whatever
// arrives, only a well-formed datagram of a listed host in the same fault domain is delivered,
// and at most one version reply goes back, to the sender only.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Config.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Csi::Cluster::ClusterElection;
using Csi::Cluster::kElectionMsgSize;
using Pelion::Ref;

// Sends counted, with where they went; nothing is read from it.
class CountingTransport : public Csi::Cluster::ElectionTransport, public Pelion::ObjectImpl {
public:
   bool Open(int, uint16_t, uint32_t) override { return true; }
   void Close() override {}
   int GetFamily() override { return AF_INET; }
   int SendTo(const uint8_t* data, size_t size, const sockaddr* to, socklen_t) override {
      ++sends;
      lastSize = size;
      lastType = size >= 4 ? Csi::Cluster::LoadLE32(data) : ~0u;
      lastTo = KelElectionTest::AddressText(to);
      return 0;
   }
   Received Receive(uint8_t*, size_t, uint64_t, int32_t, const std::atomic<bool>&, size_t&,
                    sockaddr_storage&, socklen_t&) override {
      return Received::kTimeout;
   }

   int sends = 0;
   size_t lastSize = 0;
   uint32_t lastType = 0;
   std::string lastTo;
};

struct Driver {
   Driver() {
      Pelion::Service::CreateScratchConfig(config);
      QorConfig::SetConfig(config.Get());
      election = new ClusterElection(
          KelElectionTest::TestSettings(), owner, inventory, events,
          KelElectionTest::MakeHostList({{"host-a", {"127.0.0.1"}}, {"host-b", {"127.0.0.2"}}}),
          "host-a", transport);
      election->Init();
   }

   Ref<Pelion::Service::Config> config;
   KelElectionTest::FakeOwner owner;
   KelElectionTest::FakeInventory inventory;
   KelElectionTest::RecordingPoster events;
   Ref<CountingTransport> transport{new CountingTransport};
   Ref<ClusterElection> election;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Driver driver;
   if (size == 0) {
      return 0;
   }
   const uint32_t state = data[0] % 7;
   const size_t length = std::min(size - 1, kElectionMsgSize);
   ClusterElection::ElectionMsg record;
   std::memcpy(record.datagram.Data(), data + 1, length);
   sockaddr_storage source;
   const socklen_t sourceLength = KelElectionTest::MakeAddress("127.0.0.2", false, source);
   driver.transport->sends = 0;
   const bool delivered =
       driver.election->CheckReceived(record, length, source, sourceLength, state);
   if (delivered) {
      KelFuzz::Check(length == kElectionMsgSize, "delivered whole");
      KelFuzz::Check(record.datagram.GetBuildNumber() == Csi::Cluster::kElectionBuildNumber,
                     "delivered from this build");
      KelFuzz::Check(record.datagram.SameFaultDomain("domain-1"), "delivered in the domain");
      KelFuzz::Check(record.hostId == "host-b" || record.hostId == "host-a",
                     "delivered from a listed host");
      KelFuzz::Check(record.datagram.GetType() != Csi::Cluster::kHostListVersionMsg,
                     "version replies consumed");
   }
   KelFuzz::Check(driver.transport->sends <= 1, "at most one reply");
   if (driver.transport->sends == 1) {
      KelFuzz::Check(driver.transport->lastSize == kElectionMsgSize &&
                         driver.transport->lastType == Csi::Cluster::kHostListVersionMsg &&
                         driver.transport->lastTo == "127.0.0.2",
                     "a version reply to the sender");
   }
   return 0;
}
