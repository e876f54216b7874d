// The SOAP service over real loopback HTTP: reply bytes, faults, the reset refusal after a
// partial write, the "/service" document, the session cookie, and the document root.
#include "pelion/http/test/HttpTestSupport.h"

#include "pelion/core/Exception.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/soap/InvalidResponseException.h"
#include "pelion/soap/SoapSvc.h"
#include "pelion/ssl/SSLContext.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <fstream>
#include <mutex>
#include <regex>
#include <string>

#include <unistd.h>

namespace {
using namespace Pelion;
using namespace Pelion::Http::Testing;
using namespace Pelion::Soap;

// Drives the SOAP service with raw HTTP text and, in one test, with the user agent over TLS.
// TestHandler reads each POST body to its end and lets the body's text choose the reply: a fault,
// a fault with detail, a reply flushed halfway, or an echo. The fixture owns the session pool, the
// handler and the service, and each test starts the service itself. The handler records session
// keys and other findings under its mutex, and the tests lock it before reading them. The expected
// envelope parts are spelled out here rather than taken from the implementation.
const std::string kBodyStart = "<soapenv:Body>\n";
const std::string kTail = "\n</soapenv:Body>\n</soapenv:Envelope>";

// Reads the body in small asynchronous parts, then answers by what it says.
class TestHandler : public SoapRequestHandler, public ObjectImpl {
public:
   void HandleRequest(SoapRequest* request, Reply* reply, Session* session) override {
      {
         std::lock_guard<std::mutex> hold(mutex);
         sessionKeys.push_back(session->GetKey());
         request->GetSoapAction(soapAction);
      }
      // HandleRequest returns before the body is read. The completion's shared pointer keeps the
      // part alive, and with it the buffer and the references to request, reply and handler.
      auto part = std::make_shared<Part>();
      part->request = request;
      part->reply = reply;
      part->handler = this;
      ReadNext(part);
   }

   // Guards the three fields below, which are written on the service's threads and read by the
   // test.
   std::mutex mutex;
   std::vector<std::string> sessionKeys;
   // Holds the value of the latest POST that had the header.
   std::string soapAction;
   std::string resetError;

private:
   struct Part {
      Ref<SoapRequest> request;
      Ref<Reply> reply;
      Ref<TestHandler> handler;
      std::string body;
      // Small on purpose for the loop: the 16 bytes of "hello, SOAP body" need at least three
      // reads, such as 7, 7 and 2.
      char buffer[7];
   };

   // Each completion appends its bytes and asks for the next part. A count of 0 or an error ends
   // the chain, and Answer then works with what has arrived.
   static void ReadNext(const std::shared_ptr<Part>& part) {
      part->request->AsyncRead(part->buffer, sizeof part->buffer,
                               [part](Exception* error, int32_t count) {
                                  if (error == nullptr && count > 0) {
                                     part->body.append(part->buffer, static_cast<size_t>(count));
                                     ReadNext(part);
                                     return;
                                  }
                                  part->handler->Answer(*part);
                               });
   }

