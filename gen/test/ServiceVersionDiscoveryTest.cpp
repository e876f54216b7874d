// Version discovery against a loopback server that serves versions documents: the version
// chosen by local version, prior and unknown versions, the fallback to the management API's
// document, refused and hostile documents, transport failures and a TLS peer refused.
#include "pelion/http/test/HttpTestSupport.h"

#include "gen/ServiceVersionDiscovery.h"
#include "gen/tovan/fault/HttpFault.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/SSLVerifyException.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/SslTestCerts.h"

#include <map>
#include <mutex>
#include <string>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;
using Ostra::Version;

// The arguments go in as raw markup without escaping, so priors must be ready-made version
// elements; an empty string leaves an empty priorVersions element, which stands for a remote with
// no older versions.
std::string Document(const std::string& name, const std::string& version,
                     const std::string& priors) {
   return "<?xml version=\"1.0\"?>\n<namespaces version=\"1.0\"><namespace><name>" + name +
          "</name><version>" + version + "</version><priorVersions>" + priors +
          "</priorVersions></namespace></namespaces>";
}

// Gives the registered version object for an id such as "6.5". The tests compare these by pointer,
// so both sides of a comparison must come from the registry.
Version* Tovan(const char* id) {
   return Ostra::FindVersion("tovan25", id);
}

class DiscoveryTest : public HttpServiceTest {
protected:
   void SetUp() override {
      HttpServiceTest::SetUp();
      Ostra::InitTypes();
      // The path is recorded before the look-up, so requests answered with 404 show up in fetched
      // as well. A path that was not given to Serve gets the 404.
      handler->get = [this](Request* request, Response* response) {
         std::lock_guard<std::mutex> hold(mutex);
         fetched.push_back(request->GetPath());
         auto found = documents.find(request->GetPath());
         if (found == documents.end()) {
            response->SendError(404);
         } else {
            response->Send(200, found->second);
         }
      };
   }
   void TearDown() override {
      // The agent is null in a test that stopped before making one. Its idle connections are
      // closed before the base fixture's own teardown runs.
      if (agent) agent->CloseIdleConnections();
      HttpServiceTest::TearDown();
   }
   // Replaces what the path served before, so a loop can run many documents through one server and
   // one agent.
   void Serve(const std::string& path, const std::string& body) {
      std::lock_guard<std::mutex> hold(mutex);
      documents[path] = body;
   }
   // Starts the server and makes the agent on first use, then hands out the same agent. The
   // service has to start first, because the connection is made from port. The fixture keeps
   // ownership of the agent.
   UserAgent* Client() {
      if (!agent) {
         if (!service) StartService();
         CreateUserAgent(new TCPConnectionSpecImpl("127.0.0.1", port), agent);
      }
      return agent.Get();
   }

   // Guards documents and fetched, which the request handler uses while it answers and Serve
   // changes from the test's side.
   std::mutex mutex;
   std::map<std::string, std::string> documents;
   std::vector<std::string> fetched;
   Ref<UserAgent> agent;
};

const char* const kTovanPath = "/sdk/tovanServiceVersions.xml";

TEST_F(DiscoveryTest, ChoosesByLocalVersionAndAdvertisedVersions) {
   // The first two fields describe the remote's document, local is the client's version and chosen
   // the one both should speak; all are ids within tovan25.
   struct Case {
      const char* version;
      const char* priors;
      const char* local;
      const char* chosen;
   };
   const Case kCases[] = {
       // The local code knows the older remote: speak the remote's.
       {"6.0", "<version>5.5</version><version>5.1</version>", "6.5", "6.0"},
       // The newer remote still serves the local version.
       {"6.0", "<version>5.5</version><version>5.1</version>", "5.5", "5.5"},
       {"6.5", "", "6.5", "6.5"},
       // An unknown newest version resolves through the first known prior one.
       {"9.9", "<version>8.8</version><version>5.5</version><version>5.1</version>", "6.5", "5.5"},
   };
   // In the last case 9.9 and 8.8 are both unknown, so 5.5 is the first id that resolves. A local
   // 6.5 then gets 5.5, and 5.1 plays no part.
   for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.version) + " / " + c.local);
      Serve(kTovanPath, Document("urn:tovan25", c.version, c.priors));
      EXPECT_EQ(Ostra::DiscoverVersion(Client(), Tovan(c.local)), Tovan(c.chosen));
   }
   // An internal local version gets the internal twin of the version chosen.
   Serve(kTovanPath, Document("urn:tovan25", "6.0", ""));
   Version* chosen = Ostra::DiscoverVersion(Client(), Tovan("6.5")->GetInternalVersion());
   ASSERT_NE(chosen, nullptr);
   EXPECT_TRUE(chosen->IsInternal());
   EXPECT_EQ(chosen->GetPublicVersion(), Tovan("6.0"));
}

