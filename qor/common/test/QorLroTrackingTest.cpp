// Background tracking of remote tasks: updates, progress, the end of the remote task, time-outs,
// polling the remote host and forwarding a cancel.
#include "qor/common/test/QorLroTestSupport.h"

#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "ostra/StubAdapter.h"
#include "ostra/nalva/Nalva.h"
#include "qor/common/TaskInfoListener.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/common/test/TaskInfoTestSupport.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using QorTest::Events;
using QorTest::Info;
using QorTest::Publish;
using QorTest::RunInApp;
using QorTest::TaskRef;
using QorTest::TestLro;
using QorTest::TestPublisher;

// The remote host: answers "info" with what the test set and counts CancelTask calls.
class FakeHost : public Ostra::StubAdapterWithServerGuid, public Pelion::ObjectImpl {
public:
   // Calls may arrive on a worker's thread while the test thread sets the info or reads the
   // counters, so one lock covers all three. Neither counter tells which task a call was for, so a
   // test that counts must give the host a single task to serve.
   void InvokeSync(Ostra::MoRef*, Ostra::ManagedMethod* method, const Ostra::Arguments&,
                   Ostra::RequestContext*, Pelion::Ref<Ostra::Any>& result) override {
      std::lock_guard<std::mutex> hold(lock);
      // A method that belongs to a property is taken as a getter and counts as a poll, whichever
      // property it reads. The name is compared just for the other methods.
      if (method->GetProperty() != nullptr) {
         ++polls;
         // The caller gets its own copy, so what it does to the answer cannot change the info kept
         // for the next poll. Before SetInfo the answer is null.
         result = info ? info->Clone() : nullptr;
      } else if (method->GetName() == "cancelTask") {
         ++cancels;
      }
   }
   void InvokeSyncPlain(Ostra::MoRef* reference, Ostra::ManagedMethod* method,
                        const Ostra::Arguments& arguments, Ostra::RequestContext* context,
                        Pelion::Ref<Ostra::Any>& result) override {
      // Forwards so that a plain call is counted like the other synchronous form. It must not take
      // the lock itself: InvokeSync does, and std::mutex cannot be locked twice by one thread.
      InvokeSync(reference, method, arguments, context, result);
   }
   // Both asynchronous forms drop the completion without calling it, so whoever waited for one
   // would get no answer. Polls and cancels are counted on the synchronous path alone.
   void InvokeAsyncPlain(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                         Ostra::RequestContext*, const Ostra::InvokeCompletion&,
                         Pelion::Ref<Pelion::System::ScheduledItem>&) override {}
   void InvokeAsync(Ostra::MoRef*, Ostra::ManagedMethod*, const Ostra::Arguments&,
                    Ostra::RequestContext*, const Ostra::InvokeCompletion&,
                    Pelion::Ref<Pelion::System::ScheduledItem>&) override {}
   void Shutdown() override {}
   void SetConnectionOptions(int32_t, int64_t, int64_t) override {}

   void SetInfo(Tovan::TaskInfo* value) {
      std::lock_guard<std::mutex> hold(lock);
      info = value;
   }
   int Polls() {
      std::lock_guard<std::mutex> hold(lock);
      return polls;
   }
   int Cancels() {
      std::lock_guard<std::mutex> hold(lock);
      return cancels;
   }

private:
   std::mutex lock;
   Pelion::Ref<Tovan::TaskInfo> info;
   int polls = 0;
   int cancels = 0;
};

// The tests fill this by position, so the order of the fields matters: {60, 2, 20, false} is a
// time-out of 60 ms, poll mode 2, a poll interval of 20 ms and no cancelling. Empty braces keep
// the defaults.
struct Tracking {
   int32_t timeoutMs = -2;
   int32_t pollMode = 0;
   int32_t pollIntervalMs = -2;
   bool cancelable = false;
};

