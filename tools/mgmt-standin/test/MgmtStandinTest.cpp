// The stand-in management server: its cluster file, its command line, and its calls against a
// host whose proxy leads to no agent, over real TLS on loopback.
#include "testsupport/KovdStandin.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"
#include "tools/mgmt-standin/ClusterFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <utility>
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
       kHead + AgentLine("kel1", "host-1") + "\n" + AgentLine("kel2", "host-2"), cluster, error))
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
   EXPECT_TRUE(cluster.heartbeatDatastores.empty());
   EXPECT_EQ(cluster.isolationAddress, "");
}

TEST(MgmtClusterFile, ReadsHeartbeatDatastoresInOrderAndTheIsolationAddress) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   ASSERT_TRUE(MgmtStandin::ParseClusterFile(
       kHead + "heartbeatDatastore /orfs/volumes/ds2\n" + "isolationAddress 10.77.0.1\n" +
           "heartbeatDatastore /orfs/volumes/ds1\n" + "vm /orfs/volumes/ds1/a/a.cfg\n" +
           AgentLine("kel1", "host-1") + "vm /orfs/volumes/ds2/b/b.cfg\n",
       cluster, error))
       << error;
   EXPECT_EQ(cluster.heartbeatDatastores,
             (std::vector<std::string>{"/orfs/volumes/ds2", "/orfs/volumes/ds1"}));
   EXPECT_EQ(cluster.isolationAddress, "10.77.0.1");
   EXPECT_EQ(cluster.vms,
             (std::vector<std::string>{"/orfs/volumes/ds1/a/a.cfg", "/orfs/volumes/ds2/b/b.cfg"}));
}

TEST(MgmtClusterFile, ReadsTheSettingsLines) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   ASSERT_TRUE(MgmtStandin::ParseClusterFile(
       kHead + "option das.b 2\noption das.a 1\nvmMonitoring vmAndAppMonitoring\n" +
           "vmComponentProtecting enabled\nhostMonitoring disabled\n" +
           "defaultVmSettings restartPriority=low failureInterval=-5 clusterSettings=false\n" +
           "vmSettings /ds1/b.cfg isolationResponse=none vmTerminateDelayForAPDSec=10 " +
           "enableAPDTimeoutForHosts=true\n" +
           "vmSettings /ds1/a.cfg restartPriority=highest\nconfigVersion 7\nhostListVersion 3\n" +
           "vmCompat /ds1/a.cfg host-2\nvmMetadataVersion 0\n" + "vm /ds1/a.cfg\n" +
           AgentLine("kel1", "host-1") + AgentLine("kel2", "host-2"),
       cluster, error))
       << error;
   using Option = std::pair<std::string, std::string>;
   EXPECT_EQ(cluster.options, (std::vector<Option>{{"das.b", "2"}, {"das.a", "1"}}));
   EXPECT_EQ(cluster.vmMonitoring, "vmAndAppMonitoring");
   EXPECT_EQ(cluster.vmComponentProtecting, "enabled");
   EXPECT_EQ(cluster.hostMonitoring, "disabled");
   ASSERT_TRUE(cluster.defaultVmSettings);
   EXPECT_EQ(cluster.defaultVmSettings->restartPriority, "low");
   EXPECT_EQ(cluster.defaultVmSettings->failureInterval, -5);
   EXPECT_EQ(cluster.defaultVmSettings->clusterSettings, false);
   EXPECT_FALSE(cluster.defaultVmSettings->isolationResponse);
   ASSERT_EQ(cluster.vmSettings.size(), 2u);
   const MgmtStandin::VmSettingsEntry& first = cluster.vmSettings[0];
   EXPECT_EQ(first.cfgPath, "/ds1/b.cfg");
   EXPECT_EQ(first.settings.isolationResponse, "none");
   EXPECT_EQ(first.settings.vmTerminateDelayForAPDSec, 10);
   EXPECT_EQ(first.settings.enableAPDTimeoutForHosts, true);
   EXPECT_FALSE(first.settings.restartPriority);
   EXPECT_EQ(cluster.vmSettings[1].settings.restartPriority, "highest");
   EXPECT_EQ(cluster.configVersion, 7);
   EXPECT_EQ(cluster.hostListVersion, 3);
   EXPECT_EQ(cluster.vmMetadataVersion, 0);
   using Compat = std::map<std::string, std::vector<std::string>>;
   EXPECT_EQ(cluster.vmCompat, (Compat{{"/ds1/a.cfg", {"host-2"}}}));
}

