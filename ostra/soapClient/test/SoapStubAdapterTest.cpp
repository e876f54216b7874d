// The SOAP stub adapter against a loopback server with canned replies: request bytes, plain
// and task calls, results through a generated stub, faults and broken replies, the reply
// size limit, time-outs, Close, the durations and the "/service" ping.
#include "pelion/http/test/HttpTestSupport.h"

#include "gen/nalva/query/Query.h"
#include "gen/sctest/Sctest.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/RequestContext.h"
#include "ostra/ResultFilter.h"
#include "ostra/Stub.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/http/HttpException.h"
#include "pelion/http/UserAgent.h"
#include "pelion/soap/InvalidResponseException.h"
#include "pelion/soap/Reply.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;
using KelTest::WaitUntil;
using Ostra::Any;
using Ostra::ManagedMethod;
using Ostra::ManagedObjectType;
using Ostra::MoRef;

// Puts the body between the library's own envelope head and fixed closing tags. The newlines
// matter, because the plain call test compares a whole request body with this text byte for byte.
std::string Envelope(const std::string& body) {
   return Soap::GetEnvelopeHead() + "<soapenv:Body>\n" + body +
          "\n</soapenv:Body>\n</soapenv:Envelope>";
}

// The detail is pasted in as it stands, after the faultstring. An empty detail gives a fault that
// has only a code and a text, as the version mismatch case needs.
std::string FaultEnvelope(const std::string& code, const std::string& detail) {
   return Envelope("<soapenv:Fault><faultcode>" + code +
                   "</faultcode><faultstring>it broke</faultstring>" + detail + "</soapenv:Fault>");
}

// The returnval carries no xsi:type, so the Item that the tests get back cannot take its type from
// the reply.
const std::string kEchoReply = Envelope("<EchoResponse xmlns=\"urn:sctest\"><returnval>"
                                        "<text>hello back</text></returnval></EchoResponse>");
// Here the xsi:type names the fault. The tests expect this detail to surface as
// Sctest::Broken::Exception, with "the gears" in its what field.
const std::string kBrokenDetail = "<detail><BrokenFault xmlns=\"urn:sctest\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                  "xsi:type=\"Broken\"><what>the gears</what></BrokenFault>"
                                  "</detail>";

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
   size_t count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
   }
   return count;
}

// A copy of what the tests check in a request, taken while the request is being served so that it
// can be looked at after the call has ended.
struct Seen {
   std::string method;
   std::string path;
   std::string soapAction;
   std::string contentType;
   std::string body;
};

// The server answers on other threads while the test thread swaps behaviours and reads records.
// Everything the two sides share is therefore reached under the mutex.
class SoapStubAdapterTest : public HttpServiceTest {
protected:
   void SetUp() override {
      HttpServiceTest::SetUp();
      Ostra::InitTypes();
      // The test that switches pings off expects lines at the verbose level for 404 and 501, which
      // a stricter log level could drop.
      Service::GetDefaultLogger()->level = Service::kLogVerbose;
      gadgetType = static_cast<ManagedObjectType*>(Ostra::GetType<Sctest::Gadget>());
      gadget = MoRef::Create(gadgetType, "g1");
      version = Ostra::GetVersion("sctest.version.v1");
      // Answer receives a reference to the member, not a copy of its present value. That is why a
      // SetPost or SetGet made after the service has started still takes effect on the next
      // request.
      handler->post = [this](Request* request, Response* response) {
         Answer(request, response, post);
      };
      handler->get = [this](Request* request, Response* response) {
         Answer(request, response, get);
      };
      StartService();
      CreateUserAgent(new TCPConnectionSpecImpl("127.0.0.1", port), client);
   }
   // Release comes first, so that handlers blocked in Held wake at once instead of sitting out
   // their wait while the service shuts down. The adapter is null here if the test never made one
   // or dropped it itself.
   void TearDown() override {
      Release();
      if (adapter) adapter->Close(nullptr);
      adapter = nullptr;
      // Null when the set-up failed before it.
      if (client) client->CloseIdleConnections();
      HttpServiceTest::TearDown();
   }

