// The request handler and its dispatcher without HTTP: parts of the body read, dispatch off
// the reading thread, read failures, the 64-bit byte count, limits and registration.
#include "TestGreeter.h"

#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapServer/BodyByteCount.h"
#include "ostra/soapServer/OstraSoapRequestHandler.h"
#include "ostra/test/FakeReply.h"
#include "pelion/core/Config.h"
#include "pelion/http/SessionImpl.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

using namespace SoapServerTest;
using KelTest::WaitUntil;
using Ostra::Testing::FakeReply;

// Drives the request handler with a fake request that supplies canned envelopes, a fake reply that
// records the answer and a test adapter server that exposes each activation. Serve starts a
// request and polls until the reply has a status, so results are checked only after the pool has
// answered. The byte count, the limits and the registration are tested directly, without a
// request. This flag is true only on a thread that is inside a read completion, which lets a
// dispatch callback tell whether it was called from one.
thread_local bool insideReadCompletion = false;

// Hands out the body in reads of at most the asked length, each completed from a pool work
// item as the SOAP service does; can fail the start of a read or a read itself.
class FakeRequest : public Pelion::Soap::SoapRequest, public Pelion::ObjectImpl {
public:
   explicit FakeRequest(std::string body) : body(std::move(body)) {}

   bool GetSoapAction(std::string& out) const override {
      // The quotes are part of the value, as a SOAPAction header carries its URI quoted.
      out = "\"urn:sst/1.0\"";
      return true;
   }
   bool GetUserAgent(std::string& out) const override {
      out = "fake agent";
      return true;
   }
   // Leaves the argument untouched, so a caller must not take its old content for a client header.
   bool GetClientHeader(std::string&) const override { return false; }
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& done) override {
      // Thrown before anything is recorded or queued: the caller sees the failure in its own call
      // and no completion follows.
      if (throwOnRead) {
         throw Pelion::IOException("socket gone");
      }
      lengths.push_back(length);
      // Once the body is used up this is 0, and that empty read is how the dispatcher learns of
      // the end.
      const size_t count = std::min(body.size() - position, static_cast<size_t>(length));
      std::copy_n(body.data() + position, count, static_cast<char*>(buffer));
      position += count;
      const bool fail = failRead;
      // Keeps the request alive until the completion has run, since the dispatcher drops its own
      // reference when it finishes.
      Ref<FakeRequest> self(this);
      Pelion::System::GetCurrentThreadPool()->QueueWork([self, done, count, fail] {
         insideReadCompletion = true;
         // Lives only as long as this work item, so the completion must take what it needs from
         // the error before it returns.
         Pelion::IOException error("connection reset");
         done(fail ? &error : nullptr, static_cast<int32_t>(count));
         insideReadCompletion = false;
      });
   }

   std::string body;
   size_t position = 0;
   // The lengths asked for, not the bytes delivered; the final empty read is recorded as well.
   std::vector<int32_t> lengths;
   bool throwOnRead = false;
   bool failRead = false;
};

// `who` goes in unescaped, so it must hold no XML markup characters.
std::string GreetEnvelope(const std::string& who) {
   return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<soapenv:Body><Greet xmlns=\"urn:sst\"><_this type=\"Greeter\">g-1</_this><who>" +
          who + "</who></Greet></soapenv:Body></soapenv:Envelope>";
}

