// A master and its slaves, each a process of its own with its own certificate, over TLS on
// loopback: the election's outcomes are fed by hand, the rest is the cluster managers' own
// work (connect, hello, the master's records, confirmation, the slaves' announcement), and a
// peer with another host's certificate stays refused; then the key-value store and the
// protection changes between them.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/ThreadStates.h"
#include "testsupport/Waits.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 20s;

struct Cluster {
   Cluster()
       : a(KelTest::ToolThumbprint(KelTest::TestCerts().server)),
         b(KelTest::ToolThumbprint(KelTest::TestCerts().localhost)),
         c(KelTest::ToolThumbprint(KelTest::TestCerts().selfSigned)),
         masterPort(KelTest::FreeLoopbackPort()) {}

   Ref<Csi::HostList> HostList() const {
      return List("domain-p", 2,
                  {Host("host-m", a, "127.0.0.1"), Host("host-s", b, "127.0.0.1"),
                   Host("host-t", c, "127.0.0.1")});
   }
   bool Signalled(const std::string& name) const {
      return KelTest::WaitUntil([&] { return std::filesystem::exists(shared / name); }, kLimit);
   }

   const std::string a;
   const std::string b;
   const std::string c;
   const int32_t masterPort;
   KelTest::ScratchDirectory shared;
};

// A manager of `hostId` in a child whose TLS end presents `certificate`. It holds `election` by
// plain pointer and is never stopped: peers' heartbeats still reach it while the child exits
// (under ThreadSanitizer, _exit waits a second with the other threads running), so the
// election is declared outside the child's body, in a frame its _exit never leaves.
Ref<ClusterManagerImpl> StartManager(const std::string& certificate, const std::string& hostId,
                                     const Cluster& cluster, FakeElection& election,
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
   Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(LoopbackParts(election));
   manager->Initialize();
   manager->SetHostId(hostId);
   manager->UpdateMembershipList(cluster.HostList());
   manager->Start();
   return manager;
}

// The openssl tool's client with `certificate`, sending `msg` and ending with its input.
void SendOverTls(const KelTest::ScratchDirectory& dir, const std::string& certificate,
                 uint32_t port, const Ref<MsgLib::Msg>& msg) {
   const std::string input =
       dir.Write("refused.bin", std::string(msg->GetFrame(), msg->GetLength()));
   const std::string command =
       "timeout 10 openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" + std::to_string(port) +
       " -cert " + certificate + " -key " + KelTest::TestCerts().key + " < " + input +
       " > /dev/null 2>&1";
   EXPECT_NE(std::system(command.c_str()), -1);
}

std::string Dump(ClusterManagerImpl& manager) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   manager.DumpState(*writer, "", 1);
   return writer->GetString();
}

void RunMaster(const Cluster& cluster) {
   FakeElection election; // outlives the manager: see StartManager
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          Ref<ClusterManagerImpl> manager =
              StartManager(KelTest::TestCerts().server, "host-m", cluster, election, config, tls);
          manager->ElectionStateChanged(5, Csi::Cluster::kMaster, nullptr);
          ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->GetElectionState() == 6; }));
          cluster.shared.Write("master-ready");
          EXPECT_TRUE(cluster.Signalled("host-s-confirmed"));
          EXPECT_TRUE(cluster.Signalled("host-t-confirmed"));
          std::string dump = Dump(*manager);
          EXPECT_NE(dump.find("Slaves (2):\n"), std::string::npos) << dump;
          EXPECT_NE(dump.find("   Slave @ hostId=host-s"), std::string::npos) << dump;
          EXPECT_NE(dump.find("   Slave @ hostId=host-t"), std::string::npos) << dump;
          EXPECT_EQ(log.Count("Failed to verify host"), 0);

          // The master's own certificate, claiming to be host-s: refused, twice.
          for (int attempt = 0; attempt < 2; ++attempt) {
             SendOverTls(cluster.shared, KelTest::TestCerts().server, uint32_t(cluster.masterPort),
                         Hello("host-s", 5));
          }
          EXPECT_TRUE(KelTest::WaitUntil(
              [&] {
                 return log.Count("Hello claiming host host-s with thumbprint (" + cluster.a +
                                  ") from 127.0.0.1 does not match the host's") == 2;
              },
              kLimit));
          std::unordered_map<std::string, Ref<Csi::Cluster::ClusterSlave>> slaves;
          manager->GetSlaveRecords(slaves);
          EXPECT_EQ(slaves.size(), 2u);
          EXPECT_EQ(manager->GetSlaveCounter(), 2u);
          EXPECT_EQ(manager->GetNewSlaveCount(), 0u);
          cluster.shared.Write("master-done");
       },
       "<kel><tcpPort>" + std::to_string(cluster.masterPort) + "</tcpPort></kel>");
}