   using Behaviour = std::function<void(Response*)>;
   // Status and body are captured by value, since the behaviour outlives the arguments of the
   // caller and may answer many requests.
   static Behaviour Reply(int32_t status, const std::string& body) {
      return [status, body](Response* response) {
         response->SetContentType("text/xml", "utf-8");
         response->Send(status, body);
      };
   }
   // Holds the request until the test releases it (or gives up), then answers.
   Behaviour Held(Behaviour then) {
      // The held count goes up on arrival and never comes down, so a test that holds a second
      // request waits for a count of 2. Once Release has run, later held requests pass straight
      // through, because the flag is never cleared.
      return [this, then](Response* response) {
         {
            std::unique_lock<std::mutex> hold(mutex);
            ++held;
            // The wait gives up the mutex, so other requests and HeldCount can go on meanwhile.
            // The predicate covers a release that came before the wait, and the result is ignored
            // because the request is answered in either case.
            released.wait_for(hold, KelTest::kMustHappen, [this] { return release; });
         }
         // The lock has ended by now, so sending the reply does not keep the test thread out of
         // the shared state.
         then(response);
      };
   }
   void Release() {
      std::lock_guard<std::mutex> hold(mutex);
      release = true;
      released.notify_all();
   }
   // Records the request before answering it, so a test that has its reply also finds the request
   // in Requests(). The behaviour refers to a member that the test may replace at any moment, so
   // it is read only under the mutex.
   void Answer(Request* request, Response* response, const Behaviour& behaviour) {
      Seen seen{request->GetMethod(), request->GetPath(), "", "", ReadAll(request)};
      request->GetHeader("SOAPAction", seen.soapAction);
      request->GetHeader("Content-Type", seen.contentType);
      Behaviour chosen;
      {
         // Recording and choosing happen under one lock: a request recorded after a SetGet or
         // SetPost has returned is answered by the new behaviour.
         std::lock_guard<std::mutex> hold(mutex);
         requests.push_back(seen);
         chosen = behaviour;
      }
      // The copy is called with the mutex free. Held locks the same non-recursive mutex, so
      // calling it from inside the block above would deadlock. A method for which the test set no
      // behaviour gets a 404.
      if (chosen) {
         chosen(response);
      } else {
         response->SendError(404);
      }
   }
   void SetPost(Behaviour behaviour) {
      std::lock_guard<std::mutex> hold(mutex);
      post = std::move(behaviour);
   }
   void SetGet(Behaviour behaviour) {
      std::lock_guard<std::mutex> hold(mutex);
      get = std::move(behaviour);
   }
   // Returns a copy, so callers can loop over it without the lock while the server goes on adding
   // requests.
   std::vector<Seen> Requests() {
      std::lock_guard<std::mutex> hold(mutex);
      return requests;
   }
   // Calls go out as POST and pings as GET, so this is the number of pings that reached the
   // server.
   size_t CountGets() {
      size_t count = 0;
      for (const Seen& seen : Requests())
         count += seen.method == "GET";
      return count;
   }
   size_t HeldCount() {
      std::lock_guard<std::mutex> hold(mutex);
      return held;
   }

   // No pings unless a test asks for them.
   void Make(Ostra::SoapStubAdapterDurations durations = NoPings(),
             const std::string& path = "/sdk") {
      Ostra::CreateSoapStubAdapter(client.Get(), path, version, nullptr, nullptr, durations,
                                   adapter);
   }
   // All durations are in microseconds, so a blocking call may take ten seconds here. The value -1
   // turns a duration off, whereas other negative values are refused.
   static Ostra::SoapStubAdapterDurations NoPings() {
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = -1;
      durations.pingTimeoutUs = -1;
      return durations;
   }
   // Keeps the ten-second limit on calls and sets only the ping values: Pings(20000, 5000000)
   // means an interval of 20 ms and a time-out of 5 s.
   static Ostra::SoapStubAdapterDurations Pings(int64_t intervalUs, int64_t timeoutUs) {
      Ostra::SoapStubAdapterDurations durations = NoPings();
      durations.pingIntervalUs = intervalUs;
      durations.pingTimeoutUs = timeoutUs;
      return durations;
   }
   // Takes the declared name, such as "resize", not the name on the wire, which is Resize or
   // Resize_Task.
   ManagedMethod* Method(const char* name) { return gadgetType->FindMember(name).Get(); }
   // Blocks until the reply is in. Faults and transport errors leave as exceptions, which lets the
   // tests wrap it in EXPECT_THROW. Without a context the request has no Header element.
   Ref<Any> Echo(const std::string& text, Ostra::RequestContext* context = nullptr) {
      Ref<Any> result;
      adapter->InvokeSync(gadget.Get(), Method("echo"),
                          {Ostra::Primitive<std::string>::Create(text)}, context, result);
      return result;
   }

   // Guards release, held, post, get and requests. The members below those are not covered by it.
   std::mutex mutex;
   std::condition_variable released;
   bool release = false;
   size_t held = 0;
   Behaviour post;
   Behaviour get;
   std::vector<Seen> requests;

   ManagedObjectType* gadgetType = nullptr;
   Ref<MoRef> gadget;
   Ostra::Version* version = nullptr;
   Ref<UserAgent> client;
   Ref<Ostra::SoapStubAdapter> adapter;
};

