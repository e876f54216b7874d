// A verify-master request names a host without proving it: a TLS peer holding one host's
// certificate that names another in a request gets its answer and nothing more, neither a
// state report under that host's id nor a say in a verification of it.
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Csi::Cluster::ClusterElection;
using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kStep = 50000;

// A TLS peer presenting the test server certificate with the test key (the openssl tool's
// client): what it is given goes out when given, what comes back is kept in a file.
class TlsPeer {
public:
   TlsPeer(const KelTest::ScratchDirectory& dir, const std::string& name, uint32_t port)
       : output(dir / (name + ".out")) {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      const std::string command =
          "timeout 20 openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
          std::to_string(port) + " -cert " + certs.server + " -key " + certs.key + " > " + output +
          " 2> " + (dir / (name + ".err"));
      pipe = popen(command.c_str(), "w");
      EXPECT_NE(pipe, nullptr);
   }
   ~TlsPeer() { Finish(); }
   TlsPeer(const TlsPeer&) = delete;
   TlsPeer& operator=(const TlsPeer&) = delete;

   void Send(const std::string& bytes) {
      if (pipe != nullptr) {
         fwrite(bytes.data(), 1, bytes.size(), pipe);
         fflush(pipe);
      }
   }
   std::string Received() const {
      std::ifstream in(output, std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      return all.str();
   }
   // Ends its input and waits until it ended.
   void Finish() {
      if (pipe != nullptr) {
         pclose(pipe);
         pipe = nullptr;
      }
   }

private:
   const std::string output;
   FILE* pipe = nullptr;
};

std::string WithLength(const std::string& text) {
   std::string body(4, '\0');
   Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(body.data()), uint32_t(text.size()));
   return body + text;
}

std::string VerifyRequest(uint64_t electionId, const std::string& hostId) {
   std::string body(12, '\0');
   auto* bytes = reinterpret_cast<uint8_t*>(body.data());
   Csi::Cluster::StoreLE64(bytes, electionId);
   Csi::Cluster::StoreLE32(bytes + 8, uint32_t(hostId.size()));
   return MsgTest::Frame(Csi::Cluster::kKelVerifyMasterMsg, body + hostId);
}

std::string ValidReply(uint64_t electionId) {
   std::string body(12, '\0');
   auto* bytes = reinterpret_cast<uint8_t*>(body.data());
   Csi::Cluster::StoreLE32(bytes, 1);
   Csi::Cluster::StoreLE64(bytes + 4, electionId);
   return MsgTest::Frame(Csi::Cluster::kKelVerifyMasterReply, body);
}

// host-3's VM reported powered off.
std::string PoweredOffReport() {
   Ref<Csi::Notifications::VmStateChange> vm(
       new Csi::Notifications::VmStateChange("/vol/a/vm3/vm3.tpx"));
   vm->moId = "vm-3";
   vm->pwrState = 0;
   std::string text;
   vm->Serialize(text);
   return MsgTest::Frame(7, WithLength(text));
}

std::string AddressOf(MsgConnection& connection) {
   std::string address;
   uint32_t port = 0;
   connection.GetAddr(address, port);
   return address + ":" + std::to_string(port);
}