class RequestHandlerTest : public Pelion::System::Testing::AsioPoolTest {
protected:
   void SetUp() override {
      // Reads complete on this pool, so it has to run before a request is served. The types are
      // set up before the version is looked up by name.
      StartPool();
      Ostra::InitTypes();
      handler = new Ostra::OstraSoapRequestHandler(Pelion::Service::GetDefaultLogger(), nullptr);
      Ref<Pelion::Soap::BodyHandler> v1;
      Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), server.Get(),
                                   Ostra::GetVersion("soapservertest.version.v1"), "", v1);
      handler->AddBodyHandler(v1.Get());
   }

   // Serves the request and waits for its reply.
   void Serve(FakeRequest* request) {
      // A reply that was already answered would end the wait at once, so a test that serves
      // several requests needs a new FakeReply for each.
      handler->HandleRequest(request, reply.Get(), session.Get());
      EXPECT_TRUE(WaitUntil([this] { return reply->Status() != 0; }));
   }

   Ref<TestAdapterServer> server{new TestAdapterServer()};
   Ref<Ostra::OstraSoapRequestHandler> handler;
   Ref<FakeReply> reply{new FakeReply()};
   Ref<Pelion::Session> session{
       new Pelion::SessionImpl("key", Pelion::Service::GetDefaultLogger())};
};

TEST_F(RequestHandlerTest, TheBodyIsReadInPartsAndDispatchedOffTheReadingThread) {
   // Starts out true so that the test fails if the dispatch callback never runs.
   std::atomic<bool> dispatchedInsideRead{true};
   std::string userAgent;
   server->onDispatch = [&](Ostra::Activation* activation) {
      dispatchedInsideRead = insideReadCompletion;
      userAgent = activation->GetRequestContext()->GetUserAgent();
   };
   // The envelope adds 199 bytes, 30199 in all: three parts of 8172 make 24516, the fourth read
   // brings 5683 and the fifth brings 0.
   std::string who(30000, 'x');
   Ref<FakeRequest> request(new FakeRequest(GreetEnvelope(who)));
   Serve(request.Get());
   EXPECT_EQ(reply->Status(), 200);
   EXPECT_NE(reply->Body().find("hello, " + who), std::string::npos);
   EXPECT_FALSE(dispatchedInsideRead);
   EXPECT_EQ(userAgent, "fake agent");
   // Three full parts, the rest, and the read that finds the end.
   ASSERT_EQ(request->lengths.size(), 5u);
   EXPECT_TRUE(std::all_of(request->lengths.begin(), request->lengths.end(),
                           [](int32_t length) { return length == 8172; }));
}

TEST_F(RequestHandlerTest, TheRawRequestIsKeptOnlyForWsSecurityHeaders) {
   const std::string wsse = "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                            "oasis-200401-wss-wssecurity-secext-1.0.xsd\"/>";
   const std::string plainHeader = "<operationID>op-9</operationID>";
   // Both rounds carry the operationID header, so only the security header can account for a
   // difference in the kept text.
   for (const std::string& header : {plainHeader, plainHeader + wsse}) {
      SCOPED_TRACE(header);
      std::string requestText;
      std::string operationId;
      int64_t tolerance = 0;
      // Set anew in each round, because it captures that round's locals by reference.
      server->onDispatch = [&](Ostra::Activation* activation) {
         requestText = activation->GetRequestText();
         tolerance = activation->GetClockTolerance();
         Ref<Ostra::Any> value;
         activation->GetRequestContext()->GetValue("operationID", value);
         operationId =
             value ? Ostra::CheckedCast<Ostra::Primitive<std::string>>(value.Get())->GetValue()
                   : "";
      };
      // Long enough to need a second part. The body starts in the first one, so the second arrives
      // after the decision to keep or drop the text, and both sides of that decision are covered.
      std::string envelope = GreetEnvelope(std::string(10000, 'y'));
      // The header has to stand before the body: whether the text is kept is decided when the
      // body's first element is read.
      envelope.insert(envelope.find("<soapenv:Body>"),
                      "<soapenv:Header>" + header + "</soapenv:Header>");
      reply = new FakeReply();
      Ref<FakeRequest> request(new FakeRequest(envelope));
      Serve(request.Get());
      EXPECT_EQ(reply->Status(), 200) << reply->Body();
      EXPECT_EQ(operationId, "op-9");
      EXPECT_EQ(tolerance, 600);
      // With the security header the text must equal the envelope byte for byte across both parts;
      // otherwise it is empty, including the part read before the body began.
      EXPECT_EQ(requestText, header == plainHeader ? "" : envelope);
   }
}