   void Answer(Part& part) {
      Reply* reply = part.reply.Get();
      if (part.body == "fault") {
         // These bytes must not show up in the reply: nothing was flushed yet, so SendFault can
         // still discard them.
         reply->Write("ignored", 7);
         reply->SendFault("ClientFaultCode", "a < b & \"c\"", "");
      } else if (part.body == "detail") {
         reply->SendFault("ServerFaultCode", "f", "d<e>");
      } else if (part.body == "partial") {
         reply->Write("<partial/>", 10);
         // The flush sends the head and "<partial/>", which commits the response and makes the
         // reset below fail.
         reply->Flush();
         try {
            reply->PrepareFaultWithoutKeepAlive();
         } catch (const IOException& e) {
            std::lock_guard<std::mutex> hold(mutex);
            resetError = e.what();
         }
         // The refused reset left `headWritten` true, so only the closing tags are added and the
         // client gets one whole envelope.
         reply->FinishResult();
      } else {
         // The body is echoed without escaping, so a test that expects well-formed XML must not
         // post markup. An empty body gives "<echo></echo>".
         std::string text = "<echo>" + part.body + "</echo>";
         reply->Write(text.data(), static_cast<int32_t>(text.size()));
         reply->FinishResult();
      }
   }
};

// Starts the service on a loopback port for each test that asks for it. The pool is passed in, so
// sessions come from the fixture and not from the application's pool.
class SoapSvcTest : public HttpServiceTest {
protected:
   // With a context, behind the TLS listener.
   void StartSoap(const std::string* documentRoot = nullptr, Ssl::SSLContext* tls = nullptr) {
      Ref<System::TCPServerSocket> plain;
      System::GetSystemFactory()->CreateTCPServerSocket(plain);
      port = KelTest::FreeLoopbackPort();
      plain->Bind("127.0.0.1", port);
      // Without TLS the HTTP service listens on the plain socket itself; with a context, `socket`
      // is replaced by one made on top of it.
      Ref<System::ServerSocket> socket = plain;
      if (tls != nullptr) {
         tls->CreateSSLServerSocket(plain.Get(), socket);
      }
      Ref<Http::HttpSvc> http;
      Http::CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(),
                          Http::GetDefaultHttpSvcOptions(), http);
      // For a bad document root this throws before `soap` is assigned, so TearDown has nothing to
      // stop.
      CreateSoapSvcOnHttp(Service::GetDefaultLogger(), http.Get(), documentRoot, pool.Get(), soap);
      // Has to come before Start, which throws without a handler.
      soap->SetRequestHandler(handler.Get());
      soap->Start();
   }
   void TearDown() override {
      // `soap` is null when a test never got as far as creating the service. It is stopped before
      // the base class cleans up.
      if (soap) soap->Stop();
      soap = nullptr;
      HttpServiceTest::TearDown();
   }
   // The length is taken from the body, so the server knows where the request ends and the
   // connection can carry the next one. The quotes around the SOAPAction value are part of the
   // header.
   static std::string Post(const std::string& body, const std::string& cookie = "") {
      return "POST /sdk HTTP/1.1\r\nHost: h\r\nSOAPAction: \"urn:csi/1.0\"\r\n" +
             (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
   }

   Ref<SessionPoolImpl> pool{new SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   Ref<TestHandler> handler{new TestHandler()};
   Ref<SoapSvc> soap;
};

TEST_F(SoapSvcTest, ResultReplyBytesAndTheSessionCookie) {
   StartSoap();
   // The five lines of the head have 39, 76, 59, 46 and 56 bytes, newlines included.
   EXPECT_EQ(GetEnvelopeHead().size(), 276u);
   RawClient client(port);
   client.Send(Post("hello, SOAP body"));
   auto first = client.ReadResponse();
   ASSERT_TRUE(first);
   EXPECT_EQ(first->result_int(), 200);
   EXPECT_EQ((*first)["Content-Type"], "text/xml; charset=utf-8");
   EXPECT_EQ(first->body(),
             GetEnvelopeHead() + kBodyStart + "<echo>hello, SOAP body</echo>" + kTail);
   std::smatch cookie;
   const std::string setCookie((*first)["Set-Cookie"]);
   // A key is 36 characters long: 32 hexadecimal digits and four hyphens.
   ASSERT_TRUE(std::regex_match(
       setCookie, cookie, std::regex("zembla_soap_session=([-0-9a-f]{36}); Path=/; HttpOnly")))
       << setCookie;
   // Sends the key back with an empty body, so the handler's first read already reports the end.
   client.Send(Post("", "zembla_soap_session=" + cookie[1].str()));
   auto second = client.ReadResponse();
   ASSERT_TRUE(second);
   EXPECT_EQ(second->body(), GetEnvelopeHead() + kBodyStart + "<echo></echo>" + kTail);
   // The known session was found again, so no new cookie is handed out.
   EXPECT_EQ(second->count("Set-Cookie"), 0u);
   std::lock_guard<std::mutex> hold(handler->mutex);
   ASSERT_EQ(handler->sessionKeys.size(), 2u);
   EXPECT_EQ(handler->sessionKeys[0], cookie[1].str());
   EXPECT_EQ(handler->sessionKeys[1], cookie[1].str());
   // The value arrives with its quotes, as it was sent.
   EXPECT_EQ(handler->soapAction, "\"urn:csi/1.0\"");
}

// The three requests share one connection, so the test also shows that neither a fault nor a
// refused reset leaves it unusable for the next request.
TEST_F(SoapSvcTest, FaultRepliesAndTheResetRefusalAfterAPartialWrite) {
   StartSoap();
   RawClient client(port);
   client.Send(Post("fault"));
   auto fault = client.ReadResponse();
   ASSERT_TRUE(fault);
   EXPECT_EQ(fault->result_int(), 500);
   EXPECT_EQ((*fault)["Content-Type"], "text/xml; charset=utf-8");
   // The "ignored" that the handler wrote first is gone, and there is one head only. An empty
   // detail leaves out the detail element.
   EXPECT_EQ(fault->body(), GetEnvelopeHead() + kBodyStart +
                                "<soapenv:Fault><faultcode>ClientFaultCode</faultcode>"
                                "<faultstring>a &lt; b &amp; &quot;c&quot;</faultstring>"
                                "</soapenv:Fault>" +
                                kTail);
   client.Send(Post("detail"));
   auto detail = client.ReadResponse();
   ASSERT_TRUE(detail);
   EXPECT_EQ(detail->body(), GetEnvelopeHead() + kBodyStart +
                                 "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                                 "<faultstring>f</faultstring><detail>d&lt;e&gt;</detail>"
                                 "</soapenv:Fault>" +
                                 kTail);
   client.Send(Post("partial"));
   auto partial = client.ReadResponse();
   ASSERT_TRUE(partial);
   // The refused reset throws before it sets status 500, so the reply still ends with 200.
   EXPECT_EQ(partial->result_int(), 200);
   EXPECT_EQ(partial->body(), GetEnvelopeHead() + kBodyStart + "<partial/>" + kTail);
   std::lock_guard<std::mutex> hold(handler->mutex);
   // IOException puts "IO error: " in front of the text that PrepareFault gives it.
   EXPECT_EQ(handler->resetError, "IO error: Data already transmitted; cannot reset.");
}

TEST_F(SoapSvcTest, ServiceDocumentOnEveryPathEndingInService) {
   StartSoap();
   RawClient client(port);
   // The id is read after the start, as it is empty before.
   const std::string want = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<service><instanceId>" +
                            soap->GetInstanceId() + "</instanceId></service>";
   EXPECT_EQ(soap->GetInstanceId().size(), 36u);
   for (const char* path : {"/service", "/sdk/tovanService/service"}) {
      SCOPED_TRACE(path);
      client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
      auto response = client.ReadResponse();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), 200);
      EXPECT_EQ(response->body(), want);
   }
   // Ends in "/services", so it is no service document, and without a document root the answer is
   // 404.
   client.Send("GET /services HTTP/1.1\r\nHost: h\r\n\r\n");
   auto other = client.ReadResponse();
   ASSERT_TRUE(other);
   EXPECT_EQ(other->result_int(), 404);
}