TEST_F(SoapStubAdapterTest, PlainCallRequestBytesAndResult) {
   Make();
   SetPost(Reply(200, kEchoReply));
   Ref<Any> result = Echo("hello");
   auto* item = dynamic_cast<Sctest::Item*>(result.Get());
   ASSERT_NE(item, nullptr);
   EXPECT_EQ(item->GetText(), "hello back");
   std::vector<Seen> seen = Requests();
   ASSERT_EQ(seen.size(), 1u);
   EXPECT_EQ(seen[0].path, "/sdk");
   // The quotation marks are part of the header value.
   EXPECT_EQ(seen[0].soapAction, "\"urn:sctest/1.0\"");
   EXPECT_EQ(seen[0].contentType, "text/xml; charset=utf-8");
   // The whole body is compared, so this also pins that a call without a context goes from the
   // envelope head straight to the Body.
   EXPECT_EQ(seen[0].body, Envelope("<Echo xmlns=\"urn:sctest\"><_this type=\"Gadget\">g1</_this>"
                                    "<text>hello</text></Echo>"));
}

TEST_F(SoapStubAdapterTest, ARequestContextGoesIntoTheHeader) {
   Make();
   SetPost(Reply(200, kEchoReply));
   Ref<Ostra::RequestContext> context;
   Ostra::CreateRequestContext(context);
   context->SetValue("operationID", Ostra::Primitive<std::string>::Create("op-7").Get());
   Echo("hello", context.Get());
   const std::string body = Requests().at(0).body;
   // Two partial searches are used because the attributes of operationID are left open. The first
   // pins that the Header directly follows the envelope head, the second that it closes directly
   // before the Body.
   EXPECT_NE(body.find(Soap::GetEnvelopeHead() + "<soapenv:Header>\n<operationID "),
             std::string::npos)
       << body;
   EXPECT_NE(body.find(">op-7</operationID>\n</soapenv:Header>\n<soapenv:Body>"), std::string::npos)
       << body;
}

TEST_F(SoapStubAdapterTest, AHolderOfKeyContextSignsTheRequest) {
   Make();
   SetPost(Reply(200, kEchoReply));
   Ref<Ostra::RequestContext> context;
   Ostra::CreateRequestContext(context);
   Ostra::RequestContext::AuthnInfo info;
   info.token = Ostra::CreateSamlToken(
       Ostra::SamlToken::kHolderOfKey,
       "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_t-1\" "
       "Version=\"2.0\"><saml2:Issuer>sts</saml2:Issuer></saml2:Assertion>");
   // A holder-of-key token needs the private key beside it: the request must prove possession of
   // the key by a signature, not merely carry the token.
   Crypto::ReadPrivateKeyFile(KelTest::TestCerts().key, "", info.signingKey);
   context->SetAuthnInfo(info);
   Echo("signed", context.Get());
   const std::string body = Requests().at(0).body;
   // The search leaves out the start of the tag, so any namespace prefix on the element will
   // match. The two checks below show that the token itself and the call's argument are sent along
   // with the signature.
   EXPECT_NE(body.find("SignatureValue>"), std::string::npos) << body;
   EXPECT_NE(body.find("ID=\"_t-1\""), std::string::npos) << body;
   EXPECT_NE(body.find("<text>signed</text>"), std::string::npos) << body;
}

TEST_F(SoapStubAdapterTest, TaskMethodsGoOutByTaskNameOrByPlainName) {
   Make();
   SetPost(Reply(200, Envelope("<Resize_TaskResponse xmlns=\"urn:sctest\"><returnval "
                               "type=\"Task\">task-9</returnval></Resize_TaskResponse>")));
   Ref<Any> result;
   // InvokeSync uses the task form of the name and returns a reference to the task, not the
   // outcome of the resize.
   adapter->InvokeSync(gadget.Get(), Method("resize"), {Ostra::Primitive<int>::Create(3)}, nullptr,
                       result);
   auto* task = dynamic_cast<MoRef*>(result.Get());
   ASSERT_NE(task, nullptr);
   EXPECT_EQ(task->GetId(), "task-9");
   // A fault is enough for the plain form, since only the request's name is of interest. It also
   // shows that InvokeSyncPlain turns faults into typed exceptions as InvokeSync does.
   SetPost(Reply(500, FaultEnvelope("ServerFaultCode", kBrokenDetail)));
   EXPECT_THROW(adapter->InvokeSyncPlain(gadget.Get(), Method("resize"),
                                         {Ostra::Primitive<int>::Create(3)}, nullptr, result),
                Sctest::Broken::Exception);
   std::vector<Seen> seen = Requests();
   ASSERT_EQ(seen.size(), 2u);
   EXPECT_NE(seen[0].body.find("<Resize_Task xmlns=\"urn:sctest\">"), std::string::npos);
   EXPECT_NE(seen[1].body.find("<Resize xmlns=\"urn:sctest\">"), std::string::npos);
}

