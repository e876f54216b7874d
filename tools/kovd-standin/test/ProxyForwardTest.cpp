// The reverse proxy's "/kel" forward: a request over HTTPS reaches the endpoint a local
// service registered, as it came, and its answer comes back; curl is the outside client.
#include "gen/tovan/InternalServiceInstanceContent.h"
#include "gen/tovan/ProxyService.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ServiceInstance.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "gen/tovan/SessionManager.h"
#include "gen/tovan/UserSession.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/ssl/test/TestTlsContext.h"
#include "testsupport/KovdStandin.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Pelion::Ref;

// Answers one plain HTTP request with a fixed answer and keeps what it received.
class OneAnswerServer {
public:
   // The port in `address` stays zero, so the kernel picks a free loopback port and getsockname
   // reads it back into `port`. The socket listens before the thread starts, so a client that
   // connects right after construction waits in the backlog instead of being refused.
   explicit OneAnswerServer(std::string answer) : answer(std::move(answer)) {
      listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(listener, 1);
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
      thread = std::thread([this] { Serve(); });
   }
   // When no client came, Serve still blocks in accept; on Linux the shutdown makes that accept
   // fail and the thread ends. The descriptor is closed after the join, so its number cannot be
   // reused while Serve may still use it.
   ~OneAnswerServer() {
      shutdown(listener, SHUT_RDWR);
      thread.join();
      close(listener);
   }
   // Once the request was answered.
   std::string Received() {
      // Waits for Serve to end, which also makes its writes to `received` visible here without a
      // lock. The empty thread put in its place keeps `thread` joinable: a second join on an ended
      // one would throw, in the destructor or in a repeated call.
      thread.join();
      thread = std::thread([] {});
      return received;
   }
   int port = 0;

private:
   void Serve() {
      const int peer = accept(listener, nullptr, nullptr);
      if (peer < 0) {
         return;
      }
      char buffer[4096];
      // The size of the whole request is unknown until its header is in, so `wanted` starts at the
      // largest value and the loop reads on. A request without "Content-Length: " in this spelling
      // is read until the client closes.
      size_t wanted = std::string::npos;
      while (received.size() < wanted) {
         const ssize_t got = read(peer, buffer, sizeof buffer);
         if (got <= 0) {
            break;
         }
         received.append(buffer, static_cast<size_t>(got));
         // Searches from the start after each read, since a header may be split between two reads.
         const size_t end = received.find("\r\n\r\n");
         const size_t field = received.find("Content-Length: ");
         if (end != std::string::npos && field != std::string::npos) {
            // The header ends 4 bytes after `end`, and the number starts 16 characters into the
            // field. For the body "<call/>" the field says 7, so `wanted` is end + 4 + 7; stoul
            // stops at the line's "\r".
            wanted = end + 4 + std::stoul(received.substr(field + 16));
         }
      }
      (void)!write(peer, answer.data(), answer.size());
      close(peer);
   }

   const std::string answer;
   int listener = -1;
   std::string received;
   std::thread thread;
};