TEST_F(SoapSvcTest, DocumentRootServesOnlyFilesInsideIt) {
   KelTest::ScratchDirectory scratch;
   const std::string root = scratch.Path() + "/www";
   ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
   std::ofstream(root + "/tovan.wsdl") << "<definitions/>";
   std::ofstream(scratch.Path() + "/secret") << "outside";
   // The link lies inside the root but leads to a file outside it, so only the resolved path gives
   // it away.
   ASSERT_EQ(symlink((scratch.Path() + "/secret").c_str(), (root + "/link").c_str()), 0);
   ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
   const std::string missing = scratch.Path() + "/missing";
   // The failed start leaves `soap` null, and the next call begins anew with another socket.
   EXPECT_THROW(StartSoap(&missing), NotFoundException);
   StartSoap(&root);
   struct Case {
      const char* path;
      int status;
      const char* body;
   };
   // "/sub/../tovan.wsdl" would end inside the root, yet a ".." part is refused before anything is
   // resolved. The "%2e%2e" paths show that decoding comes before that check. "/link" fails on its
   // resolved path, "/sub" because it is a directory, and "%00" already in decoding.
   const Case kCases[] = {
       {"/tovan.wsdl", 200, "<definitions/>"},
       {"/sub/../tovan.wsdl", 404, ""},
       {"/../secret", 404, ""},
       {"/%2e%2e/secret", 404, ""},
       {"/sub/%2E%2E/%2e%2e/secret", 404, ""},
       {"/link", 404, ""},
       {"/sub", 404, ""},
       {"/tovan.wsdl%00", 404, ""},
       {"/nothing", 404, ""},
   };
   RawClient client(port);
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.path);
      client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
      auto response = client.ReadResponse();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), c.status);
      // The expected body and the content type are compared for served files only.
      if (c.status == 200) {
         EXPECT_EQ(response->body(), c.body);
         EXPECT_EQ((*response)["Content-Type"], "text/xml");
      }
   }
}

