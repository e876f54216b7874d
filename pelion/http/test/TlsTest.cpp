// The service behind the TLS listener and the client over SSLConnectionSpecImpl: peer
// acceptance by trusted name or by thumbprint, refusals reaching the caller as
// SSLVerifyException, HSTS and Secure cookies only over TLS, the security headers on the
// server's own refusals, curl and openssl as outside clients, and a wait that times out ending
// a handshake.
#include "pelion/http/test/HttpTestSupport.h"

#include "pelion/crypto/KeyStore.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/SSLVerifyException.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <string>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;

class TlsTest : public HttpServiceTest {
protected:
   static void SetUpTestSuite() {
      HttpServiceTest::SetUpTestSuite();
      // Set once for the suite, before any fixture and its client context are built.
      Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
   }
   void SetUp() override {
      HttpServiceTest::SetUp();
      handler->get = [](Request* request, Response* response) {
         // Only name and value are given here; the attributes that the tests expect, Secure among
         // them, are added by the service.
         response->SetCookie("s", "1");
         response->Send(200, request->IsSecure() ? "secure" : "plain");
      };
   }
   // Can be called repeatedly in one test: it stops the running service first, then listens on a
   // newly chosen port. The plain socket is bound before the TLS context wraps it.
   void StartTls(const std::string& certFile) {
      if (service) service->Stop();
      Ref<System::TCPServerSocket> plain;
      System::GetSystemFactory()->CreateTCPServerSocket(plain);
      port = KelTest::FreeLoopbackPort();
      plain->Bind("127.0.0.1", port);
      Ref<System::ServerSocket> socket;
      TestTlsContext(certFile, true)->CreateSSLServerSocket(plain.Get(), socket);
      CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), GetDefaultHttpSvcOptions(), service);
      service->SetRequestHandler(handler.Get());
      service->Start();
   }
   // Makes one request with a fresh agent and waits up to ten seconds, given in microseconds. A
   // refused certificate leaves this method as an exception. After an answer the idle connections
   // are closed, so none is kept into the next case.
   Ref<ClientResponse> Get(const std::string& name, const std::string& thumbprint) {
      Ref<UserAgent> agent;
      CreateUserAgent(new SSLConnectionSpecImpl(new TCPConnectionSpecImpl("127.0.0.1", port),
                                                clientContext.Get(), name, thumbprint),
                      agent);
      Ref<ClientRequest> request;
      CreateClientRequest("GET", "/", request);
      Ref<PendingRequestItem> pending;
      agent->StartRequest(request.Get(), nullptr, pending);
      Ref<ClientResponse> response;
      agent->WaitForResponse(pending.Get(), 10000000, response);
      agent->CloseIdleConnections();
      return response;
   }

   Ref<Ssl::SSLContext> clientContext = TestTlsContext(KelTest::TestCerts().server, false);
};

TEST_F(TlsTest, ClientAcceptsTrustedNameOrThumbprintAndRefusalsReachTheCaller) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   struct Case {
      std::string cert;
      std::string name;
      std::string thumbprint;
      bool accepted;
   };
   // The first three rows present the same certificate, so only the name decides. The self-signed
   // one fails by name but passes by its own thumbprint. In the last row a certificate that passes
   // by name is refused, because the thumbprint belongs to another.
   const Case kCases[] = {
       {certs.server, "127.0.0.1", "", true},
       {certs.server, "server.test", "", true},
       {certs.server, "other.test", "", false},
       {certs.selfSigned, "127.0.0.1", "", false},
       {certs.selfSigned, "", KelTest::ToolThumbprint(certs.selfSigned), true},
       {certs.server, "", KelTest::ToolThumbprint(certs.selfSigned), false},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name + " " + c.thumbprint);
      StartTls(c.cert);
      if (!c.accepted) {
         EXPECT_THROW(Get(c.name, c.thumbprint), Ssl::SSLVerifyException);
         continue;
      }
      Ref<ClientResponse> response = Get(c.name, c.thumbprint);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->GetBodyText(), "secure");
      std::string value;
      EXPECT_TRUE(response->GetHeader("Strict-Transport-Security", value));
      EXPECT_TRUE(response->GetHeader("Set-Cookie", value));
      EXPECT_EQ(value, "s=1; Path=/; HttpOnly; Secure");
   }
}

TEST_F(TlsTest, CurlTrustsTheServiceAndPlainServicesSendNoHsts) {
   StartTls(KelTest::TestCerts().server);
   std::string out;
   // Curl checks the certificate against the given CA and exits with an error if that fails, so
   // status 0 already shows trust. The -i option puts the response head into the output for the
   // checks below.
   ASSERT_EQ(RunCommand("curl -s -i --cacert " + KelTest::TestCerts().caCert +
                            " https://127.0.0.1:" + std::to_string(port) + "/",
                        out),
             0);
   EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
   EXPECT_NE(out.find("Strict-Transport-Security: max-age=31536000\r\n"), std::string::npos);
   EXPECT_NE(out.find("\r\n\r\nsecure"), std::string::npos) << out;
   // StartService does not stop a running service, so the TLS one is ended here first.
   service->Stop();
   service = nullptr;
   StartService();
   // RunCommand appends to its output; without this the HSTS header of the TLS answer would still
   // be found below.
   out.clear();
   ASSERT_EQ(RunCommand("curl -s -i " + Url("/"), out), 0);
   EXPECT_EQ(out.find("Strict-Transport-Security"), std::string::npos) << out;
   EXPECT_NE(out.find("Set-Cookie: s=1; Path=/; HttpOnly\r\n"), std::string::npos) << out;
}

