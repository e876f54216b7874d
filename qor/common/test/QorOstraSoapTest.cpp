// Incoming calls end to end: a plain port and a local socket served by the runtime's SOAP
// endpoints, called with curl, into a widget managed object.
#include "qor/common/test/QorOstraTestSupport.h"

#include "ostra/EnvelopeHandlerImpl.h"
#include "pelion/http/test/HttpTestSupport.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/soap/BodyHandler.h"
#include "qor/common/QorCommon.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using QorTest::RunInApp;
using QorTest::TestWidget;

struct Reply {
   int status = 0;
   std::string body;
};

std::string Envelope(const std::string& body) {
   return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
          "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" +
          body + "</soapenv:Body></soapenv:Envelope>";
}

std::string CallOf(const std::string& element, const std::string& arguments) {
   return "<" + element + " xmlns=\"urn:qortest\"><_this type=\"Widget\">w-1</_this>" + arguments +
          "</" + element + ">";
}

// POSTs `body` to the port, or to the local socket when `socketPath` is set.
Reply Post(KelTest::ScratchDirectory& scratch, const std::string& body, int32_t port,
           const std::string& socketPath = "") {
   const std::string request = scratch.Write("request.xml", Envelope(body));
   std::string command = "curl -s --max-time 20 -o " + (scratch / "reply.xml") +
                         " -w '%{http_code}' -H 'Content-Type: text/xml' -H "
                         "'SOAPAction: \"urn:qortest/1.0\"' --data-binary @" +
                         request;
   command += socketPath.empty() ? " http://127.0.0.1:" + std::to_string(port) + "/sdk"
                                 : " --unix-socket " + socketPath + " http://localhost/sdk";
   std::string out;
   EXPECT_EQ(Pelion::Http::Testing::RunCommand(command, out), 0) << command;
   Reply reply;
   reply.status = std::atoi(out.c_str());
   std::ifstream in(scratch / "reply.xml", std::ios::binary);
   std::stringstream text;
   text << in.rdbuf();
   reply.body = text.str();
   return reply;
}

std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>> Handlers(Ostra::AdapterServer* server) {
   std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>> handlers(1);
   Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), server,
                                Ostra::GetVersion("qortest.version.version1"), "", handlers[0]);
   return handlers;
}

TEST(QorOstraSoap, CallsOverThePlainPortAreAnsweredWithResultsFaultsAndTasks) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      KelTest::ScratchDirectory scratch;
      Pelion::Ref<TestWidget> widget = QorTest::StartRuntime();
      const int32_t port = KelTest::FreeLoopbackPort();
      // A TLS port needs the service TLS context, which tests run earlier in this process may
      // have made; without one it is not opened.
      const bool withoutTls = !Qord_GetSSLContext();
      const int32_t tlsPort = withoutTls ? KelTest::FreeLoopbackPort() : -1;
      QorOstra::StartSoapAdapters(port, tlsPort, "", Handlers(Ostra::GetAdapterServer()), nullptr);
      EXPECT_TRUE(QorOstra::AdaptersStarted());
      EXPECT_NE(
          capture.Text().find("[QorOstra] SOAP adapter started on port " + std::to_string(port)),
          std::string::npos)
          << capture.Text();
      if (withoutTls) {
         EXPECT_EQ(capture.Text().find("Secure SOAP adapter"), std::string::npos);
      }

      Reply ping = Post(scratch, CallOf("Ping", "<text>hi</text>"), port);
      EXPECT_EQ(ping.status, 200);
      EXPECT_NE(ping.body.find("<returnval>pong:hi</returnval>"), std::string::npos) << ping.body;

      Reply fault = Post(scratch, CallOf("Fail", "<kind>core</kind>"), port);
      EXPECT_EQ(fault.status, 500);
      EXPECT_NE(fault.body.find("SystemError"), std::string::npos) << fault.body;
      EXPECT_NE(fault.body.find("Invalid state"), std::string::npos) << fault.body;

      Reply task = Post(scratch, CallOf("Work_Task", "<kind>ok</kind>"), port);
      EXPECT_EQ(task.status, 200);
      EXPECT_NE(task.body.find("<returnval type=\"Task\">task-"), std::string::npos) << task.body;

      QorOstra::StopSoapAdapters();
      EXPECT_NE(capture.Text().find("[QorOstra] stopped"), std::string::npos);
      EXPECT_EQ(Ostra::GetAdapterServer(), nullptr);
      ManagedObjectMapper::Unregister(widget.Get());
   });
}

TEST(QorOstraSoap, ALocalSocketAloneServesWhenNoPortIsGiven) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      KelTest::ScratchDirectory scratch;
      Pelion::Ref<TestWidget> widget = QorTest::StartRuntime();
      const std::string socketPath = scratch / "kel.sock";
      QorOstra::StartSoapAdapters(0, -1, socketPath, Handlers(Ostra::GetAdapterServer()), nullptr);
      EXPECT_NE(capture.Text().find("[QorOstra] SOAP adapter started on named pipe " + socketPath),
                std::string::npos)
          << capture.Text();
      Reply ping = Post(scratch, CallOf("Ping", "<text>pipe</text>"), 0, socketPath);
      EXPECT_EQ(ping.status, 200);
      EXPECT_NE(ping.body.find("pong:pipe"), std::string::npos) << ping.body;
      QorOstra::StopSoapAdapters();
      ManagedObjectMapper::Unregister(widget.Get());
   });
}

} // namespace
