// A master and a slave, each a process of its own with its own certificate, over TLS on
// loopback: the election's outcomes are fed by hand, the rest is the cluster managers' own
// work (connect, hello, the master's record, confirmation, the slave's announcement).
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/cluster/test/MsgTestSupport.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 20s;

struct Pair {
   Pair()
       : a(KelTest::ToolThumbprint(KelTest::TestCerts().server)),
         b(KelTest::ToolThumbprint(KelTest::TestCerts().localhost)),
         masterPort(KelTest::FreeLoopbackPort()), slavePort(KelTest::FreeLoopbackPort()) {}

   Ref<Csi::HostList> Hosts() const {
      return List("domain-p", 2, {Host("host-m", a, "127.0.0.1"), Host("host-s", b, "127.0.0.1")});
   }
   bool Signalled(const std::string& name) const {
      return KelTest::WaitUntil([&] { return std::filesystem::exists(shared / name); }, kLimit);
   }

   const std::string a;
   const std::string b;
   const int32_t masterPort;
   const int32_t slavePort;
   KelTest::ScratchDirectory shared;
};

// A manager of `hostId` in a child whose TLS end presents `certificate`.
Ref<ClusterManagerImpl> StartManager(const std::string& certificate, const std::string& hostId,
                                     const Pair& pair, FakeElection& election,
                                     KelTest::ScratchDirectory& config,
                                     KelTest::ScratchDirectory& tls) {
   signal(SIGPIPE, SIG_IGN);
   Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
   std::filesystem::copy_file(KelTest::TestCerts().key, tls / "tlx.key");
   std::filesystem::copy_file(certificate, tls / "tlx.crt");
   Qord_InitSSL(tls.Path());
   Qord_InitSSLContexts();
   Qord_SetConfigDirectory(config.Path());
   Csi::Notifications::Init();
   Csi::Cluster::ClusterManagerParts parts;
   parts.election = &election;
   parts.listenAddress = "127.0.0.1";
   Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(parts);
   manager->Initialize();
   manager->SetHostId(hostId);
   manager->UpdateMembershipList(pair.Hosts());
   manager->Start();
   return manager;
}

std::string Dump(ClusterManagerImpl& manager) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   manager.DumpState(*writer, "", 1);
   return writer->GetString();
}

void RunMaster(const Pair& pair) {
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          FakeElection election;
          Ref<ClusterManagerImpl> manager =
              StartManager(KelTest::TestCerts().server, "host-m", pair, election, config, tls);
          manager->ElectionStateChanged(5, Csi::Cluster::kMaster, nullptr);
          ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->GetElectionState() == 6; }));
          pair.shared.Write("master-ready");
          EXPECT_TRUE(log.WaitFor("ClusterManagerImpl::AddSlave: Adding slave @ host-s", kLimit));
          EXPECT_TRUE(pair.Signalled("slave-confirmed"));
          const std::string dump = Dump(*manager);
          EXPECT_NE(dump.find("Slaves (1):\n   Slave @ hostId=host-s"), std::string::npos) << dump;
          EXPECT_EQ(log.Count("Failed to verify host"), 0);
          pair.shared.Write("master-done");
       },
       "<kel><tcpPort>" + std::to_string(pair.masterPort) + "</tcpPort></kel>");
}

void RunSlave(const Pair& pair) {
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          FakeElection election;
          Ref<ClusterManagerImpl> manager =
              StartManager(KelTest::TestCerts().localhost, "host-s", pair, election, config, tls);
          ASSERT_TRUE(pair.Signalled("master-ready"));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlaveConnecting, nullptr);
          Ref<Csi::Cluster::ClusterMaster> master;
          ASSERT_TRUE(manager->ConnectToMaster("127.0.0.1", pair.masterPort, 5, "host-m", master));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlave, master);
          EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->IsMasterConfirmed(); }, kLimit));
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::MainLoop] curState 4 lastState", kLimit));
          const std::string dump = Dump(*manager);
          EXPECT_NE(dump.find("Master: hostid=host-m ipAddr=127.0.0.1 port=" +
                              std::to_string(pair.masterPort)),
                    std::string::npos)
              << dump;
          EXPECT_NE(dump.find("receivedMasterConfirm=true"), std::string::npos);
          pair.shared.Write("slave-confirmed");
          EXPECT_TRUE(pair.Signalled("master-done"));
       },
       "<kel><tcpPort>" + std::to_string(pair.slavePort) + "</tcpPort></kel>");
}

TEST(ClusterManagerPair, SlaveConnectsSaysHelloAndIsConfirmed) {
   const Pair pair;
   std::thread master([&] { RunMaster(pair); });
   RunSlave(pair);
   master.join();
}

} // namespace
} // namespace ClusterManagerTest
