// Work items on a real application thread pool and on a test's manual clock, each run in a
// forked child so that the operation-id generator starts fresh and the application stays per
// process.
#include "qor/common/WorkItem.h"

#include "gen/tovan/VirtualMachine.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/RequestContext.h"
#include "ostra/Stub.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ThreadLogContext.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using KelTest::ChildResult;
using KelTest::RunInChild;
using QorTest::Events;
using QorTest::ExpectReported;
using QorTest::Report;
using QorTest::RunInApp;

std::string RequestOperationId() {
   Ostra::RequestContext* context = Ostra::GetThreadRequestContext();
   Pelion::Ref<Ostra::Any> value;
   if (context != nullptr) {
      context->GetValue("operationID", value);
   }
   return value ? static_cast<Ostra::Primitive<std::string>*>(value.Get())->GetValue() : "<none>";
}

TEST(OperationIdSuffix, FollowsTheParkMillerSequenceFromOne) {
   ChildResult child = RunInChild([] {
      Report("first", Csi::NextOperationIdSuffix(32));
      Report("second", Csi::NextOperationIdSuffix(32));
      // 282475249 = 0x10d63af1: only its low byte for another width.
      Report("third", Csi::NextOperationIdSuffix(8));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"first", "1"}, {"second", "41a7"}, {"third", "f1"}});
}

TEST(QueueWorkItem, DerivesTheOperationIdFromTheCallersAndRestoresTheContext) {
   ChildResult child = RunInApp([] {
      Events ids;
      Csi::QueueWorkItem([&ids] {
         ids.Add(Pelion::Service::GetThreadLogContext("opID"));
         Csi::QueueWorkItem("Ping", [&ids] { ids.Add(Csi::GetCurrentOperationId()); });
      });
      Report("unnamed", ids.WaitForNth(0));
      Report("named", ids.WaitForNth(1));
      // A caller with its own id on a thread outside the pool keeps it afterwards.
      Pelion::Service::SetThreadLogContext("opID", "abc");
      Csi::QueueWorkItem("Ping", [&ids] { ids.Add(Csi::GetCurrentOperationId()); });
      Report("fromAbc", ids.WaitForNth(2));
      Report("callerAfter", Csi::GetCurrentOperationId());
      // Calls made from the item pass the id on through the thread's request context.
      Csi::QueueWorkItem("Call", [&ids] { ids.Add(RequestOperationId()); });
      Report("requestContext", ids.WaitForNth(3));
      Report("requestContextAfter", RequestOperationId());
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"unnamed", "SWI-1"},
                          {"named", "SWI-1-Ping-41a7"},
                          {"fromAbc", "abc-Ping-10d63af1"},
                          {"callerAfter", "abc"},
                          {"requestContext", "abc-Call-60b7acd9"},
                          {"requestContextAfter", "<none>"}});
}

TEST(ScheduleWorkItem, RunsAfterItsDelayWithTheCallersIdAndCanBeCancelled) {
   ChildResult child = RunInApp([] {
      Events runs;
      Pelion::Service::SetThreadLogContext("opID", "sched-7");
      Pelion::Ref<Pelion::System::ScheduledItem> never =
          Csi::ScheduleWorkItem([&runs] { runs.Add("cancelled item ran"); }, 10000000);
      const uint64_t start = Pelion::System::GetMonotonicTime();
      Csi::ScheduleWorkItem(
          [&runs, start] {
             const uint64_t waited = Pelion::System::GetMonotonicTime() - start;
             runs.Add(Csi::GetCurrentOperationId() + (waited >= 20000 ? " late" : " early"));
          },
          20000, "delayed");
      Report("delayed", runs.WaitForNth(0));
      Report("cancel", never->Cancel() ? "withdrawn" : "missed");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"delayed", "sched-7 late"}, {"cancel", "withdrawn"}});
}