void RunSlave(const Cluster& cluster, const std::string& certificate, const std::string& hostId) {
   FakeElection election; // outlives the manager: see StartManager
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          Ref<ClusterManagerImpl> manager =
              StartManager(certificate, hostId, cluster, election, config, tls);
          ASSERT_TRUE(cluster.Signalled("master-ready"));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlaveConnecting, nullptr);
          Ref<Csi::Cluster::ClusterMaster> master;
          ASSERT_TRUE(
              manager->ConnectToMaster("127.0.0.1", cluster.masterPort, 5, "host-m", master));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlave, master);
          EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->IsMasterConfirmed(); }, kLimit));
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::MainLoop] curState 4 lastState", kLimit));
          const std::string dump = Dump(*manager);
          EXPECT_NE(dump.find("Master: hostid=host-m ipAddr=127.0.0.1 port=" +
                              std::to_string(cluster.masterPort)),
                    std::string::npos)
              << dump;
          EXPECT_NE(dump.find("receivedMasterConfirm=true"), std::string::npos);
          cluster.shared.Write(hostId + "-confirmed");
          EXPECT_TRUE(cluster.Signalled("master-done"));
       },
       "<kel><tcpPort>" + std::to_string(KelTest::FreeLoopbackPort()) + "</tcpPort></kel>");
}

// Runs `host` in a process forked from this single-threaded one: a fork from a process with
// other threads may leave the child waiting on a lock another thread held (the sanitizers'
// allocator holds some often enough to show it).
pid_t StartHost(const std::function<void()>& host) {
   const pid_t pid = fork();
   if (pid == 0) {
      host();
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   }
   return pid;
}

// SIGSTOP takes effect after kill() returns: a thread of `pid` that runs on may still answer.
bool EveryThreadStopped(pid_t pid) {
   const std::vector<KelTest::ThreadState> threads = KelTest::ThreadStates(pid);
   return !threads.empty() && std::all_of(threads.begin(), threads.end(),
                                          [](const auto& thread) { return thread.state == 'T'; });
}

bool EndedCleanly(pid_t pid) {
   int status = 0;
   return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
          WEXITSTATUS(status) == 0;
}

TEST(ClusterManagerThreeHosts, OneMasterTwoConfirmedSlavesAndARefusedPeer) {
   const Cluster cluster;
   const pid_t master = StartHost([&] { RunMaster(cluster); });
   const pid_t second =
       StartHost([&] { RunSlave(cluster, KelTest::TestCerts().selfSigned, "host-t"); });
   const pid_t first =
       StartHost([&] { RunSlave(cluster, KelTest::TestCerts().localhost, "host-s"); });
   EXPECT_TRUE(EndedCleanly(first));
   EXPECT_TRUE(EndedCleanly(second));
   EXPECT_TRUE(EndedCleanly(master));
}