// The master's inventory reads state reports from the message layer's TLS acceptor, where
// host-1's election answers verify-master requests and takes their replies. The election is
// in Startup and verifies host-3, which a forged "ForceMasterMsg" named: host-3's listed
// address takes the connection and never answers, so the verification stays under way while
// the manual clock stands. A peer with host-2's certificate then tries three ways to speak
// for host-3.
TEST(VerifyRequestIdentity, ANamedHostIsNotTheCertificatesHost) {
   MsgTest::RunWithMsgLib(true, [] {
      // The manual clock first: everything made after reads it.
      Pelion::System::Testing::ManualClock& clock = KelElectionTest::ChildClock();
      KelTest::DefaultLogCapture log;
      KelTest::ScratchDirectory dir;
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* inventory = InventoryTest::MakeManager(agent);
      inventory->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      Ref<InventoryTest::RecordingClusterManager> cluster(
          new InventoryTest::RecordingClusterManager());
      cluster->hostNames["host-2"] = "host-2.example";
      cluster->hostNames["host-3"] = "host-3.example";
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();

      MsgTest::TestAcceptor acceptor;
      MsgTest::RawServer silentHost3;
      KelElectionTest::MemoryNetwork network(clock);
      KelElectionTest::ElectionHost election(
          network.Attach("127.0.10.1"),
          KelElectionTest::MakeHostList(
              {{"host-1", {"127.0.10.1"}},
               {"host-2", {"127.0.10.2"}, MsgTest::TestThumbprint()},
               {"host-3", {"127.0.0.1"}, KelTest::ToolThumbprint(KelTest::TestCerts().localhost)}}),
          "host-1", 5);
      election.StartReady();
      ASSERT_TRUE(network.WaitRunning("127.0.10.1"));
      network.Inject("10.9.9.9", "127.0.10.1",
                     KelElectionTest::DatagramBytes(Csi::Cluster::kForceMasterMsg, "host-3",
                                                    silentHost3.port));
      network.RunFor(kStep, kStep);
      ASSERT_TRUE(log.Contains("Starting async verify of master host-3 @ 127.0.0.1:" +
                               std::to_string(silentHost3.port)))
          << log.Text();
      ASSERT_EQ(election.owner.LastState(), ClusterElection::kStartup);
      const size_t changes = election.owner.Changes().size();
      const size_t queued = inventory->GetUpdateQueue().GetSize();

      {
         SCOPED_TRACE("after its answer, on the same connection");
         TlsPeer peer(dir, "asked", acceptor.port);
         Ref<MsgConnection> accepted = acceptor.accepted->Take();
         ASSERT_TRUE(accepted);
         peer.Send(VerifyRequest(0, "host-3"));
         ASSERT_TRUE(KelTest::WaitUntil([&] { return peer.Received().size() >= 20; }));
         // Not master of election 0 (host-1 is in Startup).
         EXPECT_EQ(peer.Received().substr(0, 12),
                   MsgTest::Header(20, Csi::Cluster::kKelVerifyMasterReply) + std::string(4, '\0'));
         EXPECT_EQ(accepted->GetPeerId(), "");
         EXPECT_TRUE(KelTest::WaitUntil([&] { return accepted->IsClosed(); }));
         peer.Send(PoweredOffReport() + ValidReply(0));
      }
      {
         SCOPED_TRACE("with its request, before the answer");
         TlsPeer peer(dir, "together", acceptor.port);
         // Its address is read while the connection is open: the answer closes it.
         Ref<MsgConnection> accepted = acceptor.accepted->Take();
         ASSERT_TRUE(accepted);
         const std::string from = AddressOf(*accepted);
         peer.Send(VerifyRequest(0, "host-3") + PoweredOffReport() + ValidReply(0));
         // The first message after the answer is dropped with a line; once the answer is
         // out the connection closes and reads nothing more.
         EXPECT_TRUE(log.WaitFor("Message 7 from " + from +
                                 " after the connection's last answer - dropped"))
             << log.Text();
         EXPECT_TRUE(KelTest::WaitUntil([&] { return accepted->IsClosed(); }));
      }
      {
         SCOPED_TRACE("without a request");
         TlsPeer peer(dir, "unasked", acceptor.port);
         Ref<MsgConnection> accepted = acceptor.accepted->Take();
         ASSERT_TRUE(accepted);
         const std::string from = AddressOf(*accepted);
         peer.Send(PoweredOffReport() + ValidReply(0));
         EXPECT_TRUE(
             log.WaitFor("Reply from " + from + ", a connection no verification opened - dropped"))
             << log.Text();
         EXPECT_EQ(log.Count("Dropping state message from " + from + " before its hello"), 1);
      }

      // Nothing was queued for the failover's watch; the verification still runs, and the
      // election stays where it was.
      EXPECT_EQ(inventory->GetUpdateQueue().GetSize(), queued);
      network.RunFor(kSecond, kStep);
      EXPECT_EQ(election.owner.Changes().size(), changes);
      EXPECT_EQ(log.Count("Master host-3 is valid"), 0);
      EXPECT_FALSE(log.Contains("Forced by master"));
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   });
}

} // namespace
