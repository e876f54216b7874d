// Incoming calls dispatched into operations: one answer per call whatever happens, faults by
// exception kind, task methods, refused calls, and secrets kept out of traces and errors.
#include "qor/common/test/QorOstraTestSupport.h"

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "qor/common/QorLocker.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using KelTest::kMustNotHappen;
using QorTest::MakeCall;
using QorTest::RecordingResponse;
using QorTest::RunInApp;
using QorTest::StartRuntime;
using QorTest::TestWidget;

// Dispatches the call and waits for its first answer.
std::string Call(TestWidget& widget, const std::string& method,
                 const std::vector<std::string>& arguments, RecordingResponse* keep = nullptr) {
   // Takes a counted reference to the caller's sink or to a new one. A caller that passes its own
   // sink can still look at it afterwards.
   Pelion::Ref<RecordingResponse> response(keep != nullptr ? keep : new RecordingResponse());
   QorOstra::DispatchActivation(
       MakeCall(widget.GetMoRef(), method, arguments, response.Get()).Get());
   // The text returned here matches no expected answer, so a call left unanswered shows up as a
   // readable mismatch.
   if (!response->answers.WaitFor(1)) {
      return "(no answer)";
   }
   // A second answer would show up here.
   response->answers.WaitFor(2, kMustNotHappen);
   // All answers are joined into one text. A call answered twice therefore fails the caller's
   // comparison even if the first answer was right.
   return response->answers.Joined();
}

TEST(QorOstraInvoke, EveryCallIsAnsweredOnceWithItsResultOrTheFaultOfItsFailure) {
   RunInApp([] {
      Pelion::Ref<TestWidget> widget = StartRuntime();
      EXPECT_EQ(Call(*widget, "ping", {"hi"}), "result:pong:hi");
      EXPECT_EQ(Call(*widget, "ping", {"later"}), "result:pong:later");
      // Each pair is the argument of "fail" and the whole answer expected. A NotSupported fault
      // comes through as itself, while a MethodNotFound fault raised inside the method is wrapped
      // in a SystemError that names it. The two plain exceptions become a SystemError with their
      // message.
      const std::pair<const char*, const char*> cases[] = {
          {"fault", "fault:nalva.fault.NotSupported"},
          {"core", "fault:nalva.fault.SystemError(Invalid state)"},
          {"mismatch", "fault:nalva.fault.InvalidType"},
          {"std", "fault:nalva.fault.SystemError(plain failure)"},
          {"nomethod", "fault:nalva.fault.SystemError(nalva.fault.MethodNotFound)"},
      };
      for (const auto& [kind, answer] : cases) {
         EXPECT_EQ(Call(*widget, "fail", {kind}), answer) << kind;
      }
      // Calls on an unknown object, or on one whose type does not fit the reference.
      Pelion::Ref<RecordingResponse> missing(new RecordingResponse());
      // The type is known but no object is registered under "w-404", so the lookup fails before a
      // method can run. The caller must still get its one answer.
      Pelion::Ref<Ostra::MoRef> nobody = Ostra::MoRef::Create(QorTest::WidgetType(), "w-404");
      QorOstra::DispatchActivation(MakeCall(nobody.Get(), "ping", {"x"}, missing.Get()).Get());
      ASSERT_TRUE(missing->answers.WaitFor(1));
      EXPECT_FALSE(missing->answers.WaitFor(2, kMustNotHappen));
      EXPECT_EQ(missing->answers.Joined(), "fault:nalva.fault.ManagedObjectNotFound");
   });
}

// A sink whose result cannot be written, as a result the serializer refuses.
class UnwritableResult : public RecordingResponse {
public:
   // Just the result is refused. SetFault stays that of the recording sink, so the fault that
   // follows can be recorded.
   void SetResult(Ostra::Any*) override { throw Pelion::InvalidStateException(); }
};