TEST_F(RequestHandlerTest, ReadFailuresAreAnsweredAsClientFaults) {
   Ref<FakeRequest> refused(new FakeRequest(GreetEnvelope("a")));
   refused->throwOnRead = true;
   Serve(refused.Get());
   // A result of 0 from rfind with position 0 means the body starts with this text; what follows
   // it is left open.
   EXPECT_EQ(reply->Body().rfind("ClientFaultCode: Failed to read next part of request: IO "
                                 "error: socket gone",
                                 0),
             0u)
       << reply->Body();

   reply = new FakeReply();
   Ref<FakeRequest> broken(new FakeRequest(GreetEnvelope("a")));
   // This read reports an error together with a nonzero count, so the error has to win over the
   // data.
   broken->failRead = true;
   Serve(broken.Get());
   EXPECT_EQ(reply->Body().rfind("ClientFaultCode: Unexpected error reading SOAP request: IO "
                                 "error: connection reset",
                                 0),
             0u)
       << reply->Body();
   // One read only: after a failure no further part is asked for.
   EXPECT_EQ(broken->lengths.size(), 1u);
}

TEST(BodyByteCountTest, CountsPastTwoGibibytes) {
   Ostra::BodyByteCount count;
   // 3 GiB is 3221225472. The loop reaches 2451600000, which is above the 32-bit maximum of
   // 2147483647 but still below the limit.
   const int64_t limit = int64_t{3} << 30;
   for (int i = 0; i < 300000; ++i) {
      count.Add(8172);
   }
   EXPECT_EQ(count.Get(), int64_t{300000} * 8172);
   EXPECT_GT(count.Get(), int64_t{std::numeric_limits<int32_t>::max()});
   EXPECT_FALSE(count.Exceeds(limit));
   // A limit of 0 stands for no limit, however large the count.
   EXPECT_FALSE(count.Exceeds(0));
   // A single pass is enough: 2451600000 plus 2147483647 is 4599083647.
   while (!count.Exceeds(limit)) {
      count.Add(std::numeric_limits<int32_t>::max());
   }
   EXPECT_GT(count.Get(), limit);
}