TEST_F(SoapStubAdapterTest, CallsThroughGeneratedStubs) {
   Make();
   SetPost(Reply(200, kEchoReply));
   Ref<Ostra::ManagedObject> made;
   // The stub is bound to the object reference and the adapter, so its methods end up as the same
   // requests that InvokeSync sends.
   gadgetType->CreateStub(gadget.Get(), adapter.Get(), nullptr, made);
   auto* stub = dynamic_cast<Sctest::Gadget*>(made.Get());
   ASSERT_NE(stub, nullptr);
   Ref<Sctest::Item> item;
   stub->Echo("hello", item);
   ASSERT_TRUE(item);
   EXPECT_EQ(item->GetText(), "hello back");
   SetPost(Reply(200, Envelope("<FetchResponse xmlns=\"urn:sctest\"><returnval>the label"
                               "</returnval></FetchResponse>")));
   std::string label;
   stub->GetLabel(label);
   EXPECT_EQ(label, "the label");
   // Reading a property goes out as a Fetch naming the property, not as a method of its own. It is
   // request 1 because the Echo above was request 0.
   EXPECT_NE(Requests().at(1).body.find("<Fetch xmlns=\"urn:sctest\"><_this type=\"Gadget\">g1"
                                        "</_this><prop>label</prop></Fetch>"),
             std::string::npos);
}

// With a detail, the type in it decides the exception and the faultstring finds its way into the
// message. For a version mismatch the fault code alone is enough, so that case has no detail.
TEST_F(SoapStubAdapterTest, ServerFaultsArriveAsTheirTypes) {
   Make();
   SetPost(Reply(500, FaultEnvelope("ServerFaultCode", kBrokenDetail)));
   try {
      Echo("hello");
      ADD_FAILURE() << "no fault";
   } catch (const Sctest::Broken::Exception& e) {
      auto* fault = static_cast<Sctest::Broken*>(e.GetFault());
      EXPECT_EQ(fault->GetWhat(), "the gears");
      EXPECT_NE(fault->GetMessage().find("it broke"), std::string::npos) << fault->GetMessage();
   }
   SetPost(Reply(500, FaultEnvelope("VersionMismatchFaultCode", "")));
   EXPECT_THROW(Echo("hello"), NotSupportedVersionException);
}

