// The stand-in management server: its cluster file, its command line, and its calls against a
// host whose proxy leads to no agent, over real TLS on loopback.
#include "testsupport/KovdStandin.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"
#include "tools/mgmt-standin/ClusterFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string kThumbprint = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD";

std::string AgentLine(const std::string& name, const std::string& hostId,
                      const std::string& thumbprint = kThumbprint) {
   return "agent " + name + " " + hostId + " " + name + ".test 10.77.0.11 " + thumbprint +
          " /run/password\n";
}

const std::string kHead = "# made by the harness\nfaultDomainId fd-1\nclient c.pem k.pem\n";

TEST(MgmtClusterFile, ReadsTheDomainTheClientAndEachAgent) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   ASSERT_TRUE(MgmtStandin::ParseClusterFile(
       kHead + AgentLine("kel1", "host-1") + "\n" + AgentLine("kel2", "host-2") +
           "vm /orfs/volumes/ds1/b/b.cfg\nvm /orfs/volumes/ds1/a/a.cfg\n",
       cluster, error))
       << error;
   EXPECT_EQ(cluster.faultDomainId, "fd-1");
   EXPECT_EQ(cluster.clientCertFile, "c.pem");
   EXPECT_EQ(cluster.clientKeyFile, "k.pem");
   ASSERT_EQ(cluster.agents.size(), 2u);
   const MgmtStandin::AgentEntry& second = cluster.agents[1];
   EXPECT_EQ(second.name, "kel2");
   EXPECT_EQ(second.hostId, "host-2");
   EXPECT_EQ(second.hostName, "kel2.test");
   EXPECT_EQ(second.address, "10.77.0.11");
   EXPECT_EQ(second.thumbprint, kThumbprint);
   EXPECT_EQ(second.passwordFile, "/run/password");
   EXPECT_EQ(cluster.vms,
             (std::vector<std::string>{"/orfs/volumes/ds1/b/b.cfg", "/orfs/volumes/ds1/a/a.cfg"}));
}

TEST(MgmtClusterFile, RefusesWhatIsMalformed) {
   const struct {
      std::string text;
      std::string error;
   } cases[] = {
       {kHead + "host kel1\n", "line 4: unknown entry host"},
       {kHead + "agent kel1 host-1 kel1 10.77.0.11 " + kThumbprint + "\n", "line 4: agent needs 6"},
       {kHead + AgentLine("kel1", "host-1", "AA:BB"), "line 4: thumbprint AA:BB"},
       {kHead + AgentLine("kel1", "host-1", std::string(kThumbprint).replace(2, 1, "-")),
        "is not 20 hex pairs"},
       {kHead + AgentLine("kel1", "host-1") + AgentLine("kel1", "host-2"), "line 5: agent kel1"},
       {kHead + AgentLine("kel1", "host-1") + AgentLine("kel2", "host-1"), "given twice"},
       {kHead + "faultDomainId fd-2\n" + AgentLine("kel1", "host-1"),
        "line 4: faultDomainId given twice"},
       {"faultDomainId fd-1\n" + AgentLine("kel1", "host-1"), "needs faultDomainId, client"},
       {kHead, "at least one agent"},
       {kHead + AgentLine("kel1", "host-1") + "vm /a.cfg\nvm /a.cfg\n",
        "line 6: vm /a.cfg given twice"},
       {kHead + AgentLine("kel1", "host-1") + "vm\n", "line 5: vm needs 1"},
   };
   for (const auto& c : cases) {
      MgmtStandin::ClusterFile cluster;
      std::string error;
      EXPECT_FALSE(MgmtStandin::ParseClusterFile(c.text, cluster, error)) << c.text;
      EXPECT_NE(error.find(c.error), std::string::npos) << error << " for\n" << c.text;
   }
}

struct Outcome {
   int status = -1;
   std::string out;
   std::string err;
};

