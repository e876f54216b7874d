// The agent's SOAP service over real HTTP on a loopback port, called with curl: the access
// check as callers see it, the debug browser's port, and a login's password kept out of every
// log file at the most verbose tracing.
#include "qor/csi/kel/service/KelOstra.h"

#include "pelion/main/App.h"
#include "qor/common/QorOstra.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/program/KelMainObjectBrowser.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/kel/service/LogsvcManager.h"
#include "qor/csi/kel/service/test/api/CsiCurl.h"
#include "qor/csi/kel/service/test/api/LayerRuntime.h"
#include "qor/csi/kel/service/test/api/ServiceWorld.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Pelion::Ref;

struct Ports {
   int32_t soap = KelTest::FreeLoopbackPort();
   int32_t mob = KelTest::FreeLoopbackPort();
};

std::string Config(const KelTest::ScratchDirectory& dir, const Ports& ports,
                   const std::string& extra) {
   return dir.Write(
       "kel.cfg",
       "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
           "</directory><name>kel</name><level>trivia</level><outputToConsole>false"
           "</outputToConsole></log><pelion><threadPool><minThreads>4</minThreads><maxThreads>"
           "32</maxThreads></threadPool></pelion><trace><ostra><verbosity>trivia</verbosity>"
           "<logLevel>trivia</logLevel></ostra></trace><kel><soapAdapterPort>" +
           std::to_string(ports.soap) + "</soapAdapterPort><mobPort>" + std::to_string(ports.mob) +
           "</mobPort>" + extra + "</kel></ConfigRoot>\n");
}