TEST_F(SoapStubAdapterTest, BrokenRepliesAndOtherStatusesAreRefused) {
   Make();
   struct Case {
      int32_t status;
      std::string body;
      std::string message; // empty: an HttpException
   };
   // One character above the limit of 20000000, hence the shortest body that must be refused. It
   // is tried with 500 and 200 because both kinds of reply are read as SOAP.
   const std::string tooLong(20000001, ' ');
   const Case kCases[] = {
       {500, "<soapenv:Envelope>", "at line number 1, "},
       {500, Soap::GetEnvelopeHead() + "</soapenv:Envelope>", "Missing Body"},
       {500, Envelope(""), "Missing Fault"},
       {500, tooLong, "length of HTTP response body exceeds configured maximum 20000000"},
       {200, tooLong, "length of HTTP response body exceeds configured maximum 20000000"},
       {200, Envelope("<Other/>"), ""},
       {404, "gone", ""},
   };
   for (const Case& c : kCases) {
      // The trace is cut to 60 characters, as two of the bodies are 20 MB long.
      SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
      SetPost(Reply(c.status, c.body));
      // The status picks the expected exception, not the empty message. The 200 row with the Other
      // element has an empty message too, yet must throw InvalidResponseException; searching for
      // an empty string succeeds at position 0, so any text passes there.
      if (c.status == 404) {
         EXPECT_THROW(Echo("hello"), HttpException);
         continue;
      }
      try {
         Echo("hello");
         ADD_FAILURE() << "accepted";
      } catch (const Soap::InvalidResponseException& e) {
         EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
   }
}

TEST_F(SoapStubAdapterTest, AsynchronousCallsDeliverResultsAndFailures) {
   Make();
   struct Outcome {
      std::mutex mutex;
      bool done = false;
      std::string error;
      Ref<Any> result;
   };
   // Sends one echo against the given reply and waits for its callback, so the calls run one after
   // another and each meets its own behaviour.
   auto call = [&](const Behaviour& reply) {
      SetPost(reply);
      // Shared with the callback, which holds its own reference: the outcome stays alive even if
      // the wait below gives up before the callback has run.
      auto outcome = std::make_shared<Outcome>();
      Ref<System::ScheduledItem> item;
      adapter->InvokeAsync(
          gadget.Get(), Method("echo"), {Ostra::Primitive<std::string>::Create("hi")}, nullptr,
          [outcome](Exception* error, Any* result) {
             std::lock_guard<std::mutex> hold(outcome->mutex);
             outcome->done = true;
             outcome->error = error != nullptr ? error->what() : "";
             outcome->result = result;
          },
          item);
      EXPECT_TRUE(item);
      EXPECT_TRUE(WaitUntil([&] {
         std::lock_guard<std::mutex> hold(outcome->mutex);
         return outcome->done;
      }));
      return outcome;
   };
   auto ok = call(Reply(200, kEchoReply));
   ASSERT_TRUE(dynamic_cast<Sctest::Item*>(ok->result.Get()));
   // Failures reach the callback as an error instead of being thrown. A fault shows its type name,
   // an unreadable 200 reply becomes a SystemError where the blocking call throws
   // InvalidResponseException, and a 404 keeps its HTTP text.
   EXPECT_EQ(call(Reply(500, FaultEnvelope("ServerFaultCode", kBrokenDetail)))->error,
             "sctest.Broken");
   EXPECT_EQ(call(Reply(200, Envelope("<Other/>")))->error, "nalva.fault.SystemError");
   EXPECT_EQ(call(Reply(404, "gone"))->error, "Invalid response code: 404 Not Found");

   // Cancelling a call in flight ends its request.
   SetPost(Held(Reply(200, kEchoReply)));
   auto cancelled = std::make_shared<Outcome>();
   Ref<System::ScheduledItem> item;
   adapter->InvokeAsync(
       gadget.Get(), Method("echo"), {Ostra::Primitive<std::string>::Create("hi")}, nullptr,
       [cancelled](Exception* error, Any*) {
          std::lock_guard<std::mutex> hold(cancelled->mutex);
          cancelled->done = true;
          cancelled->error = error != nullptr ? error->what() : "";
       },
       item);
   // Waiting until the server holds the request makes sure that Cancel meets a call that is really
   // in flight, not one still to be sent.
   ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
   EXPECT_TRUE(item->Cancel());
   ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(cancelled->mutex);
      return cancelled->done;
   }));
   EXPECT_EQ(cancelled->error, "Operation was canceled");
   // The callback has run by now, so there is nothing left to cancel and the second attempt
   // reports false.
   EXPECT_FALSE(item->Cancel());

   // A close ends a call in flight with an error, never with neither error nor result.
   SetPost(Held(Reply(200, kEchoReply)));
   auto closed = std::make_shared<Outcome>();
   // Lives on the test's stack, unlike the shared outcome. It is written under the mutex of closed
   // and read below under the same lock.
   bool gotNothing = false;
   adapter->InvokeAsync(
       gadget.Get(), Method("echo"), {Ostra::Primitive<std::string>::Create("hi")}, nullptr,
       [closed, &gotNothing](Exception* error, Any* result) {
          std::lock_guard<std::mutex> hold(closed->mutex);
          closed->done = true;
          closed->error = error != nullptr ? error->what() : "";
          gotNothing = error == nullptr && result == nullptr;
       },
       item);
   // The count is 2 because the cancelled request from before still counts.
   ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 2; }));
   // Without a reason, Close ends the call with the same message as a cancellation.
   adapter->Close(nullptr);
   ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(closed->mutex);
      return closed->done;
   }));
   std::lock_guard<std::mutex> hold(closed->mutex);
   EXPECT_EQ(closed->error, "Operation was canceled");
   EXPECT_FALSE(gotNothing);
}

// Records the calls it filters.
class RecordingFilter : public Ostra::ResultFilter, public ObjectImpl {
public:
   // Locks because results may be delivered on a thread other than the test's.
   void Filter(ManagedMethod* method, Any* result, const Ostra::UnsetFieldList&,
               Ostra::StubAdapter* adapter) override {
      std::lock_guard<std::mutex> hold(mutex);
      seen.push_back({method, result, adapter});
   }
   // Plain pointers, kept for comparing identities. An entry keeps neither the result nor the
   // adapter alive.
   struct Call {
      ManagedMethod* method;
      Any* result;
      Ostra::StubAdapter* adapter;
   };
   std::mutex mutex;
   std::vector<Call> seen;
};

