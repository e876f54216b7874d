// The kel program in its own namespaces, called on its SOAP port like a management server:
// a login checked at the stand-in host agent, the cluster summary, and the marks that reach
// the running inventory.
#include "AgentTest.h"

#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <string>

namespace KelDaemonTest {
namespace {

class KelServiceAgentTest : public AgentTest {
protected:
   // The namespaces, the stand-in host agent with the user root (password "secret"), and the
   // agent in its run loop.
   std::unique_ptr<ChildProgram> StartAgentOnHostAgent() {
      StartNamespace();
      // The agent reaches its host agent as "localhost".
      StartHostAgent(R"({"host": {"name": "host-1"},
                         "users": [{"name": "root", "password": "secret", "roles": [-1]}]})",
                     KelTest::TestCerts().localhost);
      return StartRunningAgent();
   }

   // POSTs one csi request to "kelService" from inside the namespaces; the reply's body.
   std::string Post(const std::string& element, const std::string& arguments) {
      const std::string request = dir.Write(
          "request.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
          "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><" +
              element + " xmlns=\"urn:csi\"><_this type=\"CsiKelService\">kelService</_this>" +
              arguments + "</" + element + "></soapenv:Body></soapenv:Envelope>");
      ChildProgram curl(InNamespace({"curl", "-s", "--max-time", "20", "-b", dir / "cookies", "-c",
                                     dir / "cookies", "-o", dir / "reply.xml", "-H",
                                     "Content-Type: text/xml", "-H", "SOAPAction: \"urn:csi/1.0\"",
                                     "--data-binary", "@" + request, "http://127.0.0.1:9089/sdk"}));
      EXPECT_TRUE(curl.WaitForExit()) << element;
      return KelTest::ReadFile(dir / "reply.xml");
   }
};

// Until the inventory connects the agent to its host agent, only the login is served: the
// password is checked at the stand-in host agent, and on no other port than the agent's own.
TEST_F(KelServiceAgentTest, ChecksALoginAtTheHostAgentOnItsOwnPortOnly) {
   std::unique_ptr<ChildProgram> agent = StartAgentOnHostAgent();
   ASSERT_FALSE(HasFailure());

   const std::string before = Post("RetrieveClusterInfo", "");
   EXPECT_NE(before.find("Fault"), std::string::npos) << before;
   const std::string elsewhere =
       Post("KelServiceLogin",
            "<username>root</username><password>secret</password><kovdPort>444</kovdPort>");
   EXPECT_NE(elsewhere.find("InvalidLogin"), std::string::npos) << elsewhere;
   const std::string wrong =
       Post("KelServiceLogin",
            "<username>root</username><password>wrong</password><kovdPort>443</kovdPort>");
   EXPECT_NE(wrong.find("InvalidLogin"), std::string::npos) << wrong;
   const std::string right =
       Post("KelServiceLogin",
            "<username>root</username><password>secret</password><kovdPort>443</kovdPort>");
   EXPECT_EQ(right.find("SecurityError"), std::string::npos) << right;
   EXPECT_EQ(right.find("InvalidLogin"), std::string::npos) << right;
   EXPECT_EQ(agent->CountInOut("secret"), 0);
}

// The FT, storage-migration and disabled-datastore marks go to the inventory that the start
// sequence made: each call answers without a fault and the inventory logs its own step.
TEST_F(KelServiceAgentTest, ForwardsEachMarkToTheRunningInventory) {
   KelTest::WriteFile(ConfigFile(), AgentConfig("<log><level>verbose</level></log>"));
   std::unique_ptr<ChildProgram> agent = StartAgentOnHostAgent();
   ASSERT_FALSE(HasFailure());
   const std::string login =
       Post("KelServiceLogin",
            "<username>root</username><password>secret</password><kovdPort>443</kovdPort>");
   ASSERT_EQ(login.find("Fault"), std::string::npos) << login;

   const std::string vm = "/orfs/volumes/ds1/vm-a/vm-a.tpx";
   const std::string datastore = "/orfs/volumes/ds-unknown";
   struct Call {
      const char* method;
      std::string arguments;
      std::string inventoryLine;
   };
   const Call calls[] = {
       {"MarkFT", "<vmCfgPath>" + vm + "</vmCfgPath>",
        "[InventoryManagerImpl::MarkFT] cleanup timeout is 900 seconds for vm " + vm},
       // The end of a mark re-announces the VM, here one the host agent does not have.
       {"MarkFTDone", "<vmCfgPath>" + vm + "</vmCfgPath>",
        "[InventoryManagerImpl::ProcessVmSnapshotRequest] VM " + vm +
            " doesn't exist in local inventory - sending removed notification"},
       {"SetDatastoreDisabled", "<dsMountPath>" + datastore + "</dsMountPath>",
        "[InventoryManagerImpl::SetDatastoreDisabled] Datastore (" + datastore +
            ") does not exist or is not mounted to the local host."},
       {"UnsetDatastoreDisabled", "<dsMountPath>" + datastore + "</dsMountPath>",
        "[InventoryManagerImpl::UnsetDatastoreDisabled] Unmark datastore (" + datastore +
            ") as disabled."},
       {"MarkSLumo", "<srcVmCfgPath>" + vm + "</srcVmCfgPath>",
        "[InventoryManagerImpl::MarkSLumo] Set " + vm + " sLumoing"},
       {"MarkSLumoDone", "<srcVmCfgPath>" + vm + "</srcVmCfgPath>",
        "[InventoryManagerImpl::MarkSLumoDone] Erase " + vm + " from sLumoing map"},
   };
   for (const Call& call : calls) {
      SCOPED_TRACE(call.method);
      const std::string reply = Post(call.method, call.arguments);
      EXPECT_NE(reply.find(std::string(call.method) + "Response"), std::string::npos) << reply;
      EXPECT_EQ(reply.find("Fault"), std::string::npos) << reply;
      EXPECT_TRUE(agent->WaitForOutput(call.inventoryLine)) << agent->Out();
   }
}

} // namespace
} // namespace KelDaemonTest