// The answers the server writes itself, before or instead of a handler's, carry the same
// security headers as a handler's, HSTS only over TLS. Plain answers come over a raw socket,
// TLS ones through openssl's client.
TEST_F(TlsTest, TheServersOwnRefusalsCarryTheSecurityHeaders) {
   // Reads the whole body before answering, so the malformed chunk is met before a 200 could go
   // out.
   handler->post = [](Request* request, Response* response) {
      ReadAll(request);
      response->Send(200, "read");
   };
   struct Case {
      std::string request;
      int status;
   };
   // Each request fails at a different point: header size (70 KiB), request line, bytes in a
   // header value, transfer coding, and a chunk size that is not hexadecimal.
   const Case kCases[] = {
       {"GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
       {"NOT A REQUEST\r\n\r\n", 400},
       {"GET / HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n", 400},
       {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
       {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
   };
   const std::string kSecurityHeaders[] = {
       "X-Frame-Options: DENY\r\n",
       "X-Content-Type-Options: nosniff\r\n",
       "Cache-Control: no-store\r\n",
       "Referrer-Policy: no-referrer\r\n",
   };
   const std::string hsts = "Strict-Transport-Security: max-age=31536000\r\n";
   KelTest::ScratchDirectory scratch;
   // Plain must come first: StartTls stops the service before it, StartService does not.
   for (bool tls : {false, true}) {
      if (tls) {
         StartTls(KelTest::TestCerts().server);
      } else {
         StartService();
      }
      for (const Case& c : kCases) {
         SCOPED_TRACE(std::string(tls ? "TLS " : "plain ") + c.request.substr(0, 40));
         std::string answer;
         if (tls) {
            // openssl's client waits for the server's close after its input ends.
            const std::string input = scratch.Write("request", c.request);
            // The request comes from a file because it holds bytes and line ends that are awkward
            // to quote in a shell. If the server never closed, timeout would end the command with
            // a nonzero status, so the expected 0 also checks the close.
            ASSERT_EQ(RunCommand("timeout 20 openssl s_client -quiet -connect 127.0.0.1:" +
                                     std::to_string(port) + " -CAfile " +
                                     KelTest::TestCerts().caCert + " < " + input + " 2>/dev/null",
                                 answer),
                      0);
         } else {
            RawClient client(port);
            client.Send(c.request);
            // The parsed response only shows that the answer is complete; the checks below use its
            // raw bytes, as they do for openssl's output.
            ASSERT_TRUE(client.ReadResponse(&answer));
            EXPECT_TRUE(client.PeerClosed());
         }
         // Keeps the line end of the last header, so each header can be matched with its own.
         // Without a blank line the sum wraps round to 1, and the status check fails on a single
         // character.
         const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
         EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << head;
         for (const std::string& header : kSecurityHeaders) {
            EXPECT_NE(head.find(header), std::string::npos) << header << head;
         }
         // Checks both directions: the header must be there over TLS and absent without it.
         EXPECT_EQ(head.find(hsts) != std::string::npos, tls) << head;
         EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
      }
   }
}

TEST_F(TlsTest, ATimedOutWaitEndsAHandshakeTheServerNeverAnswers) {
   // Accepts the connection but never writes, so the client's handshake cannot proceed.
   ScriptedServer silent;
   Ref<UserAgent> agent;
   CreateUserAgent(new SSLConnectionSpecImpl(new TCPConnectionSpecImpl("127.0.0.1", silent.port),
                                             clientContext.Get(), "127.0.0.1", ""),
                   agent);
   Ref<ClientRequest> request;
   CreateClientRequest("GET", "/", request);
   Ref<PendingRequestItem> pending;
   agent->StartRequest(request.Get(), nullptr, pending);
   // Accepting before the wait makes sure that the TCP connection stands, so the time-out falls in
   // the handshake and not in the connect.
   int connection = silent.Accept();
   ASSERT_GE(connection, 0);
   Ref<ClientResponse> response;
   // The limit is 50 milliseconds, in microseconds.
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), 50000, response), TimeoutException);
   // The client's hello and whatever it sends on closing, then its end of the connection.
   char buffer[4096];
   ssize_t got;
   // Discards what the client sent until its end of stream gives 0. Accept put a ten-second limit
   // on receives, so a connection still held open ends the loop with -1 and fails the check
   // instead of hanging the test.
   while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) {
   }
   EXPECT_EQ(got, 0) << "the handshake still holds the connection";
   close(connection);
}

} // namespace
