// The agent's adapter server: what is queued, what is refused or answered at once, and the
// operation ids and classes calls run with.
#include "qor/csi/kel/service/KelAdapterServer.h"

#include "gen/nalva/query/PropertyCollector.h"
#include "ostra/Primitive.h"
#include "ostra/RequestContext.h"
#include "pelion/core/Clock.h"
#include "qor/common/ActivationResponder.h"
#include "qor/common/QorOstra.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/kel/service/test/api/CallFixtures.h"
#include "qor/csi/kel/service/test/api/LayerRuntime.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using KelApiTest::MakeSession;
using KelApiTest::NotedResponse;
using KelApiTest::ServiceCall;
using Pelion::Ref;

// Sends calls through the running adapter server and checks both ends: the answer that reaches the
// caller's sink and the calls that reach the test service. The layer is started first inside the
// app harness, with a flag that says whether the host agent counts as connected. Service calls
// pass through a queue, so their answers are waited for with `Answer`; collector calls are
// answered before `Dispatch` returns, so two tests read the sink straight away.
std::vector<Ref<Ostra::Any>> LoginArguments() {
   return {Ostra::Primitive<std::string>::Create("qoruser"),
           Ostra::Primitive<std::string>::Create(KelApiTest::kKnownPassword),
           Ostra::Primitive<int>::Create(443)};
}

// Dispatches and waits for the answer, which reaches the sink the call was made with.
std::string Answer(const Ref<Ostra::Activation>& call) {
   // Taken before the dispatch, because a validated call has its response replaced by a responder;
   // afterwards this cast would name the wrong type. The reference also keeps the sink alive
   // during the wait.
   Ref<NotedResponse> sink(static_cast<NotedResponse*>(call->GetResponse()));
   KelOstra_GetAdapterServer()->Dispatch(call.Get());
   return sink->WaitForAnswer();
}

TEST(KelAdapterServer, WithoutTheHostAgentOnlyLoginIsQueued) {
   QorTest::RunInApp([] {
      Ref<KelApiTest::TestKelService> service = KelApiTest::StartLayer(false);
      Ref<Pelion::Session> session = MakeSession();
      Ref<NotedResponse> login(new NotedResponse());
      EXPECT_EQ(Answer(ServiceCall("login", session.Get(), login.Get(), nullptr, LoginArguments())),
                "result");
      Ref<NotedResponse> info(new NotedResponse());
      EXPECT_EQ(Answer(ServiceCall("retrieveClusterInfo", session.Get(), info.Get())),
                "fault:nalva.fault.HostNotReachable");
      // Only the login got through: the refused call was answered without reaching the service.
      // The assertion stops the test here because the next line indexes the list.
      ASSERT_EQ(service->Calls().size(), 1u);
      EXPECT_EQ(service->Calls()[0].method, "login");

      // Once the connection is up the same call runs.
      Csi::SetHostAgentConnectedQuery([] { return true; });
      Ref<NotedResponse> again(new NotedResponse());
      EXPECT_EQ(Answer(ServiceCall("retrieveClusterInfo", session.Get(), again.Get())), "result");
      EXPECT_EQ(service->Calls().back().method, "retrieveClusterInfo");
   });
}

// Queued, refused and collector calls alike: once validated, a call is answered through a
// responder that keeps its start and passes exactly one answer on to the caller's sink.
TEST(KelAdapterServer, AValidatedCallIsAnsweredThroughAResponderThatKeepsItsStart) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      KelApiTest::StartLayer(false);
      auto* collector =
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostra::Core::PropertyCollector>());
      // Each case holds a function, not a finished call, because the activation needs the sink
      // that the loop creates for it.
      struct Case {
         const char* name;
         std::function<Ref<Ostra::Activation>(NotedResponse*)> call;
         std::string answer;
      };
      const Case cases[] = {
          {"queued",
           [](NotedResponse* sink) {
              return ServiceCall("login", MakeSession().Get(), sink, nullptr, LoginArguments());
           },
           "result"},
          {"host agent away",
           [](NotedResponse* sink) {
              return ServiceCall("retrieveClusterInfo", MakeSession().Get(), sink);
           },
           "fault:nalva.fault.HostNotReachable"},
          {"collector",
           [collector](NotedResponse* sink) {
              return KelApiTest::MakeCall(collector, "propertyCollector", "cancelWaitForUpdates",
                                          {}, MakeSession().Get(), sink);
           },
           "fault:nalva.fault.ManagedObjectNotFound"},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         Ref<NotedResponse> sink(new NotedResponse());
         Ref<Ostra::Activation> call = c.call(sink.Get());
         // The start time has to fall between this reading and one taken after the answer. All
         // three come from the monotonic clock, so a change of the wall clock cannot upset the
         // order.
         const uint64_t before = Pelion::System::GetMonotonicTime();
         EXPECT_EQ(Answer(call), c.answer);
         // `Answer` has returned, so the call now holds whatever the server put in place of the
         // sink. The cast gives null if the sink is still there, and the assertion stops before it
         // is used.
         auto* responder = dynamic_cast<QorOstra::ActivationResponder*>(call->GetResponse());
         ASSERT_NE(responder, nullptr);
         EXPECT_LE(before, responder->GetStartTime());
         EXPECT_LE(responder->GetStartTime(), Pelion::System::GetMonotonicTime());
         // The responder sits between server and sink; a second answer passed through it would
         // make this two.
         EXPECT_EQ(sink->Answers().size(), 1u);
      }
      EXPECT_TRUE(log.Contains("[QorOstra] Answered [login] after ")) << log.Text();
   });
}