TEST(QorOstraInvoke, PropertyReadsFetchAndAResultThatCannotBeWrittenBecomesAFault) {
   RunInApp([] {
      Pelion::Ref<TestWidget> widget = StartRuntime();
      // A property read is dispatched like a method call, with the property's getter as the method
      // and no arguments.
      Ostra::ManagedMethod* getter = QorTest::WidgetType()->FindProperty("label")->GetGetter();
      Pelion::Ref<RecordingResponse> read(new RecordingResponse());
      Pelion::Ref<Ostra::Activation> call(new Ostra::Activation(
          widget->GetMoRef(), getter, {}, nullptr, nullptr, read.Get(),
          Ostra::GetVersion("qortest.version.version1"), std::make_shared<const std::string>(), 0));
      QorOstra::DispatchActivation(call.Get());
      ASSERT_TRUE(read->answers.WaitFor(1));
      EXPECT_EQ(read->answers.Joined(), "result:label");

      // The method itself succeeds here and the failure comes when its result is written. The
      // answer is the same as for the "core" case above, so the exception from the sink is turned
      // into a fault like one thrown by the method.
      Pelion::Ref<RecordingResponse> unwritable(new UnwritableResult());
      EXPECT_EQ(Call(*widget, "ping", {"x"}, unwritable.Get()),
                "fault:nalva.fault.SystemError(Invalid state)");
   });
}

TEST(ManagedObjectMapper, ASecondObjectUnderABoundReferenceStopsTheProcess) {
   KelTest::ScratchDirectory dir;
   // The directory and the configuration are made in the parent, so the log that the child writes
   // is still there to be read after it has died.
   const std::string config = QorTest::WriteAppConfig(dir, "");
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      Pelion::Ref<TestWidget> first(new TestWidget("w-1"));
      Pelion::Ref<TestWidget> second(new TestWidget("w-1"));
      ManagedObjectMapper::Register(first.Get());
      // Both objects have the id "w-1". Were the second accepted, one reference would stand for
      // two objects, so the child is expected to stop here and not reach its normal end.
      ManagedObjectMapper::Register(second.Get(), "");
   });
   EXPECT_FALSE(child.ExitedWith(0));
   // The location is compared as text, number included, so the code that reports it and this test
   // have to be changed together.
   EXPECT_NE(child.output.find("NOT_REACHED zindle/qor/common/qorOstra:850"), std::string::npos)
       << child.output;
   std::string logged;
   // Reads every file in the log directory, so the test need not know under which name the message
   // was written.
   for (const auto& entry : std::filesystem::directory_iterator(dir / "log")) {
      logged += KelTest::ReadFile(entry.path().string());
   }
   EXPECT_NE(logged.find("[QorOstra] Double register of key: 'w-1' and name: ''"),
             std::string::npos)
       << logged;
}