TEST_F(DiscoveryTest, DocumentsThatNameNoUsableVersionGiveNone) {
   KelTest::DefaultLogCapture log;
   // The bodies fail for different reasons: the name, the version, the root element or the syntax.
   // The last one would read as urn:tovan25 with a known version if its entity were expanded, so a
   // null result shows that it is not taken that way.
   const std::string kCases[] = {
       Document("tovan25", "6.0", ""),     // a name without ":"
       Document("urn:tovan25", "7.7", ""), // unknown, no prior version
       Document("urn:other", "6.0", ""),
       "<namespaces><namespace><name>urn:tovan25</name></namespace></namespaces>",
       "<service><namespace><name>urn:tovan25</name><version>6.0</version></namespace></service>",
       "<namespaces><namespace><name>urn:tovan25</name><version>6.0", // truncated
       "<!DOCTYPE n [<!ENTITY a \"urn:tovan25\">]><namespaces><namespace><name>&a;</name>" // entity
       "<version>6.0</version></namespace></namespaces>",
   };
   for (const std::string& body : kCases) {
      SCOPED_TRACE(body);
      Serve(kTovanPath, body);
      EXPECT_EQ(Ostra::DiscoverVersion(Client(), Tovan("6.5")), nullptr);
   }
   // The message gives the namespace without its "urn:" prefix. It is looked for once after the
   // loop, which shows that it was logged for at least one body, not for every one.
   EXPECT_NE(log.Text().find("Remote does not report support for WSDL namespace tovan25"),
             std::string::npos);
   // Only the first namespace element counts.
   Serve(kTovanPath, "<namespaces><namespace><name>urn:tovan25</name><version>7.7</version>"
                     "</namespace><namespace><name>urn:tovan25</name><version>6.0</version>"
                     "<priorVersions><version>5.5</version></priorVersions></namespace>"
                     "</namespaces>");
   // The second element names 6.0, a version that is known, so a result other than null would mean
   // that the search had gone past the first element.
   EXPECT_EQ(Ostra::FetchServiceVersion(Client(), kTovanPath), nullptr);
}

TEST_F(DiscoveryTest, AMissingDocumentIsLoggedAndGivesNone) {
   KelTest::DefaultLogCapture log;
   // Nothing was served, so the handler answers 404. An HTTP error answer gives null and a log
   // line, whereas a failed connection throws a fault.
   EXPECT_EQ(Ostra::DiscoverVersion(Client(), Tovan("6.5")), nullptr);
   EXPECT_NE(log.Text().find("[TovanXml] Error fetching /sdk/tovanServiceVersions.xml: 404 "
                             "(Not Found)"),
             std::string::npos);
}

TEST_F(DiscoveryTest, OtherNamespacesFallBackToTheManagementApiDocument) {
   // The first management-API version has a namespace of its own, so it asks for the other
   // document first.
   Version* local = Ostra::GetVersion("tovan.version.version1");
   // The fallback is taken for a namespace other than tovan25, so the rest of the test means
   // nothing unless this holds.
   ASSERT_EQ(local->GetNamespace(), "tovan2");
   // Serving the second path alone makes the first request end in a 404, and that is what sends
   // discovery on to this document.
   Serve(kTovanPath, Document("urn:tovan2", "2.0", ""));
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(Ostra::DiscoverVersion(Client(), local), local);
   // Comparing the whole list proves the order and also that there was no third request.
   EXPECT_EQ(fetched, (std::vector<std::string>{"/sdk/qorServiceVersions.xml", kTovanPath}));
   EXPECT_NE(log.Text().find("falling back to TOVAN discovery"), std::string::npos);
}