TEST(RequestHandlerConfigTest, LimitsComeFromTheConfiguration) {
   struct Case {
      const char* name;
      std::vector<std::pair<const char*, const char*>> settings;
      int64_t maxDocSize;
      int32_t maxDepth;
      int32_t maxElements;
      int64_t maxUnauthenticated;
      int64_t clockTolerance;
      const char* warning;
   };
   // The soapRequest case also sets maxChars to 1, which must lose to maxDocSize, and its
   // 5000000000 needs 64 bits. The fallback case sets only the pelion/xml/doc names. A tolerance
   // of zero or of text does not throw: it leaves 600 in place and logs a warning.
   const Case cases[] = {
       {"defaults", {}, 20000000, 100, 500000, 0, 600, nullptr},
       {"soapRequest",
        {{"ostra/soapRequest/maxDocSize", "5000000000"},
         {"ostra/soapRequest/maxDepth", "7"},
         {"ostra/soapRequest/maxElements", "9"},
         {"ostra/soapRequest/maxUnauthenticatedDocSize", "1000"},
         {"pelion/xml/doc/maxChars", "1"}},
        5000000000,
        7,
        9,
        1000,
        600,
        nullptr},
       {"xml doc fallback",
        {{"pelion/xml/doc/maxChars", "123"},
         {"pelion/xml/doc/maxDepth", "4"},
         {"pelion/xml/doc/maxNodes", "5"}},
        123,
        4,
        5,
        0,
        600,
        nullptr},
       {"tolerance", {{"ostra/sso/clockTolerance", "30"}}, 20000000, 100, 500000, 0, 30, nullptr},
       {"zero tolerance",
        {{"ostra/sso/clockTolerance", "0"}},
        20000000,
        100,
        500000,
        0,
        600,
        "Invalid ostra/sso/clockTolerance (should be positive integer)"},
       {"text tolerance",
        {{"ostra/sso/clockTolerance", "abc"}},
        20000000,
        100,
        500000,
        0,
        600,
        "Invalid ostra/sso/clockTolerance (must be integer value)"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Pelion::Service::Config> config;
      // A new configuration for each case, so that no setting carries over to the next.
      Pelion::Service::CreateScratchConfig(config);
      Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      for (const auto& [path, value] : c.settings) {
         root->SetString(path, value);
      }
      // The capture has to exist before the handler, because the limits are read and the warnings
      // logged during construction.
      KelTest::DefaultLogCapture log;
      Ref<Ostra::OstraSoapRequestHandler> handler(
          new Ostra::OstraSoapRequestHandler(Pelion::Service::GetDefaultLogger(), config.Get()));
      EXPECT_EQ(handler->GetMaxDocSize(), c.maxDocSize);
      EXPECT_EQ(handler->GetMaxDepth(), c.maxDepth);
      EXPECT_EQ(handler->GetMaxElements(), c.maxElements);
      EXPECT_EQ(handler->GetMaxUnauthenticatedDocSize(), c.maxUnauthenticated);
      EXPECT_EQ(handler->GetClockTolerance(), c.clockTolerance);
      if (c.warning != nullptr) {
         EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
      }
   }

   Ref<Pelion::Service::Config> bad;
   Pelion::Service::CreateScratchConfig(bad);
   Ref<Pelion::Service::Config::View> root;
   bad->GetRootView(root);
   // Unlike the clock tolerance, a depth that is no integer makes the constructor throw.
   root->SetString("ostra/soapRequest/maxDepth", "deep");
   EXPECT_THROW(Ostra::OstraSoapRequestHandler(Pelion::Service::GetDefaultLogger(), bad.Get()),
                Pelion::NumberFormatException);
}

TEST(RequestHandlerRegistrationTest, ATakenKeyIsRefused) {
   Ostra::InitTypes();
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   Ref<Ostra::OstraSoapRequestHandler> handler(new Ostra::OstraSoapRequestHandler(logger, nullptr));
   Ref<Pelion::Soap::BodyHandler> first;
   Ref<Pelion::Soap::BodyHandler> again;
   const Ostra::Version* v1 = Ostra::GetVersion("soapservertest.version.v1");
   // No adapter server is needed, since nothing is dispatched here.
   Ostra::CreateEnvelopeHandler(logger, nullptr, v1, "", first);
   Ostra::CreateEnvelopeHandler(logger, nullptr, v1, "", again);
   handler->AddBodyHandler(first.Get());
   try {
      handler->AddBodyHandler(again.Get());
      FAIL() << "a second handler took the namespace";
   } catch (const Pelion::AlreadyExistsException& e) {
      // The key in the message shows which registration failed, here the one under the namespace.
      EXPECT_STREQ(e.what(), "Already exists: urn:sst");
   }
   const Ostra::Version* v2 = Ostra::GetVersion("soapservertest.version.v2");
   Ostra::CreateEnvelopeHandler(logger, nullptr, v2, "", first);
   Ostra::CreateEnvelopeHandler(logger, nullptr, v2, "", again);
   // Succeeds although v1 already holds "urn:sst", so this version is not entered under the
   // namespace and its version URI is the key that collides below.
   handler->AddBodyHandler(first.Get());
   try {
      handler->AddBodyHandler(again.Get());
      FAIL() << "a second handler took the version URI";
   } catch (const Pelion::AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already exists: urn:sst/2.0");
   }
   // Defaults are kept in a map of their own, so a handler that is already registered can still
   // become one; only the second default is refused.
   handler->AddDefaultBodyHandler(first.Get());
   EXPECT_THROW(handler->AddDefaultBodyHandler(again.Get()), Pelion::AlreadyExistsException);
}

} // namespace