// An operation that tracks `remote` and completes with what its success or error function saw.
Pelion::Ref<TestLro> Tracker(TestPublisher* publisher, Ostra::MoRef* remote, Events& outcome,
                             const Tracking& how) {
   // The body runs later on a worker, when a caller's temporary such as TaskRef("haTask-3") is
   // already gone. This counted reference is copied into the closure and keeps the task reference
   // alive until then. The publisher is captured as a bare pointer and the outcome by reference,
   // so the caller must keep both until the operation has completed.
   Pelion::Ref<Ostra::MoRef> task(remote);
   return Pelion::Ref<TestLro>(new TestLro("Tracker", [=, &outcome](TestLro& self) {
      if (how.cancelable) {
         self.SetCancelable(true, false);
      }
      auto listener = std::make_shared<TaskInfoListener>(publisher);
      // The body returns after this call without an outcome. The operation then stays off its
      // worker until an update, a poll or the time-out leads to one of the two functions below.
      self.TrackInBackground(
          listener, task.Get(),
          [&outcome, &self](Tovan::TaskInfo*) {
             // The percentage is read while the success function runs, so "success:100" shows that
             // the progress had reached 100 before the function was called and not just by the end
             // of the operation.
             outcome.Add("success:" + std::to_string(int(self.GetPhasePercent())));
             return true;
          },
          [&outcome](Ostra::MethodFault* fault) {
             outcome.Add("error:" + fault->GetType()->GetName());
             return true;
          },
          100, how.timeoutMs, nullptr, how.pollMode, how.pollIntervalMs);
   }));
}

TEST(QorLroTracking, FollowsTheRemoteTaskToItsEnd) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      Pelion::Ref<Ostra::MoRef> remote = TaskRef("haTask-1");
      Events outcome;
      Pelion::Ref<TestLro> operation = Tracker(publisher.Get(), remote.Get(), outcome, {});
      operation->Queue();
      // Publishing waits until the operation has left its worker, which shows that the body has
      // run and the listener is in place for the update.
      ASSERT_TRUE(
          KelTest::WaitUntil([&] { return operation->GetSchedState() == QorLRO::Descheduled; }));
      Publish(*publisher, remote.Get(), Info(Tovan::TaskInfo::State::running, 50).Get());
      // The update is handled on another thread, hence the wait. The remote 50 percent must show
      // up as the operation's own progress.
      ASSERT_TRUE(KelTest::WaitUntil([&] { return operation->GetPhasePercent() == 50; }));
      // A running state reports progress and nothing more: neither outcome function may have been
      // called yet.
      EXPECT_TRUE(outcome.All().empty());
      Publish(*publisher, remote.Get(), Info(Tovan::TaskInfo::State::success).Get());
      ASSERT_TRUE(operation->WaitForCompletion(10000));
      EXPECT_EQ(outcome.Joined(), "success:100");
      EXPECT_EQ(operation->GetResultState(), QorLRO::StateSuccess);

      // A remote failure without a fault of its own ends in a SystemError.
      Events failed;
      Pelion::Ref<Ostra::MoRef> broken = TaskRef("haTask-2");
      Pelion::Ref<TestLro> second = Tracker(publisher.Get(), broken.Get(), failed, {});
      second->Queue();
      ASSERT_TRUE(
          KelTest::WaitUntil([&] { return second->GetSchedState() == QorLRO::Descheduled; }));
      Publish(*publisher, broken.Get(), Info(Tovan::TaskInfo::State::error).Get());
      ASSERT_TRUE(second->WaitForCompletion(10000));
      EXPECT_EQ(failed.Joined(), "error:nalva.fault.SystemError");
   });
}