// Both ends use the same test certificate; `service` tells which side the context is for.
Ref<Ssl::SSLContext> ContextOf(bool service) {
   return TestTlsContext(KelTest::TestCerts().server, service);
}

TEST_F(SoapSvcTest, ServesOverTlsToTheClientOfTheStubAdapter) {
   Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
   // The temporary reference lives until the whole call has ended, so the raw pointer stays valid
   // inside StartSoap.
   StartSoap(nullptr, ContextOf(true).Get());
   Ref<Http::UserAgent> agent;
   Http::CreateUserAgent(
       new Http::SSLConnectionSpecImpl(new Http::TCPConnectionSpecImpl("127.0.0.1", port),
                                       ContextOf(false).Get(), "server.test", ""),
       agent);
   // Sends one request and waits for its response. A GET passes an empty body, so zero bytes are
   // written.
   auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
      Ref<Http::ClientRequest> request;
      Http::CreateClientRequest(method, path, request);
      request->SetHeader("Content-Type", "text/xml; charset=utf-8");
      request->GetBodyWriter()->Write(body.data(), static_cast<int32_t>(body.size()));
      Ref<Http::PendingRequestItem> pending;
      agent->StartRequest(request.Get(), nullptr, pending);
      Ref<Http::ClientResponse> response;
      agent->WaitForResponse(pending.Get(), 10000000, response);
      return response;
   };
   Ref<Http::ClientResponse> document = call("GET", "/sdk/service", "");
   EXPECT_EQ(document->GetStatusCode(), 200);
   EXPECT_NE(document->GetBodyText().find("<instanceId>" + soap->GetInstanceId() + "</instanceId>"),
             std::string::npos);
   Ref<Http::ClientResponse> first = call("POST", "/sdk", "over tls");
   EXPECT_EQ(first->GetBodyText(),
             GetEnvelopeHead() + kBodyStart + "<echo>over tls</echo>" + kTail);
   std::string cookie;
   // The agent stored the cookie from the first POST by itself.
   ASSERT_TRUE(agent->GetCookieStore()->GetCookie("zembla_soap_session", cookie));
   // No cookie is added by hand: the equal keys below show that the agent sent the stored one.
   call("POST", "/sdk", "again");
   std::lock_guard<std::mutex> hold(handler->mutex);
   ASSERT_EQ(handler->sessionKeys.size(), 2u);
   EXPECT_EQ(handler->sessionKeys[0], cookie);
   EXPECT_EQ(handler->sessionKeys[1], cookie);
   agent->CloseIdleConnections();
}

// Needs no running service, so it does not use the fixture.
TEST(InvalidResponseException, TextsOfTheClientSide) {
   EXPECT_STREQ(InvalidResponseException::MissingBody().what(), "Missing Body");
   EXPECT_STREQ(InvalidResponseException::MissingFault().what(), "Missing Fault");
   EXPECT_STREQ(InvalidResponseException::InvalidCode(404, "Not Found").what(),
                "Invalid response code: 404 Not Found");
   EXPECT_STREQ(InvalidResponseException::AtLine(3, "not well-formed").what(),
                "at line number 3, not well-formed");
}

} // namespace