TEST(WorkItemTarget, ATestQueueHoldsTheItemsOfItsScopeUntilItsClockReachesThem) {
   ChildResult child = RunInApp([] {
      Events runs;
      {
         CsiTest::ManualWorkItems manual;
         const uint64_t start = manual.Now();
         auto record = [&runs, &manual, start](const std::string& what) {
            runs.Add(what + "@" + std::to_string((manual.Now() - start) / 1000000) + " " +
                     Csi::GetCurrentOperationId());
         };
         Pelion::Service::SetThreadLogContext("opID", "t-1");
         Csi::ScheduleWorkItem([&record] { record("five"); }, 5000000);
         Pelion::Ref<Pelion::System::ScheduledItem> cancelled =
             Csi::ScheduleWorkItem([&record] { record("cancelled"); }, 2000000);
         Csi::QueueWorkItem("Now", [&record] { record("queued"); });
         Report("beforeAdvance", std::to_string(runs.Size()));
         Report("cancel", cancelled->Cancel() ? "withdrawn" : "missed");
         Report("ranInFourSeconds", std::to_string(manual.Advance(4000000)));
         Report("ranInTheFifth", std::to_string(manual.Advance(1000000)));
         Report("order", runs.Joined());
      }
      // The pool takes the items again once the scope has ended.
      Csi::QueueWorkItem("After", [&runs] { runs.Add("pool"); });
      Report("after", runs.WaitForNth(2));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"beforeAdvance", "0"},
                          {"cancel", "withdrawn"},
                          {"ranInFourSeconds", "1"},
                          {"ranInTheFifth", "1"},
                          {"order", "queued@0 t-1-Now-1,five@5 t-1"},
                          {"after", "pool"}});
}

TEST(WorkItemWrapper, DropsMissingObjectsAndPassesCoreExceptionsToThePoolUnlessAskedNotTo) {
   ChildResult child = RunInApp([] {
      KelTest::DefaultLogCapture capture;
      Events done;
      Csi::QueueWorkItem("Thrower", [&done] {
         done.Add("queued");
         throw Pelion::InvalidStateException("queued boom");
      });
      done.WaitForNth(0);
      Csi::ScheduleWorkItem(
          [&done] {
             done.Add("scheduled");
             throw Pelion::InvalidStateException("scheduled boom");
          },
          1000, "", false);
      done.WaitForNth(1);
      Ostra::InitTypes();
      Csi::QueueWorkItem("Gone", [&done] {
         done.Add("missing");
         Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
             new Ostra::Fault::ManagedObjectNotFound());
         fault->SetObj(Ostra::MoRef::Create(static_cast<Ostra::ManagedObjectType*>(
                                                Ostra::GetType<Tovan::VirtualMachine>()),
                                            "vm-7")
                           .Get());
         fault->Throw();
      });
      done.WaitForNth(2);
      // The pool logs an item's exception after the item ran: wait for every expected line.
      KelTest::WaitUntil([&capture] {
         const std::string text = capture.Text();
         return text.find("(queued boom)") != std::string::npos &&
                text.find("ignoring exception") != std::string::npos &&
                text.find("ignoring ManagedObjectNotFound") != std::string::npos;
      });
      const std::string text = capture.Text();
      Report("poolSawQueued", text.find("Worker: Unhandled exception: ") != std::string::npos &&
                                      text.find("(queued boom)") != std::string::npos
                                  ? "yes"
                                  : "no");
      Report("wrapperDroppedScheduled",
             text.find("[InvokeWrapper] Workitem '': ignoring exception scheduled boom") !=
                     std::string::npos
                 ? "yes"
                 : "no");
      Report("wrapperDroppedMissing",
             text.find("[InvokeWrapper] Workitem 'Gone': ignoring ManagedObjectNotFound for "
                       "tovan.VirtualMachine:vm-7") != std::string::npos
                 ? "yes"
                 : "no");
      Report("poolSawMissing",
             text.find("Unhandled exception: ") != text.rfind("Unhandled exception: ") ? "yes"
                                                                                       : "no");
      Report("poolSawScheduled", text.find("(scheduled boom)") != std::string::npos ? "yes" : "no");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"poolSawQueued", "yes"},
                          {"wrapperDroppedScheduled", "yes"},
                          {"poolSawScheduled", "no"},
                          {"wrapperDroppedMissing", "yes"},
                          {"poolSawMissing", "no"}});
}

} // namespace