TEST(MgmtClusterFile, SettingsDefaultToNoneAndVersionOne) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   ASSERT_TRUE(MgmtStandin::ParseClusterFile(kHead + AgentLine("kel1", "host-1"), cluster, error));
   EXPECT_TRUE(cluster.options.empty());
   EXPECT_EQ(cluster.vmMonitoring, "");
   EXPECT_EQ(cluster.vmComponentProtecting, "");
   EXPECT_EQ(cluster.hostMonitoring, "");
   EXPECT_FALSE(cluster.defaultVmSettings);
   EXPECT_TRUE(cluster.vmSettings.empty());
   EXPECT_TRUE(cluster.vmCompat.empty());
   EXPECT_EQ(cluster.configVersion, 1);
   EXPECT_EQ(cluster.hostListVersion, 1);
   EXPECT_EQ(cluster.vmMetadataVersion, 1);
}

TEST(MgmtClusterFile, ReadsThePlacementLines) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   ASSERT_TRUE(MgmtStandin::ParseClusterFile(
       kHead + AgentLine("kel1", "host-1") + AgentLine("kel2", "host-2") +
           "vm /ds1/db.cfg\nvm /ds1/app.cfg\n"
           // Rules and groups may come in any order; names are checked at the end.
           "dependencyRule app db\nvmHostRule db shouldNot rack\n"
           "vmGroup db /ds1/db.cfg\nvmGroup app /ds1/app.cfg\nhostGroup rack host-2 host-1\n"
           "failoverHosts host-2\nvmReadiness guestHbStatusGreen 30\n"
           "vmOrchestration /ds1/app.cfg useClusterDefault -1\n"
           "antiAffinityRule /ds1/db.cfg /ds1/app.cfg\naffinityRule /ds1/app.cfg /ds1/db.cfg\n"
           "vmHostRule app must rack\n",
       cluster, error))
       << error;
   EXPECT_EQ(cluster.failoverHosts, std::vector<std::string>{"host-2"});
   ASSERT_TRUE(cluster.vmReadiness.has_value());
   EXPECT_EQ(cluster.vmReadiness->condition, "guestHbStatusGreen");
   EXPECT_EQ(cluster.vmReadiness->delay, 30);
   ASSERT_EQ(cluster.vmOrchestration.size(), 1u);
   EXPECT_EQ(cluster.vmOrchestration[0].cfgPath, "/ds1/app.cfg");
   EXPECT_EQ(cluster.vmOrchestration[0].readiness.condition, "useClusterDefault");
   EXPECT_EQ(cluster.vmOrchestration[0].readiness.delay, -1);
   ASSERT_EQ(cluster.vmGroups.size(), 2u);
   EXPECT_EQ(cluster.vmGroups[1].name, "app");
   ASSERT_EQ(cluster.hostGroups.size(), 1u);
   EXPECT_EQ(cluster.hostGroups[0].members, (std::vector<std::string>{"host-2", "host-1"}));
   using Rule = MgmtStandin::RuleEntry;
   ASSERT_EQ(cluster.rules.size(), 5u);
   EXPECT_EQ(cluster.rules[0].kind, Rule::kDependency);
   EXPECT_EQ(cluster.rules[0].vmGroup, "app");
   EXPECT_EQ(cluster.rules[0].dependsOnVmGroup, "db");
   EXPECT_EQ(cluster.rules[1].kind, Rule::kVmHost);
   EXPECT_FALSE(cluster.rules[1].mandatory);
   EXPECT_FALSE(cluster.rules[1].affine);
   EXPECT_EQ(cluster.rules[1].hostGroup, "rack");
   EXPECT_EQ(cluster.rules[2].kind, Rule::kAntiAffinity);
   EXPECT_EQ(cluster.rules[2].vms, (std::vector<std::string>{"/ds1/db.cfg", "/ds1/app.cfg"}));
   EXPECT_EQ(cluster.rules[3].kind, Rule::kAffinity);
   EXPECT_EQ(cluster.rules[4].kind, Rule::kVmHost);
   EXPECT_TRUE(cluster.rules[4].mandatory);
   EXPECT_TRUE(cluster.rules[4].affine);
   EXPECT_EQ(cluster.rules[4].vmGroup, "app");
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
       {kHead + "heartbeatDatastore /orfs/volumes/ds1\nheartbeatDatastore /orfs/volumes/ds1\n",
        "line 5: heartbeatDatastore /orfs/volumes/ds1 given twice"},
       {kHead + "heartbeatDatastore\n", "line 4: heartbeatDatastore needs 1"},
       {kHead + AgentLine("kel1", "host-1") + "hostHeartbeatDatastores host-1\n",
        "line 5: hostHeartbeatDatastores needs at least 2"},
       {kHead + AgentLine("kel1", "host-1") + "hostHeartbeatDatastores host-1 /v/a\n" +
            "hostHeartbeatDatastores host-1 /v/b\n",
        "line 6: hostHeartbeatDatastores host-1 given twice"},
       {kHead + AgentLine("kel1", "host-1") + "hostHeartbeatDatastores host-1 /v/a /v/a\n",
        "line 5: hostHeartbeatDatastores host-1 names a datastore twice"},
       {kHead + AgentLine("kel1", "host-1") + "hostHeartbeatDatastores host-9 /v/a\n",
        "line 5: hostHeartbeatDatastores host host-9 is not in the file"},
       {kHead + "isolationAddress 10.77.0.1\nisolationAddress 10.77.0.2\n",
        "line 5: isolationAddress given twice"},
       {kHead + "vm /orfs/volumes/ds1/a/a.cfg\nvm /orfs/volumes/ds1/a/a.cfg\n",
        "line 5: vm /orfs/volumes/ds1/a/a.cfg given twice"},
       {kHead + "option das.a\n", "line 4: option needs 2 fields"},
       {kHead + "option das.a 1\noption das.a 2\n", "line 5: option das.a given twice"},
       {kHead + "vmMonitoring vmMonitoringOn\n", "line 4: vmMonitoring vmMonitoringOn is not"},
       {kHead + "vmMonitoring vmMonitoringOnly\nvmMonitoring vmMonitoringOnly\n",
        "line 5: vmMonitoring given twice"},
       {kHead + "vmComponentProtecting on\n", "line 4: vmComponentProtecting on is not"},
       {kHead + "hostMonitoring on\n", "line 4: hostMonitoring on is not"},
       {kHead + "hostMonitoring enabled\nhostMonitoring enabled\n",
        "line 5: hostMonitoring given twice"},
       {kHead + "defaultVmSettings\n", "line 4: defaultVmSettings needs at least 1 fields"},
       {kHead + "defaultVmSettings restartPriority=low\ndefaultVmSettings minUpTime=1\n",
        "line 5: defaultVmSettings given twice"},
       {kHead + "defaultVmSettings priority=low\n", "line 4: unknown setting priority"},
       {kHead + "defaultVmSettings restartPriority\n", "is not FIELD=VALUE"},
       {kHead + "defaultVmSettings restartPriority=\n", "restartPriority has no value"},
       {kHead + "defaultVmSettings minUpTime=1 minUpTime=2\n", "setting minUpTime given twice"},
       {kHead + "defaultVmSettings minUpTime=1s\n", "minUpTime needs a 32-bit integer"},
       {kHead + "defaultVmSettings maxFailures=2147483648\n", "maxFailures needs a 32-bit"},
       {kHead + "defaultVmSettings clusterSettings=yes\n", "clusterSettings needs true or false"},
       {kHead + "vmSettings /ds1/a.cfg\n", "line 4: vmSettings needs at least 2 fields"},
       {kHead + "vmSettings /ds1/a.cfg minUpTime=1\nvmSettings /ds1/a.cfg minUpTime=2\n",
        "line 5: vmSettings /ds1/a.cfg given twice"},
       {kHead + "vmSettings /ds1/a.cfg enableAPDTimeoutForHosts=1\n",
        "line 4: enableAPDTimeoutForHosts needs true or false"},
       {kHead + "configVersion -1\n", "line 4: configVersion -1 is not a version"},
       {kHead + "configVersion 2\nconfigVersion 3\n", "line 5: configVersion given twice"},
       {kHead + "vmMetadataVersion 9223372036854775807\n", "vmMetadataVersion 9223372036854775807"},
       {kHead + "vmMetadataVersion x\n", "line 4: vmMetadataVersion x is not a version"},
       {kHead + AgentLine("kel1", "host-1") + "vmCompat /ds1/a.cfg host-1\nvm /ds1/b.cfg\n",
        "line 5: vmCompat /ds1/a.cfg is no vm of the file"},
       {kHead + "vm /ds1/a.cfg\nvmCompat /ds1/a.cfg host-1 host-2\n" + AgentLine("kel1", "host-1"),
        "line 5: vmCompat host host-2 is no agent's host"},
       {kHead + "vmCompat /ds1/a.cfg\n", "line 4: vmCompat needs at least 2 fields"},
       {kHead + "vmCompat /ds1/a.cfg h1\nvmCompat /ds1/a.cfg h1\n",
        "line 5: vmCompat /ds1/a.cfg given twice"},
       {kHead + "vmCompat /ds1/a.cfg h1 h1\n", "line 4: vmCompat /ds1/a.cfg names a host twice"},
       {kHead + "failoverHosts\n", "line 4: failoverHosts needs at least 1 fields"},
       {kHead + AgentLine("kel1", "host-1") + "failoverHosts host-1 host-8\n",
        "line 5: failoverHosts host host-8 is not in the file"},
       {kHead + AgentLine("kel1", "host-1") + "failoverHosts host-1 host-1\n",
        "line 5: failoverHosts host host-1 named twice"},
       {kHead + "failoverHosts host-1\nfailoverHosts host-1\n",
        "line 5: failoverHosts given twice"},
       {kHead + "vmReadiness ready 0\n", "line 4: vmReadiness condition ready is not"},
       {kHead + "vmReadiness useClusterDefault 0\n", "vmReadiness condition useClusterDefault"},
       {kHead + "vmReadiness poweredOn -1\n", "line 4: vmReadiness delay -1 is not 0-86400"},
       {kHead + "vmReadiness poweredOn\n", "line 4: vmReadiness needs 2 fields"},
       {kHead + "vmReadiness none 0\nvmReadiness none 0\n", "line 5: vmReadiness given twice"},
       {kHead + "vmOrchestration /ds1/a.cfg poweredOn -2\n",
        "line 4: vmOrchestration delay -2 is not -1-86400"},
       {kHead + "vmOrchestration /ds1/a.cfg none 0\nvmOrchestration /ds1/a.cfg none 1\n",
        "line 5: vmOrchestration /ds1/a.cfg given twice"},
       {kHead + "vmGroup db\n", "line 4: vmGroup needs at least 2 fields"},
       {kHead + AgentLine("kel1", "host-1") + "vm /ds1/a.cfg\nvmGroup db /ds1/a.cfg /ds1/b.cfg\n",
        "line 6: vmGroup vm /ds1/b.cfg is not in the file"},
       {kHead + AgentLine("kel1", "host-1") + "hostGroup rack host-2\n",
        "line 5: hostGroup host host-2 is not in the file"},
       {kHead + "vm /ds1/a.cfg\nvmGroup db /ds1/a.cfg\nhostGroup db host-1\n",
        "line 6: group db given twice"},
       {kHead + AgentLine("kel1", "host-1") +
            "vm /ds1/a.cfg\nantiAffinityRule /ds1/a.cfg /ds1/a.cfg\n",
        "line 6: antiAffinityRule vm /ds1/a.cfg named twice"},
       {kHead + "affinityRule /ds1/a.cfg\n", "line 4: affinityRule needs at least 2 fields"},
       {kHead + AgentLine("kel1", "host-1") + "affinityRule /ds1/a.cfg /ds1/b.cfg\n",
        "line 5: affinityRule vm /ds1/a.cfg is not in the file"},
       {kHead + "vmHostRule db may rack\n", "line 4: vmHostRule may is not must, should"},
       {kHead + AgentLine("kel1", "host-1") +
            "vm /ds1/a.cfg\nvmGroup db /ds1/a.cfg\nvmHostRule rack must db\nhostGroup rack "
            "host-1\n",
        "line 7: vmHostRule vm group rack is not in the file"},
       {kHead + AgentLine("kel1", "host-1") +
            "vm /ds1/a.cfg\nvmGroup db /ds1/a.cfg\nvmHostRule db must db\n",
        "line 7: vmHostRule host group db is not in the file"},
       {kHead + AgentLine("kel1", "host-1") +
            "vm /ds1/a.cfg\nvmGroup db /ds1/a.cfg\ndependencyRule app db\n",
        "line 7: dependencyRule vm group app is not in the file"},
       {kHead + "dependencyRule app\n", "line 4: dependencyRule needs 2 fields"},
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

