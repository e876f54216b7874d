// Peers over real TLS on loopback: the certificate a peer presents decides which host it may
// say hello as, and silent connections do not keep a slave from saying it.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/cluster/test/EventFrames.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/kel/service/EventManager.h"
#include "qor/csi/kel/service/EventManagerOwner.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;

// A TLS peer presenting `certificate` (with the test key): the openssl tool's client, which
// sends the message and ends when the other end closes or the message is out.
void SendOverTls(const KelTest::ScratchDirectory& dir, const std::string& certificate,
                 uint32_t port, const std::string& bytes) {
   const std::string input = dir.Write("hello.bin", bytes);
   // No command letters: a frame may begin with one.
   const std::string command =
       "timeout 10 openssl s_client -quiet -no_ign_eof -nocommands -connect 127.0.0.1:" +
       std::to_string(port) + " -cert " + certificate + " -key " + KelTest::TestCerts().key +
       " < " + input + " > " + (dir / "client.log") + " 2>&1";
   EXPECT_NE(std::system(command.c_str()), -1);
}
void SendOverTls(const KelTest::ScratchDirectory& dir, const std::string& certificate,
                 uint32_t port, const Ref<MsgLib::Msg>& msg) {
   SendOverTls(dir, certificate, port, std::string(msg->GetFrame(), msg->GetLength()));
}

std::string Lower(std::string text) {
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return char(std::tolower(c)); });
   return text;
}

// Host host-1's manager listening on the agent port over TLS, set up as the agent's start does
// it; on a pool thread of the running application, with its configuration in `dir`.
Ref<ClusterManagerImpl> StartTlsManager(FakeElection& election, const MsgTest::TlsFiles& tls,
                                        const KelTest::ScratchDirectory& dir) {
   signal(SIGPIPE, SIG_IGN);
   Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
   Qord_InitSSL(tls.Path());
   Qord_InitSSLContexts();
   Qord_SetConfigDirectory(dir.Path());
   Csi::Notifications::Init();
   Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(LoopbackParts(election));
   // Initialize sets the message layer up for TLS.
   manager->Initialize();
   MsgLib::Start();
   manager->SetHostId("host-1");
   return manager;
}

TEST(ClusterManagerTls, HelloNeedsTheCertificateOfTheHostItNames) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string a = KelTest::ToolThumbprint(certs.server);
   const std::string b = KelTest::ToolThumbprint(certs.localhost);
   const std::string unlisted = KelTest::ToolThumbprint(certs.selfSigned);
   const int32_t port = KelTest::FreeLoopbackPort();
   MsgTest::TlsFiles tls;
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory dir;
          FakeElection election;
          Ref<ClusterManagerImpl> manager = StartTlsManager(election, tls, dir);
          // host-b's thumbprint in lower case: the comparison ignores case.
          manager->UpdateMembershipList(
              List("domain-a", 2,
                   {Host("host-1", "EE:EE", "127.0.0.1"), Host("host-a", a, "127.0.0.2"),
                    Host("host-b", Lower(b), "127.0.0.3")}));
          int32_t reason = -1;
          {
             SCOPED_TRACE("an unlisted certificate");
             SendOverTls(dir, certs.selfSigned, uint32_t(port), Hello("host-a", 1));
             EXPECT_TRUE(log.WaitFor("Untrusted thumbprint (" + unlisted +
                                     ") for host  (127.0.0.1)- failing verify"))
                 << log.Text();
             EXPECT_TRUE(manager->IsBadIP("127.0.0.1", reason));
             EXPECT_EQ(reason, 0);
          }
          {
             SCOPED_TRACE("A's certificate claiming B");
             SendOverTls(dir, certs.server, uint32_t(port), Hello("host-b", 1));
             EXPECT_TRUE(log.WaitFor("Hello claiming host host-b with thumbprint (" + a +
                                     ") from 127.0.0.1 does not match the host's"))
                 << log.Text();
          }
          EXPECT_EQ(manager->GetSlaveCounter(), 0u);
          {
             SCOPED_TRACE("B as B");
             SendOverTls(dir, certs.localhost, uint32_t(port), Hello("host-b", 1));
             EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->GetNewSlaveCount() == 1; }));
             EXPECT_EQ(manager->GetSlaveCounter(), 1u);
             EXPECT_FALSE(manager->IsBadIP("127.0.0.1", reason));
          }
       },
       "<kel><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

// The agent's listener with its default limits: of 20 silent connections from one address,
// those over the cap of 16 are refused at once and logged, and while the rest wait for their
// handshakes a listed slave's hello arrives.
TEST(ClusterManagerTls, SilentConnectionsDoNotKeepASlaveOut) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string a = KelTest::ToolThumbprint(certs.server);
   const int32_t port = KelTest::FreeLoopbackPort();
   MsgTest::TlsFiles tls;
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory dir;
          FakeElection election;
          Ref<ClusterManagerImpl> manager = StartTlsManager(election, tls, dir);
          manager->UpdateMembershipList(
              List("domain-a", 2,
                   {Host("host-1", "EE:EE", "127.0.0.1"), Host("host-a", a, "127.0.0.2")}));
          std::vector<std::unique_ptr<MsgTest::RawClient>> silent;
          for (int i = 0; i < 20; ++i) {
             silent.push_back(std::make_unique<MsgTest::RawClient>());
             ASSERT_TRUE(silent.back()->BindTo("127.0.0.3"));
             ASSERT_TRUE(silent.back()->Connect(uint32_t(port)));
          }
          EXPECT_TRUE(KelTest::WaitUntil([&] {
             return log.Count("Refusing connection from 127.0.0.3: too many connections not "
                              "identified yet") == 4;
          })) << log.Text();
          SendOverTls(dir, certs.server, uint32_t(port), Hello("host-a", 1));
          EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->GetNewSlaveCount() == 1; }));
          EXPECT_EQ(log.Count("HandshakeTimedOut"), 0) << "the default limit is 10 s";
       },
       "<kel><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

