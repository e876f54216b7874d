// The kel program in its own namespaces, called on its SOAP port like a management server:
// a login checked at the stand-in host agent, then the cluster summary.
#include "AgentTest.h"

#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <string>

namespace KelDaemonTest {
namespace {

class KelServiceAgentTest : public AgentTest {
protected:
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
   StartNamespace();
   // The agent reaches its host agent as "localhost".
   StartHostAgent(R"({"host": {"name": "host-1"},
                      "users": [{"name": "root", "password": "secret", "roles": [-1]}]})",
                  KelTest::TestCerts().localhost);
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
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

} // namespace
} // namespace KelDaemonTest