Outcome RunProgram(const KelTest::ScratchDirectory& dir, const std::string& arguments) {
   const std::string command = std::string(MGMT_STANDIN_PATH) + " " + arguments + " >" +
                               (dir / "out") + " 2>" + (dir / "err") + " </dev/null";
   const int raw = std::system(command.c_str());
   Outcome outcome;
   outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
   outcome.out = KelTest::ReadFile(dir / "out");
   outcome.err = KelTest::ReadFile(dir / "err");
   return outcome;
}

TEST(MgmtStandinProgram, RefusesBadArgumentsAndClusterFilesWithStatus2) {
   KelTest::ScratchDirectory dir;
   const std::string good = dir.Write("cluster", kHead + AgentLine("kel1", "host-1"));
   const std::string bad = dir.Write("bad", kHead + "agent kel1\n");
   const struct {
      std::string arguments;
      std::string error;
   } cases[] = {
       {"", "needs a cluster file and a command"},
       {good, "needs a cluster file and a command"},
       {good + " reboot", "unknown command reboot"},
       {good + " wait-master", "wait-master needs SECONDS"},
       {good + " wait-master ten", "wait-master needs SECONDS"},
       {good + " wait-master -1", "wait-master needs SECONDS"},
       {good + " status now", "status takes no arguments"},
       {good + " set-vm-metadata kel9", "no agent kel9"},
       {"--port 0 " + good + " status", "bad port 0"},
       {dir / "missing" + " status", "cannot read"},
       {bad + " status", "line 4: agent needs 6 fields"},
       {good + " status", "the client key or certificate"},
   };
   for (const auto& c : cases) {
      Outcome outcome = RunProgram(dir, c.arguments);
      EXPECT_EQ(outcome.status, 2) << c.arguments << "\n" << outcome.err;
      EXPECT_NE(outcome.err.find(c.error), std::string::npos) << c.arguments << "\n" << outcome.err;
      EXPECT_NE(outcome.err.find("usage: kel-mgmt-standin"), std::string::npos) << outcome.err;
   }
}

// A host agent whose proxy has no "/kel" endpoint: the host answers, no agent does.
class MgmtStandinAgainstHost : public ::testing::Test {
protected:
   void SetUp() override {
      host = std::make_unique<KelTest::KovdStandin>(
          KOVD_STANDIN_PATH, R"({"users": [{"name": "qoruser", "password": "pw"}]})");
      dir.Write("password", "pw\n");
   }

   std::string Cluster(const std::string& thumbprint) {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      return dir.Write("cluster", "faultDomainId fd-1\nclient " + certs.localhost + " " +
                                      certs.key + "\nagent kel1 host-1 localhost 127.0.0.1 " +
                                      thumbprint + " " + (dir / "password") + "\n");
   }
   std::string Port() const { return "--port " + std::to_string(host->Port()) + " "; }

   KelTest::ScratchDirectory dir;
   std::unique_ptr<KelTest::KovdStandin> host;
};

TEST_F(MgmtStandinAgainstHost, EachCommandPrintsTheFaultAndGives1) {
   const std::string cluster = Cluster(KelTest::ToolThumbprint(KelTest::TestCerts().localhost));
   for (const char* command : {"configure", "status", "set-vm-metadata", "wait-master 0"}) {
      Outcome outcome = RunProgram(dir, Port() + cluster + " " + command);
      EXPECT_EQ(outcome.status, 1) << command << "\n" << outcome.out << outcome.err;
      // The login is the first call; the host's proxy has nowhere to send it.
      EXPECT_NE(outcome.err.find("kel1: Pelion::Http::HttpException: HTTP error: 404"),
                std::string::npos)
          << command << "\n"
          << outcome.err;
      EXPECT_EQ(outcome.out.find("clusterState="), std::string::npos) << outcome.out;
   }
}

TEST_F(MgmtStandinAgainstHost, RefusesAHostWhoseCertificateHasAnotherThumbprint) {
   Outcome outcome = RunProgram(dir, Port() + Cluster(kThumbprint) + " status");
   EXPECT_EQ(outcome.status, 1) << outcome.err;
   EXPECT_NE(outcome.err.find("kel1: Pelion::Ssl::SSLVerifyException"), std::string::npos)
       << outcome.err;
}

} // namespace