// Runs `body` in a child whose application logs at trivia into `dir`/log.
void RunAgentLayer(KelTest::ScratchDirectory& dir, const Ports& ports, const std::string& extra,
                   const std::function<void()>& body) {
   const std::string config = Config(dir, ports, extra);
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      try {
         body();
      } catch (const std::exception& e) {
         ADD_FAILURE() << "the test body threw " << e.what();
      }
      fflush(stdout);
      // The shutdown ends the process with the application's exit code.
      Pelion::Service::GetApp()->SetExitCode(::testing::Test::HasFailure() ? 1 : 0);
      // Writes out what the log files still buffer.
      Pelion::Service::GetApp()->Shutdown();
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

using Reply = KelApiTest::CsiReply;

Reply Post(KelTest::ScratchDirectory& dir, int32_t port, const std::string& element,
           const std::string& arguments) {
   return KelApiTest::PostCsi(dir, port, element, arguments);
}

std::string LoginArguments(const std::string& user, const std::string& password) {
   return "<username>" + user + "</username><password>" + password +
          "</password><kovdPort>443</kovdPort>";
}

// Whether a connection to 127.0.0.1:`port` is accepted.
bool Listening(int32_t port) {
   const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_port = htons(static_cast<uint16_t>(port));
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   const bool connected =
       connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   close(probe);
   return connected;
}

// Starts the layer on the configured ports with the test service object.
Ref<KelApiTest::TestKelService> StartService() {
   EXPECT_TRUE(Kel_InitPorts());
   Ref<KelApiTest::TestKelService> service = KelApiTest::StartLayer(true);
   EXPECT_TRUE(KelOstra_Start());
   return service;
}

TEST(KelOstraSoap, CallersSeeTheAccessCheck) {
   KelTest::ScratchDirectory dir;
   Ports ports;
   RunAgentLayer(dir, ports, "", [&] {
      KelTest::DefaultLogCapture log;
      Ref<KelApiTest::TestKelService> service = StartService();
      Reply refused = Post(dir, ports.soap, "RetrieveClusterInfo", "");
      EXPECT_EQ(refused.status, 500);
      EXPECT_NE(refused.body.find("CsiFaultNotAuthenticated"), std::string::npos) << refused.body;

      Reply login = Post(dir, ports.soap, "KelServiceLogin",
                         LoginArguments("qoruser", KelApiTest::kKnownPassword));
      EXPECT_EQ(login.status, 200) << login.body;
      Reply info = Post(dir, ports.soap, "RetrieveClusterInfo", "");
      EXPECT_EQ(info.status, 200) << info.body;
      EXPECT_NE(info.body.find("<clusterState>Master</clusterState>"), std::string::npos)
          << info.body;

      // The same session logged in again as a plain user loses the right.
      Post(dir, ports.soap, "KelServiceLogin", LoginArguments("bob", KelApiTest::kKnownPassword));
      Reply plain = Post(dir, ports.soap, "RetrieveClusterInfo", "");
      EXPECT_EQ(plain.status, 500);
      EXPECT_NE(plain.body.find("NoPermission"), std::string::npos) << plain.body;

      // The debug browser is off: nothing listens on its port.
      EXPECT_FALSE(Listening(ports.mob));
      QorOstra::StopSoapAdapters();
   });
}

TEST(KelOstraSoap, AnEnabledBrowserThatCannotStartLeavesTheServiceUp) {
   KelTest::ScratchDirectory dir;
   Ports ports;
   RunAgentLayer(dir, ports, "<enableDebugBrowse>true</enableDebugBrowse>", [&] {
      KelTest::DefaultLogCapture log;
      Ref<KelApiTest::TestKelService> service = StartService();
      EXPECT_EQ(log.Count("[KelOstra] Failed to start debug browsing service: "), 1) << log.Text();
      EXPECT_FALSE(Listening(ports.mob));
      Reply login = Post(dir, ports.soap, "KelServiceLogin",
                         LoginArguments("root", KelApiTest::kKnownPassword));
      EXPECT_EQ(login.status, 200) << login.body;
      QorOstra::StopSoapAdapters();
   });
}

// The text of the first element `name` in `body`, "" when there is none.
std::string ElementText(const std::string& body, const std::string& name) {
   const size_t open = body.find("<" + name);
   const size_t start = open == std::string::npos ? open : body.find('>', open);
   const size_t end = start == std::string::npos ? start : body.find("</" + name, start);
   return end == std::string::npos ? "" : body.substr(start + 1, end - start - 1);
}

// A client's own collector watched by one of its own filters: destroying the collector tells
// that filter while the collector is taken down, and the call still answers (curl gives up
// after 20 s), as does every call after it.
TEST(KelOstraSoap, ACollectorWatchedByItsOwnFilterIsDestroyed) {
   KelTest::ScratchDirectory dir;
   Ports ports;
   RunAgentLayer(dir, ports, "", [&] {
      Ref<KelApiTest::TestKelService> service = StartService();
      ASSERT_EQ(Post(dir, ports.soap, "KelServiceLogin",
                     LoginArguments("qoruser", KelApiTest::kKnownPassword))
                    .status,
                200);
      const auto call = [&](const std::string& id, const std::string& element,
                            const std::string& arguments) {
         return KelApiTest::PostCsiTo(dir, ports.soap, "PropertyCollector", id, element, arguments);
      };
      Reply created = call("propertyCollector", "CreatePropertyCollector", "");
      ASSERT_EQ(created.status, 200) << created.body;
      const std::string own = ElementText(created.body, "returnval");
      ASSERT_FALSE(own.empty()) << created.body;
      Reply filter = call(own, "CreateFilter",
                          "<spec><propSet><type>PropertyCollector</type><pathSet>filter"
                          "</pathSet></propSet><objectSet><obj type=\"PropertyCollector\">" +
                              own +
                              "</obj></objectSet></spec><partialUpdates>false"
                              "</partialUpdates>");
      ASSERT_EQ(filter.status, 200) << filter.body;
      Reply first =
          call(own, "WaitForUpdatesEx", "<options><maxWaitSeconds>0</maxWaitSeconds></options>");
      ASSERT_EQ(first.status, 200) << first.body;
      ASSERT_NE(first.body.find(own), std::string::npos) << first.body;

      Reply destroyed = call(own, "DestroyPropertyCollector", "");
      EXPECT_EQ(destroyed.status, 200) << destroyed.body;
      Reply gone =
          call(own, "WaitForUpdatesEx", "<options><maxWaitSeconds>0</maxWaitSeconds></options>");
      EXPECT_EQ(gone.status, 500);
      EXPECT_NE(gone.body.find("ManagedObjectNotFound"), std::string::npos) << gone.body;
      EXPECT_EQ(Post(dir, ports.soap, "RetrieveClusterInfo", "").status, 200);
      QorOstra::StopSoapAdapters();
   });
}

// The status curl gets for GET `path` on the browser's port with `credentials` ("" for none).
int BrowserStatus(KelTest::ScratchDirectory& dir, int32_t port, const std::string& credentials,
                  const std::string& path, std::string& body) {
   const std::string command = "curl -s --max-time 20 -o " + (dir / "page.html") +
                               " -w '%{http_code}' " +
                               (credentials.empty() ? "" : "-u '" + credentials + "' ") +
                               "'http://127.0.0.1:" + std::to_string(port) + path + "'";
   std::string out;
   if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[64];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
         out += buffer;
      }
      pclose(pipe);
   }
   body = KelTest::ReadFile(dir / "page.html");
   return std::atoi(out.c_str());
}