TEST(QorOstraInvoke, TaskMethodsAnswerWithTheirTaskWhoseInfoFollowsTheOperation) {
   RunInApp([] {
      Pelion::Ref<TestWidget> widget = StartRuntime();
      Pelion::Ref<RecordingResponse> response(new RecordingResponse());
      QorOstra::DispatchActivation(
          MakeCall(widget->GetMoRef(), "work", {"block"}, response.Get()).Get());
      // The method is still blocked at this point, so the answer shows that the caller gets the
      // task without waiting for the work to end.
      ASSERT_TRUE(response->answers.WaitFor(1));
      const std::string answer = response->answers.Joined();
      // rfind with position 0 tests for a prefix: the text must begin with "result:task-".
      ASSERT_EQ(answer.rfind("result:task-", 0), 0u) << answer;
      // The first 7 characters are "result:", so "result:task-12" leaves the id "task-12", from
      // which the reference is rebuilt.
      Pelion::Ref<Ostra::MoRef> taskRef = Ostra::MoRef::Create(
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>()), answer.substr(7));
      Pelion::Ref<Ostra::ManagedObject> found;
      ASSERT_TRUE(ManagedObjectMapper::Find(taskRef.Get(), found));
      // A bare pointer into the object that "found" keeps alive. It must not be used after "found"
      // is filled again for the failing task below.
      auto* task = dynamic_cast<QorTask*>(found.Get());
      ASSERT_NE(task, nullptr);
      // Without this wait the operation might still be queued when the info is read, and the state
      // would not have to be running.
      ASSERT_TRUE(widget->started.WaitFor(1));
      Pelion::Ref<Tovan::TaskInfo> info;
      task->GetInfo(info);
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::running);
      EXPECT_EQ(*info->GetName(), "qortest.Widget.work");
      EXPECT_EQ(info->GetDescriptionId(), "qortest.Widget.work");
      EXPECT_EQ(info->GetEntity()->GetId(), "w-1");
      EXPECT_EQ(*info->GetEntityName(), "widget one");
      widget->release.Raise();
      {
         // The state is checked and the wait begun under the task's lock, so a change between the
         // two cannot be missed. The loop looks at the state again after each wake-up, because
         // Wait also returns when its time is over.
         QorLocker hold(*task);
         while (task->GetStateValue() == QorLRO::StateRunning) {
            task->GetMutex().Wait(10000);
         }
      }
      // The info read earlier is not expected to follow the task, so it is fetched again for the
      // end state.
      task->GetInfo(info);
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::success);

      // A failing task method fails its task; its caller already has the task.
      Pelion::Ref<RecordingResponse> failing(new RecordingResponse());
      QorOstra::DispatchActivation(
          MakeCall(widget->GetMoRef(), "work", {"fault"}, failing.Get()).Get());
      ASSERT_TRUE(failing->answers.WaitFor(1));
      // The failure comes after the call has been answered with the task, so it must not lead to a
      // second answer. It is found in the task's info instead.
      EXPECT_FALSE(failing->answers.WaitFor(2, kMustNotHappen));
      Pelion::Ref<Ostra::MoRef> failedRef = Ostra::MoRef::Create(
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>()),
          failing->answers.Joined().substr(7));
      ASSERT_TRUE(ManagedObjectMapper::Find(failedRef.Get(), found));
      auto* failedTask = dynamic_cast<QorTask*>(found.Get());
      // The task may fail some time after the caller got its reference, so the state is polled
      // until it shows the error.
      ASSERT_TRUE(
          KelTest::WaitUntil([&] { return failedTask->GetStateValue() == QorLRO::StateError; }));
      failedTask->GetInfo(info);
      // An assertion and not an expectation, because the next line follows the pointer.
      ASSERT_NE(info->GetError(), nullptr);
      EXPECT_EQ(info->GetError()->GetType()->GetName(), "nalva.fault.NotSupported");
   });
}

TEST(QorOstraInvoke, RefusedCallsAreAnsweredWithTheRefusal) {
   RunInApp(
       [] {
          // The runtime is started with 1 and the configuration below sets the limit for short
          // operations to 1, so a few calls are enough to fill it up.
          Pelion::Ref<TestWidget> widget = StartRuntime(1);
          Pelion::Ref<RecordingResponse> blocker(new RecordingResponse());
          QorOstra::DispatchActivation(
              MakeCall(widget->GetMoRef(), "work", {"block"}, blocker.Get()).Get());
          // The blocker must be running before the pings are sent. Were it still waiting itself,
          // it could change which of them is refused.
          ASSERT_TRUE(widget->started.WaitFor(1));
          std::vector<Pelion::Ref<RecordingResponse>> waiting;
          // With the blocker at work, pings 0 and 1 are kept waiting and ping 2 is one too many.
          // It is answered at once with a fault, while the blocker still runs.
          for (int i = 0; i < 3; ++i) {
             waiting.emplace_back(new RecordingResponse());
             QorOstra::DispatchActivation(
                 MakeCall(widget->GetMoRef(), "ping", {std::to_string(i)}, waiting.back().Get())
                     .Get());
          }
          ASSERT_TRUE(waiting[2]->answers.WaitFor(1));
          EXPECT_EQ(waiting[2]->answers.Joined(),
                    "fault:nalva.fault.SystemError(Too many outstanding operations)");
          // A ping that waits its turn has no answer yet, so it was neither run nor refused.
          EXPECT_TRUE(waiting[0]->answers.All().empty());
          // Lets the blocker finish. The two pings that were kept then run and are answered, which
          // shows that the refusal of the third did not harm them.
          widget->release.Raise();
          ASSERT_TRUE(waiting[0]->answers.WaitFor(1));
          ASSERT_TRUE(waiting[1]->answers.WaitFor(1));
          EXPECT_EQ(waiting[1]->answers.Joined(), "result:pong:1");
       },
       "<task><limit><short>1</short></limit></task>");
}