TEST(MgmtStandinProgram, HelpListsTheCommandsAndEveryClusterFileLine) {
   KelTest::ScratchDirectory dir;
   const Outcome outcome = RunProgram(dir, "--help");
   EXPECT_EQ(outcome.status, 0) << outcome.err;
   EXPECT_EQ(outcome.err, "");
   EXPECT_EQ(outcome.out.rfind("usage: kel-mgmt-standin [--port N] CLUSTERFILE configure", 0), 0u)
       << outcome.out;
   for (const char* line : {"faultDomainId ID",
                            "client CERT.pem KEY.pem",
                            "agent NAME HOSTID",
                            "heartbeatDatastore",
                            "isolationAddress",
                            "vm CFGPATH",
                            "option KEY VALUE",
                            "vmMonitoring",
                            "vmComponentProtecting",
                            "hostMonitoring",
                            "defaultVmSettings",
                            "vmSettings CFGPATH",
                            "configVersion",
                            "hostListVersion N",
                            "vmCompat",
                            "vmMetadataVersion",
                            "failoverHosts HOSTID...",
                            "vmReadiness CONDITION DELAY",
                            "vmOrchestration CFGPATH CONDITION DELAY",
                            "vmGroup NAME CFGPATH...",
                            "hostGroup NAME HOSTID...",
                            "affinityRule CFGPATH CFGPATH...",
                            "antiAffinityRule CFGPATH CFGPATH...",
                            "vmHostRule VMGROUP must|should|mustNot|shouldNot HOSTGROUP",
                            "dependencyRule VMGROUP DEPENDSONVMGROUP"}) {
      EXPECT_NE(outcome.out.find(std::string("\n  ") + line), std::string::npos) << line;
   }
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
       {good + " set-config kel1", "set-config takes no arguments"},
       {good + " set-vm-metadata kel9", "no agent kel9"},
       {good + " inspect", "inspect needs one agent name"},
       {good + " inspect kel9", "no agent kel9"},
       {good + " disable-datastore kel1", "disable-datastore needs an agent name and a datastore"},
       {good + " enable-datastore kel9 /orfs/volumes/ds1", "no agent kel9"},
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
   for (const char* command :
        {"configure", "set-config", "status", "set-vm-metadata", "wait-master 0", "inspect kel1",
         "disable-datastore kel1 /orfs/volumes/ds1", "enable-datastore kel1 /orfs/volumes/ds1"}) {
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