TEST_F(SoapStubAdapterTest, TheResultFilterSeesResultsWhileTheAdapterLives) {
   Ref<RecordingFilter> filter(new RecordingFilter());
   Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", version, nullptr, filter.Get(), NoPings(),
                                adapter);
   SetPost(Reply(200, kEchoReply));
   Ref<Any> result = Echo("hello");
   {
      // The lock lasts only for this block, because Filter takes the same mutex during later
      // calls.
      std::lock_guard<std::mutex> hold(filter->mutex);
      ASSERT_EQ(filter->seen.size(), 1u);
      EXPECT_EQ(filter->seen[0].method, Method("echo"));
      // The filter must see the very object that the caller receives, hence the comparison of
      // pointers and not of contents.
      EXPECT_EQ(filter->seen[0].result, result.Get());
      EXPECT_EQ(filter->seen[0].adapter, adapter.Get());
   }
   // An asynchronous result that arrives after the adapter went is not filtered but cancelled.
   SetPost(Held(Reply(200, kEchoReply)));
   // An empty string means that the callback has not run yet. That is why a success would store
   // "no error": the wait below would otherwise never notice it.
   auto outcome = std::make_shared<std::pair<std::mutex, std::string>>();
   Ref<System::ScheduledItem> item;
   adapter->InvokeAsync(
       gadget.Get(), Method("echo"), {Ostra::Primitive<std::string>::Create("late")}, nullptr,
       [outcome](Exception* error, Any*) {
          std::lock_guard<std::mutex> hold(outcome->first);
          outcome->second = error != nullptr ? error->what() : "no error";
       },
       item);
   ASSERT_TRUE(WaitUntil([&] { return HeldCount() == 1; }));
   // The order counts. The request is held first, then the adapter goes, and only then is the
   // reply let out. Releasing earlier could deliver the result while the adapter still lives, and
   // it would be filtered.
   adapter = nullptr;
   Release();
   ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(outcome->first);
      return !outcome->second.empty();
   }));
   EXPECT_EQ(outcome->second, "Operation was canceled");
   std::lock_guard<std::mutex> hold(filter->mutex);
   // Still the one entry from the blocking call, so the late result never reached the filter.
   EXPECT_EQ(filter->seen.size(), 1u);
}

TEST_F(SoapStubAdapterTest, ABlockingCallTimesOut) {
   Ostra::SoapStubAdapterDurations durations = NoPings();
   // That is 0.2 seconds. The reply is held back, so the call has to end by this limit; TearDown
   // later frees the waiting handler.
   durations.blockingTimeoutUs = 200000;
   Make(durations);
   SetPost(Held(Reply(200, kEchoReply)));
   EXPECT_THROW(Echo("hello"), TimeoutException);
}

TEST_F(SoapStubAdapterTest, CloseEndsTheCallInFlightAndLaterCalls) {
   Make();
   SetPost(Held(Reply(200, kEchoReply)));
   // Close needs a thread of its own because Echo blocks the test thread. It waits for the held
   // request, so that the call is in flight when the adapter closes.
   std::thread closer([&] {
      WaitUntil([&] { return HeldCount() == 1; });
      // The calls in flight end with Close's reason.
      NotSupportedException reason;
      adapter->Close(&reason);
   });
   EXPECT_THROW(Echo("hello"), NotSupportedException);
   // Only after the join is Close known to have returned, which the checks below rely on. A new
   // call then fails with InvalidStateException, not with the reason given to Close.
   closer.join();
   EXPECT_THROW(Echo("hello"), InvalidStateException);
   Ref<UserAgent> none;
   adapter->GetHttpClient(none);
   EXPECT_FALSE(none);
}

TEST_F(SoapStubAdapterTest, CloseAmongCallsStartingSideBySideEndsEachOfThem) {
   Make();
   SetPost(Held(Reply(200, kEchoReply)));
   constexpr int kCallers = 4;
   std::atomic<int> closed{0};
   std::atomic<int> refused{0};
   // The callers start their requests on the test's pool, as its own thread does.
   System::ThreadPool* pool = System::GetCurrentThreadPool();
   std::vector<std::thread> callers;
   for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
         // Paired with DelistThread at the end of the lambda. The handlers below catch the
         // library's exceptions, so those do not skip the delisting.
         pool->EnlistThread();
         try {
            Echo("hello");
            ADD_FAILURE() << "a held call was answered";
         } catch (const NotSupportedException&) {
            ++closed;
         } catch (const InvalidStateException&) {
            ++refused;
         } catch (const Exception& e) {
            // A call that went out unrecorded would only end with its time-out.
            ADD_FAILURE() << e.what();
         }
         pool->DelistThread();
      });
   }
   // Waits for just one held request, so the other callers may be anywhere between starting and
   // sending when Close comes. That overlap is what the test is after.
   WaitUntil([&] { return HeldCount() >= 1; });
   NotSupportedException reason;
   adapter->Close(&reason);
   for (std::thread& caller : callers)
      caller.join();
   // At least one call was held when Close ran, so at least one must end with its reason. The
   // others end in the same way or are refused, depending on how far they got, but together they
   // make up all four.
   EXPECT_GE(closed.load(), 1);
   EXPECT_EQ(closed + refused, kCallers);
}