TEST(KelAdapterServer, OperationIdsFollowTheCallersOrAreNew) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Ref<KelApiTest::TestKelService> service = KelApiTest::StartLayer(true);
      Ref<Pelion::Session> session = MakeSession();
      // Each round makes one call with the caller's id and one without, and waits for each answer
      // before the next dispatch. The recorded calls therefore alternate: 0, 2 and 4 carry "abc",
      // 1, 3 and 5 carry none.
      for (int i = 0; i < 3; ++i) {
         Ref<Ostra::RequestContext> context;
         Ostra::CreateRequestContext(context);
         context->SetValue("operationID", Ostra::Primitive<std::string>::Create("abc").Get());
         Ref<NotedResponse> given(new NotedResponse());
         EXPECT_EQ(
             Answer(ServiceCall("retrieveHostList", session.Get(), given.Get(), context.Get())),
             "result");
         Ref<NotedResponse> fresh(new NotedResponse());
         EXPECT_EQ(Answer(ServiceCall("retrieveHostList", session.Get(), fresh.Get())), "result");
      }
      // An empty id counts as none.
      Ref<Ostra::RequestContext> empty;
      Ostra::CreateRequestContext(empty);
      empty->SetValue("operationID", Ostra::Primitive<std::string>::Create("").Get());
      Ref<NotedResponse> blank(new NotedResponse());
      EXPECT_EQ(Answer(ServiceCall("retrieveHostList", session.Get(), blank.Get(), empty.Get())),
                "result");
      const std::vector<KelApiTest::TestKelService::Call> calls = service->Calls();
      // Three rounds of two calls and the one with the blank id; the loop below relies on this
      // count and order.
      ASSERT_EQ(calls.size(), 7u);
      for (size_t i = 0; i < calls.size(); ++i) {
         // Index 6 is even but belongs to the blank id, so `i < 6` puts it with the new ids: 4
         // gives true, 5 and 6 give false.
         const bool given = i < 6 && i % 2 == 0;
         // The whole id must match. A caller's "abc" gains a dash and one or two hex digits, so
         // repeated use of one id can still be told apart; a new id is one to eight hex digits
         // with no prefix.
         EXPECT_TRUE(std::regex_match(calls[i].opId,
                                      std::regex(given ? "abc-[0-9a-f]{1,2}" : "[0-9a-f]{1,8}")))
             << i << ": " << calls[i].opId;
      }
      // Every operation runs for the user the layer names.
      EXPECT_EQ(log.Count("realUser=Username] [QorLRO] -- BEGIN"), 7) << log.Text();
   });
}

TEST(KelAdapterServer, OnlyTheFilterDestroyIsABlocker) {
   QorTest::RunInApp([] {
      KelApiTest::StartLayer(true);
      // Starts from a value other than the expected one, so the change to `Blocker` is seen to
      // come from the lookup.
      QorLRO::LroPriority priority = QorLRO::ShortRunning;
      EXPECT_TRUE(
          QorLRO::GetMethodPriority("nalva.query.PropertyCollector.Filter::destroy", priority));
      EXPECT_EQ(priority, QorLRO::Blocker);
      // Put back because the successful lookup left `Blocker` here. The two misses below must
      // return false and leave the variable alone, which the last line checks.
      priority = QorLRO::ShortRunning;
      EXPECT_FALSE(QorLRO::GetMethodPriority("csi.KelService::login", priority));
      // The same method name on the collector itself, not on its filter: the lookup goes by the
      // full type name.
      EXPECT_FALSE(QorLRO::GetMethodPriority("nalva.query.PropertyCollector::destroy", priority));
      EXPECT_EQ(priority, QorLRO::ShortRunning);
   });
}