// The browser's login hook as the kel program wires it, through the real service object's
// login, which checks the host-agent port: refused until the management server has logged in,
// then checked at the host agent with the port of that login.
TEST(KelOstraSoap, AnEnabledBrowserLogsInThroughTheAgentService) {
   KelTest::ScratchDirectory dir;
   Ports ports;
   RunAgentLayer(dir, ports, "<enableDebugBrowse>true</enableDebugBrowse>", [&] {
      KelTest::DefaultLogCapture log;
      Csi::SetHostAgentConnectedQuery([] { return true; });
      EXPECT_TRUE(KelOstra_Init());
      KelServiceTest::ServiceWorld world;
      world.access.password = KelApiTest::kKnownPassword;
      KelApiTest::StartOperationScheduler();
      EXPECT_TRUE(Csi::StartKelService());
      // The home page's second root, started as the agent's start sequence does.
      EXPECT_TRUE(Csi::CreateLogsvcManager());
      EXPECT_TRUE(Csi::StartLogsvcManager());
      Kel_RegisterObjectBrowser();
      EXPECT_TRUE(Kel_InitPorts());
      EXPECT_TRUE(KelOstra_Start());
      EXPECT_EQ(log.Count("[KelOstra] MOB started on port " + std::to_string(ports.mob)), 1)
          << log.Text();
      const std::string root = std::string("root:") + KelApiTest::kKnownPassword;
      std::string body;
      EXPECT_EQ(BrowserStatus(dir, ports.mob, "", "/mobkel", body), 401);
      EXPECT_EQ(BrowserStatus(dir, ports.mob, root, "/mobkel", body), 401);
      EXPECT_EQ(log.Count("[KelService] Refusing login on host-agent port 0: the host agent is "
                          "on port 443"),
                1)
          << log.Text();

      Reply login = Post(dir, ports.soap, "KelServiceLogin",
                         LoginArguments("qoruser", KelApiTest::kKnownPassword));
      EXPECT_EQ(login.status, 200) << login.body;
      EXPECT_EQ(BrowserStatus(dir, ports.mob, "root:wrong", "/mobkel", body), 401);
      EXPECT_EQ(BrowserStatus(dir, ports.mob, root, "/mobkel", body), 200);
      EXPECT_NE(body.find("Managed Object ID: <strong>kelService</strong>"), std::string::npos)
          << body;
      EXPECT_NE(body.find("Managed Object ID: <strong>kelLogServiceManager</strong>"),
                std::string::npos)
          << body;
      EXPECT_EQ(BrowserStatus(dir, ports.mob, root, "/mobkel/?moid=nothing", body), 404);
      EXPECT_EQ(log.Count("[KelService] Failed to log into mob: "), 2) << log.Text();
      QorOstra::StopSoapAdapters();
   });
}

// Every file below `folder`, read whole.
std::string AllFilesBelow(const std::string& folder) {
   std::string text;
   for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
         text += KelTest::ReadFile(entry.path().string());
      }
   }
   return text;
}

TEST(KelOstraSoap, APasswordReachesNoLogAtTrivia) {
   KelTest::ScratchDirectory dir;
   Ports ports;
   const std::string wrong = "Xk3-wrong-secret?";
   RunAgentLayer(dir, ports, "", [&] {
      KelTest::DefaultLogCapture log;
      Ref<KelApiTest::TestKelService> service = StartService();
      Reply good = Post(dir, ports.soap, "KelServiceLogin",
                        LoginArguments("qoruser", KelApiTest::kKnownPassword));
      EXPECT_EQ(good.status, 200) << good.body;
      // A refused login takes the fault's path, with its error lines.
      Reply bad = Post(dir, ports.soap, "KelServiceLogin", LoginArguments("qoruser", wrong));
      EXPECT_EQ(bad.status, 500);
      EXPECT_NE(bad.body.find("InvalidLogin"), std::string::npos) << bad.body;
      QorOstra::StopSoapAdapters();
      // The call was traced with its arguments, the password hidden.
      EXPECT_GE(log.Count("(not shown)"), 2) << log.Text();
      EXPECT_EQ(log.Count(KelApiTest::kKnownPassword), 0);
      EXPECT_EQ(log.Count(wrong), 0);
   });
   const std::string files = AllFilesBelow(dir / "log");
   // The files hold the traced calls, at trivia.
   EXPECT_NE(files.find("[QorOstra] Invoking [login]"), std::string::npos);
   EXPECT_EQ(files.find(KelApiTest::kKnownPassword), std::string::npos);
   EXPECT_EQ(files.find(wrong), std::string::npos);
}

} // namespace