TEST_F(SoapStubAdapterTest, DurationsFromTheCreatorOrTheConfiguration) {
   KelTest::DefaultLogCapture log;
   Ref<Service::Config> config;
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> view;
   config->GetRootView(view);
   struct Case {
      const char* value; // null: no key
      int64_t expected;
   };
   // The configuration counts in seconds and the result in microseconds: "7" gives 7000000, and a
   // missing key gives the default of 30 seconds as 30000000. The value -1 stays -1 without
   // scaling, while -5 is out of range and falls back to the default.
   const Case kCases[] = {
       {nullptr, 30000000}, {"7", 7000000}, {"0", 0}, {"-1", -1}, {"-5", 30000000},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.value != nullptr ? c.value : "none");
      // Clears the value of the previous row, so that the row without a value really meets a
      // missing key.
      view->Remove("ostra/soapStubAdapter/pingIntervalSeconds");
      if (c.value != nullptr) view->SetString("ostra/soapStubAdapter/pingIntervalSeconds", c.value);
      EXPECT_EQ(Ostra::ResolveSoapStubDuration(Optional<int64_t>(), "pingInterval", 30, view.Get(),
                                               Service::GetDefaultLogger()),
                c.expected);
   }
   EXPECT_NE(log.Text().find("ostra/soapStubAdapter/pingIntervalSeconds out of range: -5, "
                             "ignoring and using default:30"),
             std::string::npos);
   // A value from the creator wins over the configuration, which still holds "-5" and would give
   // 30000000. It is already in microseconds and is passed on unscaled.
   EXPECT_EQ(Ostra::ResolveSoapStubDuration(Optional<int64_t>(-1), "pingInterval", 30, view.Get(),
                                            nullptr),
             -1);
   try {
      // Where a bad configured value is logged and replaced, a bad value from the creator throws.
      Ostra::ResolveSoapStubDuration(Optional<int64_t>(-2), "pingTimeout", 120, nullptr, nullptr);
      ADD_FAILURE() << "accepted";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : negative SoapStubAdapter pingTimeout");
   }
   // The version is the null argument that matters here: the other tests also pass null for the
   // two after it.
   Ref<Ostra::SoapStubAdapter> none;
   EXPECT_THROW(Ostra::CreateSoapStubAdapter(client.Get(), "/sdk", nullptr, nullptr, nullptr,
                                             NoPings(), none),
                InvalidArgumentException);
}

// What makes this document usable is its non-empty instanceId; the reset test below serves
// documents without one.
const std::string kServiceDocument =
    "<?xml version=\"1.0\"?>\n<service><instanceId>instance-1</instanceId></service>";

TEST_F(SoapStubAdapterTest, PingsFollowCallsOnEitherFormOfThePath) {
   for (const char* path : {"/sdk", "/sdk/"}) {
      SCOPED_TRACE(path);
      {
         std::lock_guard<std::mutex> hold(mutex);
         // Drops the requests of the previous path, so that CountGets starts from zero and the
         // paths checked belong to this round.
         requests.clear();
      }
      SetGet(Reply(200, kServiceDocument));
      SetPost(Reply(200, kEchoReply));
      Make(Pings(20000, 5000000), path);
      Echo("hello");
      ASSERT_TRUE(WaitUntil([&] { return CountGets() >= 1; }));
      for (const Seen& seen : Requests()) {
         if (seen.method == "GET") {
            // Both forms of the path must give the same address, with no doubled slash for
            // "/sdk/".
            EXPECT_EQ(seen.path, "/sdk/service");
         }
      }
      adapter->Close(nullptr);
   }
}

TEST_F(SoapStubAdapterTest, AParkedAdapterPingsAtOnceOnItsSecondCall) {
   // A new adapter is parked: its first call schedules a ping a long interval away, and a
   // second call while that timer waits sends the ping at once.
   SetGet(Reply(200, kServiceDocument));
   SetPost(Reply(200, kEchoReply));
   // With an interval of 60 seconds, a ping seen during the test cannot come from the timer, so it
   // must have been sent by the second call.
   Make(Pings(60000000, 5000000));
   Echo("one");
   EXPECT_EQ(CountGets(), 0u);
   Echo("two");
   EXPECT_TRUE(WaitUntil([&] { return CountGets() == 1; }));
}

