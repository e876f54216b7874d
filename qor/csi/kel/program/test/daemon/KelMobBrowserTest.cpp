// The debug browser of a whole kel program in headless chromium: the agent and its stand-in host
// agent in namespaces of their own, a management login through the host agent's "/kel" proxy,
// then the browser suite (browser/agent-browse-suite.js) run inside the namespaces.
#include "AgentTest.h"

#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KelDaemonTest {
namespace {

constexpr char kUser[] = "qoruser";
constexpr char kPassword[] = "Rb5-agent-browse-pass";
// The suite bounds itself at 150 s; this is its outer bound.
constexpr std::chrono::milliseconds kSuiteWait{200000};
// An installation from the npm registry, when the work folder has none yet.
constexpr std::chrono::milliseconds kInstallWait{150000};

class KelMobBrowserTest : public AgentTest {
protected:
   // curl's status for GET `path` on the browser's port with `credentials` (none when empty),
   // keeping the browser's session cookie in `jar` when one is named.
   std::string BrowserStatus(const std::string& path, const std::string& credentials,
                             const std::string& jar = "") {
      std::vector<std::string> command{"curl", "-s",        "--max-time", "10",
                                       "-o",   "/dev/null", "-w",         "%{http_code}"};
      if (!credentials.empty()) {
         command.insert(command.end(), {"-u", credentials});
      }
      if (!jar.empty()) {
         command.insert(command.end(), {"-b", jar, "-c", jar});
      }
      command.push_back("http://127.0.0.1:9090" + path);
      ChildProgram curl(InNamespace(command));
      EXPECT_TRUE(curl.WaitForExit()) << path;
      return curl.Out();
   }
   // The management server's login, through the host agent's reverse proxy; curl's status.
   std::string ManagementLogin() {
      const std::string request = dir.Write(
          "login.xml",
          std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
                      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                      "<KelServiceLogin xmlns=\"urn:csi\"><_this type=\"CsiKelService\">"
                      "kelService</_this><username>") +
              kUser + "</username><password>" + kPassword +
              "</password><kovdPort>443</kovdPort></KelServiceLogin></soapenv:Body>"
              "</soapenv:Envelope>");
      ChildProgram curl(
          InNamespace({"curl", "-s", "--max-time", "20", "--cacert", SslFile("castore.pem"), "-c",
                       dir / "soap-cookies", "-o", dir / "login-reply.xml", "-w", "%{http_code}",
                       "-H", "Content-Type: text/xml", "-H", "SOAPAction: \"urn:csi/1.0\"",
                       "--data-binary", "@" + request, "https://localhost:443/kel"}));
      EXPECT_TRUE(curl.WaitForExit());
      return curl.Out();
   }
   // The values of the cookies curl kept (its cookie-jar format: the value is the 7th field).
   std::vector<std::string> SoapCookieValues() {
      std::vector<std::string> values;
      std::istringstream jar(KelTest::ReadFile(dir / "soap-cookies"));
      std::string line;
      while (std::getline(jar, line)) {
         if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) {
            continue;
         }
         const size_t value = line.rfind('\t');
         if (value != std::string::npos && value + 1 < line.size()) {
            values.push_back(line.substr(value + 1));
         }
      }
      return values;
   }
};