TEST_F(DiscoveryTest, TransportFailuresBecomeAnHttpFault) {
   StartService();
   // The service is started just to get a port and is then stopped, so that the connection attempt
   // finds no listener there.
   const int32_t closedPort = port;
   service->Stop();
   service = nullptr;
   // The agent is made here by hand, because Client() would find service null and start a new
   // server.
   CreateUserAgent(new TCPConnectionSpecImpl("127.0.0.1", closedPort), agent);
   try {
      Ostra::DiscoverVersion(agent.Get(), Tovan("6.5"));
      // Without this line a call that returned normally would skip the checks in the catch block
      // and the test would pass.
      ADD_FAILURE() << "no fault";
   } catch (const Tovan::Fault::HttpFault::Exception& e) {
      auto* fault = static_cast<Tovan::Fault::HttpFault*>(e.GetFault());
      // No HTTP response was ever received, yet the fault carries the 404 status and its text, so
      // callers can't tell the two apart by status code.
      EXPECT_EQ(fault->GetStatusCode(), 404);
      EXPECT_EQ(fault->GetStatusMessage(), "Not Found");
   }
}

TEST_F(DiscoveryTest, ATlsPeerFailingVerificationPassesThroughUnchanged) {
   // The client trusts the test CA while the server below presents the self-signed certificate, so
   // the chain can't be verified.
   Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
   Ref<System::TCPServerSocket> plain;
   System::GetSystemFactory()->CreateTCPServerSocket(plain);
   port = KelTest::FreeLoopbackPort();
   plain->Bind("127.0.0.1", port);
   Ref<System::ServerSocket> socket;
   // The plain socket is bound first and then wrapped for TLS. StartService is bypassed, so the
   // handler has to be attached by hand before the service starts.
   TestTlsContext(KelTest::TestCerts().selfSigned, true)
       ->CreateSSLServerSocket(plain.Get(), socket);
   CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), GetDefaultHttpSvcOptions(), service);
   service->SetRequestHandler(handler.Get());
   service->Start();
   // The document is a good one that would yield 6.5, so the exception below can't be blamed on
   // its contents.
   Serve(kTovanPath, Document("urn:tovan25", "6.5", ""));
   CreateUserAgent(new SSLConnectionSpecImpl(
                       new TCPConnectionSpecImpl("127.0.0.1", port),
                       TestTlsContext(KelTest::TestCerts().server, false).Get(), "127.0.0.1", ""),
                   agent);
   // The exception keeps its own type and is not turned into an HttpFault as a refused connection
   // is, so a caller can tell a certificate problem from an absent server.
   EXPECT_THROW(Ostra::DiscoverVersion(agent.Get(), Tovan("6.5")), Ssl::SSLVerifyException);
}

TEST(ChooseVersion, CompatibilityByName) {
   // This test has no fixture, so it registers the types itself before it looks up versions.
   Ostra::InitTypes();
   // A name that is not registered still counts as compatible with itself.
   EXPECT_TRUE(Ostra::IsVersionCompatible("no.such.version", "no.such.version"));
   // Compatibility has a direction: version10 goes with version11, but the same pair swapped does
   // not, so the order of the arguments matters.
   EXPECT_TRUE(Ostra::IsVersionCompatible("tovan.version.version10", "tovan.version.version11"));
   EXPECT_FALSE(Ostra::IsVersionCompatible("tovan.version.version11", "tovan.version.version10"));
   // With null as the first version the second one comes back unchanged.
   EXPECT_EQ(Ostra::ChooseVersion(nullptr, Tovan("6.5")), Tovan("6.5"));
}

} // namespace