TEST_F(SoapStubAdapterTest, AFirstRefusedDocumentSwitchesPingsOff) {
   struct Case {
      int32_t status;
      const char* level;
   };
   for (const Case& c : {Case{404, "verbose"}, Case{501, "verbose"}, Case{503, "error"}}) {
      SCOPED_TRACE(c.status);
      // A fresh capture for each status, so that a line logged for an earlier one cannot satisfy
      // the search.
      KelTest::DefaultLogCapture log;
      {
         std::lock_guard<std::mutex> hold(mutex);
         requests.clear();
      }
      SetGet(Reply(c.status, "no"));
      SetPost(Reply(200, kEchoReply));
      Make(Pings(10000, 5000000));
      Echo("one");
      const std::string line = "initial service state request failed, disabling pings. error=" +
                               std::to_string(c.status);
      ASSERT_TRUE(WaitUntil([&] { return log.Text().find(line) != std::string::npos; }));
      EXPECT_NE(log.Text().find(std::string(c.level) + " "), std::string::npos);
      // Later calls send no more pings.
      Echo("two");
      Echo("three");
      // Five times the ping interval of 10 ms, which gives an unwanted ping time to show up before
      // the count is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The one GET is the refused ping itself.
      EXPECT_EQ(CountGets(), 1u);
      adapter->Close(nullptr);
   }
}

TEST_F(SoapStubAdapterTest, UnusableDocumentsAndALaterRefusalResetTheAdapter) {
   KelTest::DefaultLogCapture log;
   SetPost(Reply(200, kEchoReply));
   Make(Pings(10000, 5000000));
   struct Case {
      std::string body;
      const char* why;
   };
   const Case kCases[] = {
       {"<service><instanceId></instanceId></service>",
        "empty instanceId in service state document"},
       {"<other><instanceId>i</instanceId></other>", "empty instanceId in service state document"},
       {"<service><instanceId>", "service state request failed: "},
       {"<service><instanceId>" + std::string(20000000, 'i') + "</instanceId></service>",
        "length of HTTP response body exceeds configured maximum 20000000"},
   };
   // A call in flight when the adapter resets ends with it.
   auto tryEcho = [&](const char* text) {
      try {
         return Echo(text).Get() != nullptr;
      } catch (const CanceledException&) {
         return false;
      }
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.body.substr(0, 50));
      SetGet(Reply(200, c.body));
      // The log is shared by all cases, so a new reset shows as a higher count; merely finding the
      // line would match an earlier case.
      const size_t resets = Count(log.Text(), "Resetting stub adapter for server ");
      // After a reset the adapter is parked: the next call schedules a ping, whose failure
      // may overtake the call. The reset is logged before it takes effect, so a call made
      // right after the previous case's line may have its ping swept away: calls go on.
      ASSERT_TRUE(WaitUntil([&] {
         tryEcho("one");
         return Count(log.Text(), "Resetting stub adapter for server ") > resets;
      }));
      EXPECT_NE(log.Text().find(c.why), std::string::npos);
   }
   // The adapter stays usable; once the instance id is known, a refusal resets it too.
   SetGet(Reply(200, kServiceDocument));
   // A GET beyond this count was answered with the good document, because the behaviour was set
   // before the count was taken.
   const size_t before = CountGets();
   ASSERT_TRUE(WaitUntil([&] {
      tryEcho("two");
      return CountGets() > before;
   }));
   SetGet(Reply(404, "gone"));
   const size_t known = CountGets();
   // Calls keep the pings going.
   ASSERT_TRUE(WaitUntil([&] {
      tryEcho("more");
      // Asks for at least two more GETs, so pinging has gone on after the first refusal. That sets
      // this apart from a refusal of the very first document, which switches pings off.
      return CountGets() > known + 1;
   }));
   ASSERT_TRUE(WaitUntil([&] {
      return log.Text().find(" : service state request failed: HTTP error: 404 Not Found") !=
             std::string::npos;
   }));
   EXPECT_EQ(log.Text().find("disabling pings"), std::string::npos);
   // Tried repeatedly because a reset may still cancel a call; one that gets its result proves
   // that the adapter is usable.
   EXPECT_TRUE(WaitUntil([&] { return tryEcho("more"); }));
}

TEST_F(SoapStubAdapterTest, AnUnansweredPingResetsAndTerminatesTheCallsInFlight) {
   KelTest::DefaultLogCapture log;
   SetPost(Reply(200, kEchoReply));
   SetGet(Held(Reply(200, kServiceDocument)));
   // The held ping times out after 1 second, well before the ten-second limit on calls. The second
   // call must therefore end by the reset, as CanceledException, and not by its own time-out.
   Make(Pings(10000, 1000000));
   Echo("one");
   SetPost(Held(Reply(200, kEchoReply)));
   EXPECT_THROW(Echo("in flight"), CanceledException);
   const std::string text = log.Text();
   EXPECT_NE(text.find("service state request timed out after 1 seconds"), std::string::npos)
       << text;
   EXPECT_NE(text.find("Terminating invocation: server="), std::string::npos) << text;
   EXPECT_NE(text.find(", moref=sctest.Gadget:g1, method=echo"), std::string::npos) << text;
}

} // namespace