TEST_F(KelMobBrowserTest, OpensPagesAndInvokesMethodsAfterTheManagementLogin) {
   // Runs as root only (the fixture skips otherwise), as CI does: a browser that cannot run
   // fails here. The registry is reached from the machine, before the namespaces.
   ChildProgram install({KEL_BROWSER_RUNNER, "--install", KEL_BROWSER_WORK});
   ASSERT_TRUE(install.WaitForExit(kInstallWait)) << "the installation did not end";
   ASSERT_TRUE(install.ExitedWith(0)) << install.Out() << install.Err();

   KelTest::WriteFile(ConfigFile(),
                      AgentConfig("<log><level>info</level></log><kel>"
                                  "<enableDebugBrowse>true</enableDebugBrowse></kel>"));
   StartNamespace();
   // The agent reaches its host agent as "localhost".
   StartHostAgent(std::string(R"({"host": {"name": "host-1"}, "users": [{"name": ")") + kUser +
                      R"(", "password": ")" + kPassword + R"(", "roles": [-1]}]})",
                  KelTest::TestCerts().localhost);
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   ASSERT_TRUE(agent->WaitForOutput("[KelOstra] MOB started on port 9090")) << agent->Out();

   // Before the management server's first login the agent knows no host-agent port to check a
   // browser's password at.
   const std::string credentials = std::string(kUser) + ":" + kPassword;
   EXPECT_EQ(BrowserStatus("/mobkel", credentials), "401");
   EXPECT_TRUE(agent->WaitForOutput("[KelService] Refusing login on host-agent port 0"))
       << agent->Out();

   ASSERT_EQ(ManagementLogin(), "200") << KelTest::ReadFile(dir / "login-reply.xml");
   const std::vector<std::string> soapCookies = SoapCookieValues();
   ASSERT_FALSE(soapCookies.empty()) << KelTest::ReadFile(dir / "soap-cookies");

   std::vector<std::string> suite = {KEL_BROWSER_RUNNER,
                                     KEL_BROWSER_WORK,
                                     KEL_AGENT_BROWSER_SUITE,
                                     "http://127.0.0.1:9090",
                                     kUser,
                                     kPassword};
   // No page may show the management server's session either.
   suite.insert(suite.end(), soapCookies.begin(), soapCookies.end());
   ChildProgram browser(InNamespace(suite));
   ASSERT_TRUE(browser.WaitForExit(kSuiteWait)) << browser.Out() << browser.Err();
   EXPECT_TRUE(browser.ExitedWith(0)) << browser.Out() << browser.Err();
   EXPECT_NE(browser.Out().find("all checks passed"), std::string::npos) << browser.Out();

   EXPECT_EQ(agent->CountInOut(kPassword), 0);
   agent->Signal(SIGTERM);
   EXPECT_TRUE(agent->WaitForExit());
}

// Once a browser session has logged in as the management server's user it browses without
// logging in again; a session of another user without the administrator role logs in on every
// page, and a session that never logged in is asked to.
TEST_F(KelMobBrowserTest, OnlyAPrivilegedSessionBrowsesWithoutLoggingInAgain) {
   KelTest::WriteFile(ConfigFile(),
                      AgentConfig("<log><level>info</level></log><kel>"
                                  "<enableDebugBrowse>true</enableDebugBrowse></kel>"));
   StartNamespace();
   // Neither user has the administrator role (-1): "qoruser" is privileged by its name.
   const std::string viewerPassword = "Rb5-viewer-pass";
   StartHostAgent(std::string(R"({"host": {"name": "host-1"}, "users": [{"name": ")") + kUser +
                      R"(", "password": ")" + kPassword +
                      R"(", "roles": [-2]}, {"name": "viewer", "password": ")" + viewerPassword +
                      R"(", "roles": [-2]}]})",
                  KelTest::TestCerts().localhost);
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   ASSERT_TRUE(agent->WaitForOutput("[KelOstra] MOB started on port 9090")) << agent->Out();
   ASSERT_EQ(ManagementLogin(), "200") << KelTest::ReadFile(dir / "login-reply.xml");

   struct Case {
      std::string credentials;
      const char* withCookieOnly;
   };
   const Case cases[] = {
       {std::string(kUser) + ":" + kPassword, "200"},
       {"viewer:" + viewerPassword, "401"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.credentials.substr(0, c.credentials.find(':')));
      const std::string jar = dir / ("jar-" + c.credentials.substr(0, 4));
      EXPECT_EQ(BrowserStatus("/mobkel", c.credentials, jar), "200");
      EXPECT_EQ(BrowserStatus("/mobkel", "", jar), c.withCookieOnly);
   }
   EXPECT_EQ(BrowserStatus("/mobkel", ""), "401");
   EXPECT_EQ(agent->CountInOut(kPassword), 0);
   agent->Signal(SIGTERM);
   EXPECT_TRUE(agent->WaitForExit());
}

} // namespace
} // namespace KelDaemonTest