// Strangers holding every place of the listener's shared cap (four here) do not keep out a host
// of the list: its hello from its listed address arrives, while a further stranger is refused.
TEST(ClusterManagerTls, StrangersFillingTheirPlacesDoNotKeepAListedHostOut) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string a = KelTest::ToolThumbprint(certs.server);
   const int32_t port = KelTest::FreeLoopbackPort();
   MsgTest::TlsFiles tls;
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory dir;
          FakeElection election;
          MsgLib::ConnectionLimits limits;
          limits.maxUnidentified = 4;
          MsgLib::SetConnectionLimits(limits);
          Ref<ClusterManagerImpl> manager = StartTlsManager(election, tls, dir);
          // The openssl tool connects from 127.0.0.1: host-a's address here.
          manager->UpdateMembershipList(
              List("domain-a", 2,
                   {Host("host-1", "EE:EE", "127.0.0.9"), Host("host-a", a, "127.0.0.1")}));
          std::vector<std::unique_ptr<MsgTest::RawClient>> strangers;
          auto stranger = [&](const char* address) {
             strangers.push_back(std::make_unique<MsgTest::RawClient>());
             EXPECT_TRUE(strangers.back()->BindTo(address));
             EXPECT_TRUE(strangers.back()->Connect(uint32_t(port)));
          };
          for (int i = 0; i < 6; ++i) {
             stranger("127.0.0.3");
          }
          EXPECT_TRUE(KelTest::WaitUntil([&] {
             return log.Count("Refusing connection from 127.0.0.3: too many connections not "
                              "identified yet") == 2;
          })) << log.Text();
          SendOverTls(dir, certs.server, uint32_t(port), Hello("host-a", 1));
          EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->GetNewSlaveCount() == 1; }));
          stranger("127.0.0.4");
          EXPECT_TRUE(strangers.back()->SeesEnd());
          EXPECT_EQ(log.Count("Refusing connection from 127.0.0.1:"), 0) << log.Text();
       },
       "<kel><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

// The manager of a test as the event manager's owner, registered for its lifetime.
class ManagerAsEventOwner : public Csi::EventManagerOwner {
public:
   explicit ManagerAsEventOwner(const Ref<ClusterManagerImpl>& manager)
       : manager(manager), previous(Csi::SetEventManagerOwner(this)) {}
   ~ManagerAsEventOwner() { Csi::SetEventManagerOwner(previous); }
   std::string GetHostId() override { return "host-1"; }
   bool GetMasterConnection(Ref<MsgConnection>& out) override {
      return manager->GetMasterConnection(out);
   }
   bool IsSlaveConnection(MsgConnection* connection) override {
      return manager->IsSlaveConnection(connection);
   }

private:
   const Ref<ClusterManagerImpl> manager;
   Csi::EventManagerOwner* const previous;
};

// Events over TLS: only the connection whose hello the certificate allowed forwards them.
TEST(ClusterManagerTls, EventsComeOnlyAfterAHelloTheCertificateAllows) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string a = KelTest::ToolThumbprint(certs.server);
   const std::string b = KelTest::ToolThumbprint(certs.localhost);
   const int32_t port = KelTest::FreeLoopbackPort();
   MsgTest::TlsFiles tls;
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory dir;
          FakeElection election;
          Ref<ClusterManagerImpl> manager = StartTlsManager(election, tls, dir);
          ManagerAsEventOwner owner(manager);
          ASSERT_TRUE(Csi::CreateEventManager());
          Ref<EventTest::EventListener> listener(new EventTest::EventListener);
          EventTest::ListeningScope listening(listener.Get());
          manager->UpdateMembershipList(
              List("domain-a", 2,
                   {Host("host-1", "EE:EE", "127.0.0.1"), Host("host-a", a, "127.0.0.2"),
                    Host("host-b", b, "127.0.0.3")}));
          const struct Case {
             const char* name;
             const std::string& certificate;
             const char* hello;
             // The line that shows the events' connection was read.
             const char* line;
             bool heard;
          } cases[] = {
              {"an unlisted certificate", certs.selfSigned, "host-a", "- failing verify", false},
              {"A's certificate claiming B", certs.server, "host-b",
               "Hello claiming host host-b with thumbprint", false},
              {"A's certificate without hello", certs.server, nullptr,
               "Dropping event from 127.0.0.1:", false},
              {"B as B", certs.localhost, "host-b", "KEL_SM_SLAVE_MSG with id host-b", true},
          };
          for (const Case& c : cases) {
             SCOPED_TRACE(c.name);
             const size_t kept = listener->Events().size();
             const int lines = log.Count(c.line);
             SendOverTls(dir, c.certificate, uint32_t(port),
                         (c.hello != nullptr ? HelloFrame(c.hello) : "") +
                             EventFrame("host-b:1:1"));
             EXPECT_TRUE(KelTest::WaitUntil([&] { return log.Count(c.line) > lines; }))
                 << log.Text();
             if (c.heard) {
                EXPECT_TRUE(
                    KelTest::WaitUntil([&] { return listener->Events().size() == kept + 1; }));
             }
             EXPECT_EQ(listener->Events().size(), kept + (c.heard ? 1 : 0));
          }
       },
       "<kel><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

} // namespace
} // namespace ClusterManagerTest