TEST(QorOstraInvoke, TracesAndErrorLinesHideSecretArguments) {
   RunInApp(
       [] {
          // Made before the runtime starts, so the lines written during the start are searched for
          // secrets as well.
          KelTest::DefaultLogCapture capture;
          Pelion::Ref<TestWidget> widget = StartRuntime();
          // The login fails on purpose: the arguments then have to be kept out of the error lines
          // as well as out of the trace of the call.
          EXPECT_EQ(Call(*widget, "login", {"ann", "s3cret", "chap-value", "1234"}),
                    "fault:nalva.fault.InvalidArgument");
          // The error line may be written after the answer has been given, so the test waits for
          // it before it takes the text.
          ASSERT_TRUE(KelTest::WaitUntil(
              [&] { return capture.Text().find("-- ERROR") != std::string::npos; }));
          const std::string text = capture.Text();
          EXPECT_NE(text.find("[QorOstra] Invoking [login] on [qortest.Widget:w-1] session []"),
                    std::string::npos)
              << text;
          EXPECT_NE(text.find("Arg userName:\n--> "), std::string::npos) << text;
          // For a hidden argument the name stays in the trace and just its value is replaced, so a
          // reader still sees what was passed.
          for (const char* hidden : {"adminPassword", "ChapSecret", "pin"}) {
             EXPECT_NE(text.find(std::string("Arg ") + hidden + ":\n--> (not shown)"),
                       std::string::npos)
                 << hidden;
          }
          // The arguments are listed a second time, nested under "Args:", so hiding them in the
          // first list alone would not be enough.
          EXPECT_NE(text.find("Args:\n--> \n--> Arg userName:"), std::string::npos) << text;
          // Searches the whole captured text and not just the argument lines, so a secret that
          // slips into some other message fails the test too.
          for (const char* secret : {"s3cret", "chap-value", "1234"}) {
             EXPECT_EQ(text.find(secret), std::string::npos) << secret;
          }
          EXPECT_NE(text.find("ann"), std::string::npos);
       },
       "<trace><ostra><verbosity>verbose</verbosity></ostra></trace>");
}

TEST(QorOstraInvoke, CrashOnErrorStopsTheProcessAfterTheReply) {
   KelTest::ScratchDirectory dir;
   // The switch is set in this child's configuration. The same failing call in the test of fault
   // kinds above is answered and its process goes on.
   const std::string config =
       QorTest::WriteAppConfig(dir, "<debug><crashOnError>true</crashOnError></debug>");
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      Pelion::Ref<TestWidget> widget = StartRuntime();
      // Reports the answer as it is given: the stop follows at once.
      class ReportingResponse : public RecordingResponse {
      public:
         void SetFault(Ostra::MethodFault* fault) override {
            RecordingResponse::SetFault(fault);
            // What the sink records in memory is lost with the child, so the answer is also
            // written to the output, where the parent can find it.
            QorTest::Report("answer", answers.Joined());
         }
      };
      Pelion::Ref<RecordingResponse> response(new ReportingResponse());
      QorOstra::DispatchActivation(
          MakeCall(widget->GetMoRef(), "fail", {"std"}, response.Get()).Get());
      // The panic ends the process long before the latch gives up.
      KelTest::ThreadTestFlag never;
      // Keeps the child's main thread alive while the call is handled on another one. Without it
      // the child could end normally before the panic came.
      never.WaitFor();
   });
   EXPECT_FALSE(child.ExitedWith(0));
   // The answer in the output shows that the caller got its fault before the process stopped. The
   // panic text below shows that the stop came from this switch and not from a chance crash.
   EXPECT_NE(child.output.find("answer=fault:nalva.fault.SystemError(plain failure)"),
             std::string::npos)
       << child.output;
   EXPECT_NE(child.output.find("PANIC zindle/qor/common/qorOstra:1567"), std::string::npos)
       << child.output;
}

} // namespace