TEST(QorLroTracking, SilenceEndsInATimeOutWithOrWithoutPolling) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      Events quiet;
      // Nothing is published for this task and poll mode 0 is used, so the 30 ms time-out is the
      // one thing that can end it. The 10 seconds below just bound a failing test.
      Pelion::Ref<TestLro> plain =
          Tracker(publisher.Get(), TaskRef("haTask-3").Get(), quiet, {30, 0, -2, false});
      plain->Queue();
      ASSERT_TRUE(plain->WaitForCompletion(10000));
      EXPECT_EQ(quiet.Joined(), "error:tovan.fault.Timedout");

      // Polling a host nobody can reach: the count-down is not reset by the empty poll.
      Events unreachable;
      // With a poll every 20 ms and a time-out of 60 ms, a count-down restarted by empty polls
      // would not run out, and the wait below would fail after its 10 seconds. The publisher must
      // still be without a connection here.
      Pelion::Ref<TestLro> polling =
          Tracker(publisher.Get(), TaskRef("haTask-4").Get(), unreachable, {60, 2, 20, false});
      polling->Queue();
      ASSERT_TRUE(polling->WaitForCompletion(10000));
      EXPECT_EQ(unreachable.Joined(), "error:tovan.fault.Timedout");

      // A poll that sees the task succeed ends the tracking at once.
      Pelion::Ref<FakeHost> host(new FakeHost());
      host->SetInfo(Info(Tovan::TaskInfo::State::success).Get());
      // Set after the two cases above, which share this publisher and depend on its having no
      // connection.
      publisher->SetConnection(host.Get());
      Events polled;
      // No update is published for this task, so the success can come from a poll alone. The long
      // time-out keeps a time-out from getting in first.
      Pelion::Ref<TestLro> seen =
          Tracker(publisher.Get(), TaskRef("haTask-5").Get(), polled, {10000, 2, 20, false});
      seen->Queue();
      ASSERT_TRUE(seen->WaitForCompletion(10000));
      EXPECT_EQ(polled.Joined(), "success:100");
      // The exact number depends on timing, so the test asks for at least one.
      EXPECT_GE(host->Polls(), 1);
   });
}

TEST(QorLroTracking, ACancelIsForwardedToTheRemoteTaskOnce) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      Pelion::Ref<FakeHost> host(new FakeHost());
      Pelion::Ref<Ostra::MoRef> remote = TaskRef("haTask-6");
      Events outcome;
      Pelion::Ref<TestLro> operation =
          Tracker(publisher.Get(), remote.Get(), outcome, {-2, 0, -2, true});
      operation->Queue();
      ASSERT_TRUE(
          KelTest::WaitUntil([&] { return operation->GetSchedState() == QorLRO::Descheduled; }));
      // The cancel is asked for while the operation is parked and no update has come yet, so the
      // request has to be remembered until one does.
      operation->Cancel();
      Pelion::Ref<Tovan::TaskInfo> running = Info(Tovan::TaskInfo::State::running);
      running->SetCancelable(true);
      // Without a connection nothing is sent; the next update tries again.
      Publish(*publisher, remote.Get(), running.Get());
      // Version 1 shows that the channel has taken in the first update. Connecting earlier could
      // let that update find the host, and the case without a connection would go untested.
      ASSERT_TRUE(KelTest::WaitUntil(
          [&] { return publisher->GetChannelForUpdate(remote.Get(), false)->GetVersion() == 1; }));
      publisher->SetConnection(host.Get());
      // Three equal updates give three chances to send the cancel, yet the host must see a single
      // CancelTask call.
      for (int update = 0; update < 3; ++update) {
         Publish(*publisher, remote.Get(), running.Get());
      }
      ASSERT_TRUE(KelTest::WaitUntil([&] { return host->Cancels() == 1; }));
      // The remote task ends in success in spite of the cancel, and the operation takes over that
      // end instead of reporting a cancel of its own.
      Publish(*publisher, remote.Get(), Info(Tovan::TaskInfo::State::success).Get());
      ASSERT_TRUE(operation->WaitForCompletion(10000));
      // Counted again after completion: the wait above stops at the first call and would miss a
      // repeated one sent by a later update.
      EXPECT_EQ(host->Cancels(), 1);
      EXPECT_EQ(outcome.Joined(), "success:100");
   });
}

} // namespace