// The key-value store and the protection-change messages between a master and a slave over
// TLS: a write acknowledged by the slave, a write that times out (kel.QuorumTimeout 2) while
// the slave is stopped, and a protection change the slave refuses back to the master.
void RunStoreMaster(const Cluster& cluster) {
   FakeElection election; // outlives the manager: see StartManager
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          Ref<ClusterManagerImpl> manager =
              StartManager(KelTest::TestCerts().server, "host-m", cluster, election, config, tls);
          manager->ElectionStateChanged(5, Csi::Cluster::kMaster, nullptr);
          ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->GetElectionState() == 6; }));
          cluster.shared.Write("master-ready");
          ASSERT_TRUE(cluster.Signalled("host-s-confirmed"));
          ASSERT_TRUE(KelTest::WaitUntil(
              [&] {
                 Csi::Notifications::CompleteClusterState state;
                 manager->ComputeCompleteClusterState(state);
                 return manager->HasQuorum();
              },
              kLimit));
          EXPECT_TRUE(manager->SetKey("colour", "blue")) << log.Text();
          cluster.shared.Write("key-set");

          const pid_t slave = pid_t(std::stol(KelTest::ReadFile(cluster.shared / "host-s-pid")));
          ASSERT_EQ(kill(slave, SIGSTOP), 0);
          ASSERT_TRUE(KelTest::WaitUntil([&] { return EveryThreadStopped(slave); }, kLimit));
          const auto start = std::chrono::steady_clock::now();
          EXPECT_FALSE(manager->SetKey("shape", "round"));
          const auto waited = std::chrono::steady_clock::now() - start;
          kill(slave, SIGCONT);
          EXPECT_GE(waited, 2s);
          EXPECT_LT(waited, 2s + kLimit);
          std::string value;
          EXPECT_TRUE(manager->GetKey("shape", value));
          EXPECT_EQ(log.Count("[ClusterManagerImpl::SetKvStore] No quorum to accept the proposal"),
                    1);

          std::unordered_map<std::string, Ref<Csi::Cluster::ClusterSlave>> slaves;
          manager->GetSlaveRecords(slaves);
          ASSERT_EQ(slaves.count("host-s"), 1u);
          slaves["host-s"]->Send(Csi::Cluster::MakeTextMessage(21, "17 /orfs/volumes/ds1 0 1 1"));
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::ProcessChangeProtectReply] Couldn't find "
                                  "datastore /orfs/volumes/ds1",
                                  kLimit));
          cluster.shared.Write("master-done");
       },
       "<kel><tcpPort>" + std::to_string(cluster.masterPort) +
           "</tcpPort><QuorumTimeout>2</QuorumTimeout></kel>");
}

void RunStoreSlave(const Cluster& cluster) {
   FakeElection election; // outlives the manager: see StartManager
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory config;
          KelTest::ScratchDirectory tls;
          Ref<ClusterManagerImpl> manager = StartManager(KelTest::TestCerts().localhost, "host-s",
                                                         cluster, election, config, tls);
          cluster.shared.Write("host-s-pid", std::to_string(getpid()));
          ASSERT_TRUE(cluster.Signalled("master-ready"));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlaveConnecting, nullptr);
          Ref<Csi::Cluster::ClusterMaster> master;
          ASSERT_TRUE(
              manager->ConnectToMaster("127.0.0.1", cluster.masterPort, 5, "host-m", master));
          manager->ElectionStateChanged(5, Csi::Cluster::kSlave, master);
          ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->IsMasterConfirmed(); }, kLimit));
          ASSERT_TRUE(KelTest::WaitUntil(
              [&] { return manager->GetElectionState() == Csi::Cluster::kSlave; }, kLimit));
          cluster.shared.Write("host-s-confirmed");
          ASSERT_TRUE(cluster.Signalled("key-set"));
          std::string value;
          EXPECT_TRUE(manager->GetKey("colour", value));
          EXPECT_EQ(value, "blue");
          EXPECT_TRUE(log.WaitFor("Couldn't find datastore /orfs/volumes/ds1 so slave rejects the "
                                  "request",
                                  kLimit));
          EXPECT_TRUE(cluster.Signalled("master-done"));
       },
       "<kel><tcpPort>" + std::to_string(KelTest::FreeLoopbackPort()) + "</tcpPort></kel>");
}

TEST(ClusterManagerThreeHosts, KeyValueStoreAndProtectionChangesOverTls) {
   const Cluster cluster;
   const pid_t master = StartHost([&] { RunStoreMaster(cluster); });
   const pid_t slave = StartHost([&] { RunStoreSlave(cluster); });
   EXPECT_TRUE(EndedCleanly(slave));
   EXPECT_TRUE(EndedCleanly(master));
}

} // namespace
} // namespace ClusterManagerTest