TEST(KelAdapterServer, AnUnregisteredCollectorIsAnsweredAtOnceWithoutAnOperation) {
   QorTest::RunInApp([] {
      // With the host agent away a queued call would be refused as unreachable: the answer
      // shows the call never reached the operation path.
      KelApiTest::StartLayer(false);
      Ref<NotedResponse> response(new NotedResponse());
      auto* type =
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostra::Core::PropertyCollector>());
      Ref<Ostra::Activation> call =
          KelApiTest::MakeCall(type, "propertyCollector", "cancelWaitForUpdates", {},
                               MakeSession().Get(), response.Get());
      // Dispatched directly instead of through `Answer`: the sink is read without waiting, so the
      // fault must already be there when `Dispatch` returns.
      KelOstra_GetAdapterServer()->Dispatch(call.Get());
      EXPECT_EQ(response->Answers(),
                std::vector<std::string>{"fault:nalva.fault.ManagedObjectNotFound"});
   });
}

TEST(KelAdapterServer, RunsCollectorCallsOnTheCallersThread) {
   // Chosen before the app starts, because the port goes into the configuration the app is started
   // with.
   const int32_t port = KelTest::FreeLoopbackPort();
   QorTest::RunInApp(
       [] {
          KelTest::DefaultLogCapture log;
          KelApiTest::StartLayer(false);
          // The ports are set up before the start that uses them, and either failure ends the
          // test, since without a registered collector the calls below would get a not-found
          // fault.
          ASSERT_TRUE(Kel_InitPorts());
          // Registers the collector under "propertyCollector".
          ASSERT_TRUE(KelOstra_Start());
          auto* type = static_cast<Ostra::ManagedObjectType*>(
              Ostra::GetType<Ostra::Core::PropertyCollector>());
          Ref<NotedResponse> answered(new NotedResponse());
          // The host agent is away here, yet the call succeeds: that refusal applies to service
          // calls, not to the collector's.
          KelOstra_GetAdapterServer()->Dispatch(
              KelApiTest::MakeCall(type, "propertyCollector", "cancelWaitForUpdates", {},
                                   MakeSession("qoruser").Get(), answered.Get())
                  .Get());
          // Read with no wait, so the result must have been delivered during `Dispatch`.
          EXPECT_EQ(answered->Answers(), std::vector<std::string>{"result"});

          // Arguments the method cannot take fail inside the invocation.
          Ref<NotedResponse> refused(new NotedResponse());
          KelOstra_GetAdapterServer()->Dispatch(
              KelApiTest::MakeCall(type, "propertyCollector", "createFilter", {},
                                   MakeSession("qoruser").Get(), refused.Get())
                  .Get());
          EXPECT_EQ(refused->Answers(), std::vector<std::string>{"fault:nalva.fault.SystemError"});
          // One line for the two calls: the failed `createFilter` logs it, the successful call
          // before it does not.
          EXPECT_EQ(log.Count("Unexpected Exception: "), 1) << log.Text();
          // Stops the adapters while the app is still running, before the harness takes it down.
          QorOstra::StopSoapAdapters();
       },
       "<kel><soapAdapterPort>" + std::to_string(port) + "</soapAdapterPort></kel>");
}

TEST(HostAgentConnected, IsFalseUntilAQueryIsInstalled) {
   EXPECT_FALSE(Csi::IsHostAgentConnected());
   Csi::SetHostAgentConnectedQuery([] { return true; });
   EXPECT_TRUE(Csi::IsHostAgentConnected());
   // A null query is allowed and counts as not connected. It also removes the lambda, so the
   // answer set here does not outlast the test.
   Csi::SetHostAgentConnectedQuery(nullptr);
   EXPECT_FALSE(Csi::IsHostAgentConnected());
}

TEST(KelAdapterServer, RefusesThePlainFormOfTaskMethods) {
   QorTest::RunInApp([] {
      // Started as connected, so the refusal below cannot be blamed on an absent host agent.
      KelApiTest::StartLayer(true);
      Ref<NotedResponse> response(new NotedResponse());
      Ref<Ostra::Activation> call = ServiceCall("shutdown", MakeSession().Get(), response.Get());
      // The refusal reaches the caller as a thrown method fault, so code that calls this directly
      // has to be ready to catch it.
      EXPECT_THROW(KelOstra_GetAdapterServer()->DispatchPlainTaskCall(call.Get()),
                   Ostra::MethodFault::Exception);
   });
}

} // namespace
