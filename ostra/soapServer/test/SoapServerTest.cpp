// The SOAP adapter over real loopback HTTP, called with curl: calls, task forms, property
// reads, faults, version routing and the body size limits.
#include "TestGreeter.h"

#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/core/Config.h"
#include "pelion/http/test/HttpTestSupport.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/soap/Reply.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace SoapServerTest;
using Pelion::Http::Testing::RunCommand;

const std::string kBodyStart = "<soapenv:Body>\n";
const std::string kTail = "\n</soapenv:Body>\n</soapenv:Envelope>";

std::string Envelope(const std::string& body, const std::string& header = "") {
   return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
          (header.empty() ? "" : "<soapenv:Header>" + header + "</soapenv:Header>") +
          "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

std::string Greet(const std::string& who, const std::string& ns = "urn:sst") {
   return "<Greet xmlns=\"" + ns + "\"><_this type=\"Greeter\">g-1</_this><who>" + who +
          "</who></Greet>";
}

struct Answer {
   int status = 0;
   std::string body;
};

class SoapServerTest : public Pelion::System::Testing::SocketTest {
protected:
   void SetUp() override {
      SocketTest::SetUp();
      Ostra::InitTypes();
      Pelion::Service::CreateScratchConfig(config);
   }

   void StartAdapter() {
      Ref<Pelion::System::TCPServerSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(socket);
      port = KelTest::FreeLoopbackPort();
      socket->Bind("127.0.0.1", port);
      Ostra::CreateSoapAdapter(Pelion::Service::GetDefaultLogger(), server.Get(), socket.Get(),
                               nullptr, config.Get(), sessions.Get(), adapter);
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      adapter->AddVersion(Ostra::GetVersion("soapservertest.version.v1"), 1, logger);
      adapter->AddVersion(Ostra::GetVersion("soapservertest.version.v2"), 2, logger);
      adapter->AddVersion(Ostra::GetVersion("soapservertest.version.v3"), 0, logger);
      adapter->Start();
   }

   void TearDown() override {
      if (adapter) adapter->Stop();
      adapter = nullptr;
      SocketTest::TearDown();
   }

   // A POST of `body` with the SOAPAction (none when null) and further header lines.
   Answer Post(const std::string& body, const char* soapAction = nullptr,
               const std::string& headers = "") {
      const std::string request = scratch.Write("request.xml", body);
      std::string command = "curl -s --max-time 20 -o " + (scratch / "reply.xml") +
                            " -w '%{http_code}' -b " + (scratch / "jar") + " -c " +
                            (scratch / "jar") + " -H 'Content-Type: text/xml' " + headers;
      if (soapAction != nullptr) {
         command += " -H 'SOAPAction: " + std::string(soapAction) + "'";
      }
      command +=
          " --data-binary @" + request + " http://127.0.0.1:" + std::to_string(port) + "/sdk";
      std::string out;
      EXPECT_EQ(RunCommand(command, out), 0) << command;
      Answer answer;
      answer.status = std::atoi(out.c_str());
      answer.body = KelTest::ReadFile(scratch / "reply.xml");
      return answer;
   }

   static std::string Reply(const std::string& body) {
      return Pelion::Soap::GetEnvelopeHead() + kBodyStart + body + kTail;
   }

   KelTest::ScratchDirectory scratch;
   Ref<Pelion::Service::Config> config;
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   Ref<TestAdapterServer> server{new TestAdapterServer()};
   Ref<Ostra::SoapAdapter> adapter;
   int32_t port = 0;
};

TEST_F(SoapServerTest, PlainCallsTaskFormsAndPropertyReads) {
   StartAdapter();
   Answer plain = Post(Envelope(Greet("ann")), "\"urn:sst/1.0\"");
   EXPECT_EQ(plain.status, 200);
   EXPECT_EQ(plain.body, Reply("<GreetResponse xmlns=\"urn:sst\"><returnval><text>hello, ann"
                               "</text><mood>calm</mood></returnval></GreetResponse>"));
   EXPECT_EQ(server->Path(), "dispatch");
   const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<soapenv:Envelope "
                            "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
                            " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
                            " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
                            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
   EXPECT_EQ(head.size(), 276u);
   EXPECT_EQ(plain.body.substr(0, head.size()), head);

   // Answered from another work item after Dispatch returned.
   Answer later = Post(Envelope(Greet("later")), "\"urn:sst/1.0\"");
   EXPECT_EQ(later.status, 200);
   EXPECT_NE(later.body.find("<text>hello, later</text>"), std::string::npos) << later.body;

   const std::string start = "<_this type=\"Greeter\">g-1</_this><label>l</label>";
   Answer asTask = Post(Envelope("<Start_Task xmlns=\"urn:sst\">" + start + "</Start_Task>"),
                        "\"urn:sst/1.0\"");
   EXPECT_EQ(asTask.status, 200);
   EXPECT_EQ(asTask.body, Reply("<Start_TaskResponse xmlns=\"urn:sst\"><returnval type=\"Task\">"
                                "task-1</returnval></Start_TaskResponse>"));
   EXPECT_EQ(server->Path(), "dispatch");

   Answer byName =
       Post(Envelope("<Start xmlns=\"urn:sst\">" + start + "</Start>"), "\"urn:sst/1.0\"");
   EXPECT_EQ(byName.status, 200);
   EXPECT_EQ(byName.body, Reply("<StartResponse xmlns=\"urn:sst\"><returnval>started l"
                                "</returnval></StartResponse>"));
   EXPECT_EQ(server->Path(), "plain task");

   Answer property = Post(Envelope("<Fetch xmlns=\"urn:sst\"><_this type=\"Greeter\">g-1</_this>"
                                   "<prop>name</prop></Fetch>"),
                          "\"urn:sst/1.0\"");
   EXPECT_EQ(property.status, 200);
   EXPECT_EQ(property.body.find(Pelion::Soap::GetEnvelopeHead() + kBodyStart +
                                "<FetchResponse xmlns=\"urn:sst\"><returnval"),
             0u)
       << property.body;
   EXPECT_NE(property.body.find(">front door</returnval></FetchResponse>" + kTail),
             std::string::npos)
       << property.body;
}

TEST_F(SoapServerTest, FaultsReachTheCallerInTheirDeclaredForm) {
   StartAdapter();
   struct Case {
      const char* who;
      const char* faultString;
      const char* detail;
   };
   const Case cases[] = {
       {"refuse", "not you", "<RefusedFault "},
       {"unlisted", "soapservertest.fault.Unlisted", ">Invalid fault</"},
       {"internal", "greeter broke", ">Internal error</"},
       // The writer fails inside the result; the reply is a fault, not a truncated success.
       {"badmood", "", ">soapservertest.Mood</"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.who);
      Answer answer = Post(Envelope(Greet(c.who)), "\"urn:sst/1.0\"");
      EXPECT_EQ(answer.status, 500);
      const std::string head = Pelion::Soap::GetEnvelopeHead() + kBodyStart +
                               "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                               "<faultstring>" +
                               c.faultString + "</faultstring><detail>";
      EXPECT_EQ(answer.body.find(head), 0u) << answer.body;
      EXPECT_NE(answer.body.find(c.detail), std::string::npos) << answer.body;
      EXPECT_EQ(answer.body.find("hello"), std::string::npos) << answer.body;
      EXPECT_NE(answer.body.find("</detail></soapenv:Fault>" + kTail), std::string::npos);
   }
}

TEST_F(SoapServerTest, VersionsComeFromHeaderSoapActionOrBodyNamespace) {
   StartAdapter();
   const std::string header20 = "<versionURI xmlns=\"urn:sst\">urn:sst/2.0</versionURI>";
   const std::string header99 = "<versionURI xmlns=\"urn:sst\">urn:sst/9.9</versionURI>";
   struct Case {
      const char* name;
      std::string envelope;
      const char* soapAction;
      std::string headers;
      // The version served, or the fault code and the start of the fault string.
      const char* version;
      const char* faultCode = nullptr;
      const char* faultString = nullptr;
   };
   const std::string perl = "-A 'libwww-perl/6.0'";
   const Case cases[] = {
       {"SOAPAction", Envelope(Greet("a")), "\"urn:sst/2.0\"", "", "soapservertest.version.v2"},
       {"header over SOAPAction", Envelope(Greet("a"), header20), "\"urn:sst/1.0\"", "",
        "soapservertest.version.v2"},
       {"body namespace", Envelope(Greet("a")), nullptr, "", "soapservertest.version.v1"},
       {"unknown SOAPAction, default handler", Envelope(Greet("a")), "\"urn:sst/9.9\"", "",
        "soapservertest.version.v2"},
       {"uber from libwww-perl", Envelope(Greet("a")), "\"urn:tovan25/uber\"", perl,
        "soapservertest.version.v1"},
       {"uber from another client", Envelope(Greet("a")), "\"urn:tovan25/uber\"", "",
        "soapservertest.version.v2"},
       {"unknown header version", Envelope(Greet("a"), header99), nullptr, "", nullptr,
        "VersionMismatchFaultCode", "Unsupported version URI &quot;urn:sst/9.9&quot;\n\n"},
       {"disabled version", Envelope(Greet("a")), "\"urn:sst/3.0\"", "", nullptr, "ClientFaultCode",
        "Disabled version URI &quot;urn:sst/3.0&quot;\n"},
       {"no namespace", Envelope("<Greet><_this type=\"Greeter\">g-1</_this></Greet>"), nullptr, "",
        nullptr, "ClientFaultCode", "Unspecified namespace in content of SOAP Body\n"},
       {"unknown namespace", Envelope(Greet("a", "urn:other")), nullptr, "", nullptr,
        "ClientFaultCode", "Unsupported namespace &quot;urn:other&quot; in content of SOAP body"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Answer answer = Post(c.envelope, c.soapAction, c.headers);
      if (c.version != nullptr) {
         EXPECT_EQ(answer.status, 200) << answer.body;
         EXPECT_EQ(server->VersionName(), c.version);
         continue;
      }
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(answer.body.find(Pelion::Soap::GetEnvelopeHead() + kBodyStart +
                                 "<soapenv:Fault><faultcode>" + c.faultCode +
                                 "</faultcode><faultstring>" + c.faultString),
                0u)
          << answer.body;
   }

   // Once the version is known, a malformed call is answered in that version's encoding.
   Answer unknownMethod = Post(Envelope("<Nope xmlns=\"urn:sst\"/>"), "\"urn:sst/1.0\"");
   EXPECT_EQ(unknownMethod.status, 500);
   EXPECT_NE(unknownMethod.body.find("<faultcode>ServerFaultCode</faultcode><faultstring>"
                                     "Unable to resolve WSDL method name Nope"),
             std::string::npos)
       << unknownMethod.body;
   EXPECT_NE(unknownMethod.body.find("<InvalidRequestFault "), std::string::npos)
       << unknownMethod.body;
}

TEST_F(SoapServerTest, UnauthenticatedBodiesHaveTheirOwnLimit) {
   Ref<Pelion::Service::Config::View> root;
   config->GetRootView(root);
   root->SetInt64("ostra/soapRequest/maxUnauthenticatedDocSize", 1000);
   StartAdapter();
   auto padded = [](size_t size, const std::string& who) {
      std::string text = Envelope(Greet(who));
      text.insert(text.find("<soapenv:Body>"), size - text.size(), ' ');
      return text;
   };
   const char* refusal = "<faultcode>ClientFaultCode</faultcode><faultstring>length of HTTP "
                         "request body exceeds configured maximum 1000</faultstring>";
   Answer before = Post(padded(2000, "big"), "\"urn:sst/1.0\"");
   EXPECT_EQ(before.status, 500);
   EXPECT_NE(before.body.find(refusal), std::string::npos) << before.body;
   EXPECT_EQ(Post(padded(1000, "exact"), "\"urn:sst/1.0\"").status, 200);
   EXPECT_EQ(Post(padded(1001, "over"), "\"urn:sst/1.0\"").status, 500);

   ASSERT_EQ(Post(Envelope(Greet("login")), "\"urn:sst/1.0\"").status, 200);
   Answer after = Post(padded(2000, "big"), "\"urn:sst/1.0\"");
   EXPECT_EQ(after.status, 200) << after.body;
   EXPECT_NE(after.body.find("hello, big"), std::string::npos) << after.body;
}

TEST_F(SoapServerTest, ARefusedBodyDoesNotRunIntoTheNextRequest) {
   Ref<Pelion::Service::Config::View> root;
   config->GetRootView(root);
   root->SetInt64("ostra/soapRequest/maxDocSize", 1000);
   StartAdapter();
   auto post = [](const std::string& text) {
      return "POST /sdk HTTP/1.1\r\nHost: h\r\nSOAPAction: \"urn:sst/1.0\"\r\n"
             "Content-Length: " +
             std::to_string(text.size()) + "\r\n\r\n" + text;
   };
   // Past the limit the refused body holds what would read as a request of its own.
   std::string body = Envelope(Greet("big"));
   body.insert(body.find("<soapenv:Body>"), 9000, ' ');
   body.insert(body.find("<soapenv:Body>"), "<!--" + post(Envelope(Greet("smuggled"))) + "-->");
   Pelion::Http::Testing::RawClient client(port);
   client.Send(post(body));
   auto refused = client.ReadResponse();
   ASSERT_TRUE(refused);
   EXPECT_EQ(refused->result_int(), 500);
   EXPECT_NE(refused->body().find("exceeds configured maximum 1000"), std::string::npos);
   // The connection ends, or it answers the next request; never the text inside the body.
   client.Send(post(Envelope(Greet("second"))));
   auto next = client.ReadResponse();
   if (next) {
      EXPECT_NE(next->body().find("hello, second"), std::string::npos) << next->body();
   }
   EXPECT_EQ(server->Calls().find("smuggled"), std::string::npos) << server->Calls();
}

} // namespace