class ProxyForwardTest : public Pelion::System::Testing::StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      Ostra::InitTypes();
      Pelion::Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
      // The one user described here is the one AddKelEndpoint logs in as, so name and password
      // must agree in both places.
      standin = std::make_unique<KelTest::KovdStandin>(
          KOVD_STANDIN_PATH,
          R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}]})");
      Pelion::Http::CreateUserAgent(
          new Pelion::Http::SSLConnectionSpecImpl(
              new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", standin->Port()),
              Pelion::Ssl::Testing::TestTlsContext(KelTest::TestCerts().localhost, false).Get(),
              "localhost", ""),
          client);
      Ostra::SoapStubAdapterDurations durations;
      // Twenty seconds, as long as Post gives curl.
      durations.blockingTimeoutUs = 20000000;
      durations.pingIntervalUs = -1;
      Ostra::CreateSoapStubAdapter(client.Get(), "/sdk/tovanService",
                                   Ostra::FindVersion("tovan25", "6.5"), nullptr, nullptr,
                                   durations, stubAdapter);
   }
   // Closes from the client side inwards: first the adapter, then the connections it used, then
   // the process that serves them.
   void TearDown() override {
      stubAdapter->Close(nullptr);
      client->CloseIdleConnections();
      standin.reset();
      StreamTest::TearDown();
   }

   // The generated type of T makes the stub, which is then cast back to T. Its calls go through
   // `stubAdapter`, so a stub is of use only between SetUp and TearDown.
   template <typename T> Ref<T> Stub(Ostra::MoRef* reference) {
      Ref<Ostra::ManagedObject> stub;
      Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>())
          ->CreateStub(reference, stubAdapter.Get(), nullptr, stub);
      return Ref<T>(Ostra::CheckedCast<T>(stub.Get()));
   }
   // The endpoint a local service registers for "/kel" on `port`.
   void AddKelEndpoint(int32_t port) {
      // The order matters: the service content names the session manager, the login comes before
      // the internal content, and that content names the proxy service. All these stubs share one
      // adapter, so AddEndpoint follows the login on it.
      Ref<Tovan::ServiceInstance> instance = Stub<Tovan::ServiceInstance>(
          Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                   Ostra::GetType<Tovan::ServiceInstance>()),
                               "ServiceInstance")
              .Get());
      Ref<Tovan::ServiceInstanceContent> content;
      instance->RetrieveServiceContent(content);
      Ref<Tovan::UserSession> session;
      Stub<Tovan::SessionManager>(content->GetSessionManager())
          ->Login("root", "secret", Pelion::Optional<std::string>(), session);
      Ref<Tovan::InternalServiceInstanceContent> internal;
      instance->RetrieveInternalContent(internal);
      Ref<Tovan::ProxyService::LocalServiceSpec> spec(new Tovan::ProxyService::LocalServiceSpec());
      spec->SetServerNamespace("/kel");
      spec->SetAccessMode("httpAndHttps");
      spec->SetPort(port);
      Stub<Tovan::ProxyService>(internal->GetProxyService())->AddEndpoint(spec.Get());
   }

   // `status` is 0 when curl could not be run or got no HTTP answer.
   struct CurlReply {
      int status = 0;
      std::string headers;
      std::string body;
   };
   // POSTs `body` to "/kel/sdk?x=1" with a cookie and a SOAP action, as a management server.
   CurlReply Post(const std::string& body) {
      // Header and body go to files, so standard output holds just the status code. The URL says
      // "localhost", the name the TLS client in SetUp uses too. The shell sees `body` inside
      // single quotes, so it must hold none itself.
      const std::string command =
          "curl -s --max-time 20 --cacert " + KelTest::TestCerts().caCert + " -D " +
          (scratch / "headers") + " -o " + (scratch / "body") +
          " -w '%{http_code}' -b 'session=abc' -H 'SOAPAction: \"urn:csi/1.0\"' "
          "-H 'Content-Type: text/xml' --data-binary '" +
          body + "' https://localhost:" + std::to_string(standin->Port()) + "/kel/sdk?x=1";
      std::string out;
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[64];
      while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
         out += buffer;
      }
      // pclose waits for curl to end, so both files are complete when they are read below.
      if (pipe != nullptr) {
         pclose(pipe);
      }
      CurlReply reply;
      reply.status = std::atoi(out.c_str());
      reply.headers = KelTest::ReadFile(scratch / "headers");
      reply.body = KelTest::ReadFile(scratch / "body");
      return reply;
   }

   KelTest::ScratchDirectory scratch;
   std::unique_ptr<KelTest::KovdStandin> standin;
   Ref<Pelion::Http::UserAgent> client;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
};

// Status 500 is chosen because the proxy's own errors in the other test are 404 and 502: a 500
// with this body and cookie can only be the endpoint's answer.
TEST_F(ProxyForwardTest, CarriesTheRequestToTheEndpointAndItsAnswerBack) {
   const std::string answer = "<fault/>";
   OneAnswerServer agent("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n"
                         "Set-Cookie: session=def; Path=/\r\nContent-Length: " +
                         std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
   // Comes after the server is made, since its port is known only then.
   AddKelEndpoint(agent.port);
   CurlReply reply = Post("<call/>");
   EXPECT_EQ(reply.status, 500);
   EXPECT_EQ(reply.body, answer);
   EXPECT_NE(reply.headers.find("Set-Cookie: session=def; Path=/"), std::string::npos)
       << reply.headers;
   const std::string received = agent.Received();
   // rfind from position 0 tries that position alone, so this holds only if the request starts
   // with the line, path and query unchanged.
   EXPECT_EQ(received.rfind("POST /kel/sdk?x=1 HTTP/1.1\r\n", 0), 0u) << received;
   // The last piece ties the body to the blank line before it, so nothing may be put between
   // header and body.
   for (const char* line : {"Cookie: session=abc\r\n", "SOAPAction: \"urn:csi/1.0\"\r\n",
                            "Content-Type: text/xml\r\n", "\r\n\r\n<call/>"}) {
      EXPECT_NE(received.find(line), std::string::npos) << line << " in\n" << received;
   }
}

// The first request finds no "/kel" registered. For the second the endpoint is registered, but
// this test starts no server on its port, so the status moves from 404 to 502.
TEST_F(ProxyForwardTest, Answers404WithoutAnEndpointAnd502WhenItDoesNotAnswer) {
   EXPECT_EQ(Post("<call/>").status, 404);
   AddKelEndpoint(KelTest::FreeLoopbackPort());
   EXPECT_EQ(Post("<call/>").status, 502);
}

} // namespace
