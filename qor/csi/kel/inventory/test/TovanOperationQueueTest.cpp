// The operation queue on operations the test ends itself, its items started on a manual
// scheduler.
#include "qor/csi/kel/inventory/TovanOperationQueue.h"
#include "gen/tovan/VirtualMachine.h"
#include "ostra/CheckedCast.h"
#include "ostra/Registration.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/TaskInfoListener.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pelion::Ref;

// Task items in these tests never wait on their publisher.
class UnpublishedListener : public TaskInfoListener {
public:
   // Every listener gets the same idle publisher, since the base class takes one in its
   // constructor and these tests have none to offer.
   UnpublishedListener() : TaskInfoListener(Idle()) {}

private:
   static TaskInfoPublisher* Idle() {
      // Made once, on the first call. The reference taken here is not given back, so the publisher
      // outlives the listeners that were built with its pointer.
      static TaskInfoPublisher* const publisher = [] {
         auto* made = new KelTaskInfoPublisher();
         made->IncRef();
         return made;
      }();
      return publisher;
   }
};

using Queue = Csi::TovanOperationQueue<UnpublishedListener>;

// Work goes through three steps that the tests drive by hand. EnqueueAsync takes a place or waits,
// scheduler->Advance(0) runs the posted start, and a callback fetched with At() ends the item.
// Until that callback is called the item counts as running.
class TovanOperationQueueTest : public testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   // An operation that hands the test its two callbacks when it starts.
   Queue::OperationFn Held() {
      // Nothing is ended here. The item keeps its place until the test calls one of the saved
      // callbacks, which is how a test holds exactly as many places as it wants.
      return [this](const Queue::ResultFn& result, const Queue::ErrorFn& error) {
         std::lock_guard<std::mutex> hold(lock);
         started.push_back({result, error});
      };
   }
   struct Started {
      Queue::ResultFn result;
      Queue::ErrorFn error;
   };
   size_t StartedCount() {
      std::lock_guard<std::mutex> hold(lock);
      return started.size();
   }
   // Returns a copy, so the lock is free again when the test calls the callback and a later
   // push_back cannot move it away. An index that has not started makes at() throw
   // std::out_of_range.
   Started At(size_t index) {
      std::lock_guard<std::mutex> hold(lock);
      return started.at(index);
   }

   // Declared before the scheduler, which is built on it, and so destroyed after it.
   Pelion::System::Testing::ManualClock clock;
   Ref<Pelion::System::Testing::ManualScheduler> scheduler{
       new Pelion::System::Testing::ManualScheduler(clock)};
   // Sends work items to the manual scheduler for the life of the fixture, so a started operation
   // is seen only after Advance().
   Csi::ScopedWorkItemTarget target{*scheduler};
   // At most 32 items run and 131072 wait. The counts in the tests below follow from these two
   // numbers.
   Ref<Queue> queue{new Queue(32, 131072)};
   std::mutex lock;
   std::vector<Started> started;
};

TEST_F(TovanOperationQueueTest, TheThirtyThirdWaitsAndStartsWhenOneEnds) {
   // Each end records how many items still wait when its callback runs.
   std::vector<std::string> ended;
   // One more than the 32 places: items 0 to 31 run and item 32 waits. Each callback copies its
   // own i, while all of them write to the same list.
   for (int i = 0; i < 33; ++i) {
      queue->EnqueueAsync(
          Held(),
          [this, &ended, i](const Ref<Ostra::Any>&) {
             ended.push_back(std::to_string(i) + " " + std::to_string(queue->GetWaitingCount()));
          },
          nullptr);
   }
   scheduler->Advance(0);
   EXPECT_EQ(StartedCount(), 32u);
   EXPECT_EQ(queue->GetRunningCount(), 32u);
   EXPECT_EQ(queue->GetWaitingCount(), 1u);

   // Ending item 5 takes item 32 off the waiting list before the callback of item 5 runs, so the
   // callback reads 0 waiting and records "5 0".
   At(5).result(nullptr);
   EXPECT_EQ(ended, std::vector<std::string>{"5 0"});
   // The freed place is handed on as a post, so item 32 starts with this call and the running
   // count is back at 32.
   scheduler->Advance(0);
   EXPECT_EQ(StartedCount(), 33u);
   EXPECT_EQ(queue->GetRunningCount(), 32u);
   // Items may end in any order. Start number 32 is the item that waited, and with nothing left to
   // take its place two ends bring the count from 32 to 30.
   At(32).result(nullptr);
   At(0).result(nullptr);
   EXPECT_EQ(queue->GetRunningCount(), 30u);
   EXPECT_EQ(ended, (std::vector<std::string>{"5 0", "32 0", "0 0"}));
}

TEST_F(TovanOperationQueueTest, AFullQueueRefusesTheNextWithItsExceptionAndLog) {
   KelTest::DefaultLogCapture log;
   // No Advance() is called, yet 131072 items wait afterwards rather than all of them: an item
   // takes its running place when it is enqueued, not when its operation starts.
   for (int i = 0; i < 32 + 131072; ++i) {
      queue->EnqueueAsync(Held(), nullptr, nullptr);
   }
   EXPECT_EQ(queue->GetWaitingCount(), 131072u);
   try {
      // The refusal reaches the caller as an exception from EnqueueAsync itself. The waiting count
      // checked at the end shows that the refused item was not added.
      queue->EnqueueAsync(Held(), nullptr, nullptr);
      FAIL() << "no exception";
   } catch (const Queue::QueueFullException& e) {
      EXPECT_STREQ(e.what(), "Container full: TOVAN operation queue is full");
   }
   EXPECT_TRUE(
       log.Contains("[TovanOperationQueue::EnqueueInt] Queue overflow (max size is 131072)"))
       << log.Text();
   EXPECT_EQ(queue->GetWaitingCount(), 131072u);
}

TEST_F(TovanOperationQueueTest, RacingEndsCompleteAnItemOnce) {
   // Atomic because the two callbacks may run on different threads.
   std::atomic<int> calls{0};
   constexpr int kItems = 200;
   for (int i = 0; i < kItems; ++i) {
      queue->EnqueueAsync(
          Held(), [&](const Ref<Ostra::Any>&) { ++calls; }, [&](Pelion::Exception*) { ++calls; });
      scheduler->Advance(0);
      // Each round ends its item before the next is enqueued, so start number i belongs to round
      // i.
      Started item = At(size_t(i));
      Pelion::Exception failure("lost");
      // One thread fails the item while the other completes it. Whichever comes first must win and
      // the later one must do nothing; the round is repeated 200 times to meet different
      // interleavings. The exception lives on this stack frame, so the join below must come before
      // the round ends.
      std::thread other([&] { item.error(&failure); });
      item.result(nullptr);
      other.join();
   }
   // A second callback for an item would add to the total of 200, and a lost one would lower it.
   EXPECT_EQ(calls.load(), kItems);
   EXPECT_EQ(queue->GetRunningCount(), 0u);
}

TEST_F(TovanOperationQueueTest, ATaskItemWhoseResultIsNoTaskEndsInTheErrorCallback) {
   struct Case {
      const char* what;
      Ref<Ostra::Any> result;
   };
   // Both a reference to an object of another type and no reference at all must end with the same
   // error text.
   const Case cases[] = {
       {"a VM", Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                         Ostra::GetType<Tovan::VirtualMachine>()),
                                     "vm-1")},
       {"nothing", nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string error;
      bool succeeded = false;
      // The operation captures its own reference to the result.
      Ref<Ostra::Any> given = c.result;
      queue->EnqueueAsyncTask(
          [given](const Queue::ResultFn& result, const Queue::ErrorFn& fail) {
             // If result() throws on the wrong type, the operation hands the exception on to
             // fail(), as an operation with its own error handling would. The item still has to
             // end in its error callback and give its place back.
             try {
                result(given);
             } catch (Pelion::Exception& e) {
                fail(&e);
             }
          },
          "VmPowerOn", [&](const Ref<Ostra::Any>&) { succeeded = true; },
          [&](Pelion::Exception* e) { error = e->what(); });
      scheduler->Advance(0);
      EXPECT_FALSE(succeeded);
      EXPECT_EQ(error, "MoRef is not of type Tovan::Task");
      EXPECT_EQ(queue->GetRunningCount(), 0u);
   }
}

TEST_F(TovanOperationQueueTest, AnOperationThatThrowsAnythingFailsAndFreesItsPlace) {
   KelTest::DefaultLogCapture log;
   struct Case {
      const char* what;
      Queue::OperationFn operation;
      const char* error;
   };
   // The error text depends on what is thrown. An empty function throws std::bad_function_call
   // when called, and like other standard exceptions its text gets the prefix "Operation failed:
   // ". A Pelion exception keeps its own text, and anything else is reported as of unknown type.
   const Case cases[] = {
       {"empty", nullptr, "Operation failed: bad_function_call"},
       {"standard", [](const auto&, const auto&) { throw std::runtime_error("socket gone"); },
        "Operation failed: socket gone"},
       {"core", [](const auto&, const auto&) { throw Pelion::IOException("read"); },
        "IO error: read"},
       {"other", [](const auto&, const auto&) { throw 7; },
        "Operation failed: exception of unknown type"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // More than the queue runs at once: a lost place would leave the last ones waiting.
      std::vector<std::string> errors;
      for (int i = 0; i < 40; ++i) {
         queue->EnqueueAsync(c.operation, nullptr,
                             [&](Pelion::Exception* e) { errors.push_back(e->what()); });
      }
      // One call is enough for all 40: the first 32 fail, and the starts of the other 8, posted as
      // places free up, run within the same Advance().
      scheduler->Advance(0);
      EXPECT_EQ(errors, std::vector<std::string>(40, c.error));
      EXPECT_EQ(queue->GetRunningCount(), 0u);
      EXPECT_EQ(queue->GetWaitingCount(), 0u);
   }
   EXPECT_TRUE(log.Contains("[TovanOperationQueue] Operation failed: socket gone")) << log.Text();
   // The queue still runs the next operation.
   queue->EnqueueAsync(Held(), nullptr, nullptr);
   scheduler->Advance(0);
   // Held() was not used in the cases above, so this is the first start it records.
   EXPECT_EQ(StartedCount(), 1u);
}

// Posts to the pool fail while `refusals` is above 0.
class RefusingScheduler : public Pelion::System::Testing::ManualScheduler {
public:
   using ManualScheduler::ManualScheduler;
   // Counts a refusal down and throws before the item reaches the base class, so a refused item is
   // not queued and a value of 1 fails just the next post.
   void QueueWork(const Pelion::Functor<void>& item) override {
      if (refusals > 0) {
         --refusals;
         throw Pelion::NotInitializedException("no pool");
      }
      ManualScheduler::QueueWork(item);
   }
   std::atomic<int> refusals{0};
};

TEST_F(TovanOperationQueueTest, APostThatThrowsLosesNoPlace) {
   Ref<RefusingScheduler> refusing(new RefusingScheduler(clock));
   // Takes over from the fixture's target within this test. Declared after the scheduler it names,
   // it is gone before that scheduler is released.
   Csi::ScopedWorkItemTarget posts(*refusing);
   std::vector<std::string> errors;
   const Queue::ErrorFn recordError = [&](Pelion::Exception* e) { errors.push_back(e->what()); };

   // A refused first post reaches the caller, and the count is as before.
   refusing->refusals = 1;
   // The caller learns of the failure from the exception alone. recordError is not called as well,
   // which the single entry expected in errors further down confirms.
   EXPECT_THROW(queue->EnqueueAsync(Held(), nullptr, recordError), Pelion::NotInitializedException);
   EXPECT_EQ(queue->GetRunningCount(), 0u);
   EXPECT_EQ(queue->GetWaitingCount(), 0u);

   // A waiting item whose post fails when a place frees ends in its error callback; the one
   // behind it starts.
   for (int i = 0; i < 34; ++i) {
      // Items 0 to 31 run, and items 32 and 33 wait.
      queue->EnqueueAsync(Held(), nullptr, recordError);
   }
   refusing->Advance(0);
   // Fatal on failure, because At(0) below needs a started item.
   ASSERT_EQ(StartedCount(), 32u);
   refusing->refusals = 1;
   // Item 32 is next, its post is refused, and it ends in recordError without an exception
   // reaching this call. The freed place then goes to item 33.
   At(0).result(nullptr);
   EXPECT_EQ(errors, std::vector<std::string>{"Operation could not be started: no pool"});
   refusing->Advance(0);
   // 32 first starts and item 33, which is start number 32. The refused item 32 never started.
   EXPECT_EQ(StartedCount(), 33u);
   EXPECT_EQ(queue->GetRunningCount(), 32u);
   EXPECT_EQ(queue->GetWaitingCount(), 0u);
   // Start 0 has ended already, so starts 1 to 32 are the 32 items still running.
   for (size_t i = 1; i < 33; ++i) {
      At(i).result(nullptr);
   }
   EXPECT_EQ(queue->GetRunningCount(), 0u);
}

TEST_F(TovanOperationQueueTest, ATaskItemWithoutATaskPublisherFailsAndFreesItsPlace) {
   QorTest::StringConfig config("<kel/>");
   // With no maker the connection created next has no task publisher, which is the condition under
   // test, so this must come before the connection is made.
   HalCnx::SetTaskPublisherMaker(nullptr);
   Ref<HalCnx> connection(new HalCnx());
   // Uses the real listener type in place of the fixture's queue, whose listener is given an idle
   // publisher.
   Ref<Csi::TovanOperationQueue<KelTaskInfoListener>> tracked(
       new Csi::TovanOperationQueue<KelTaskInfoListener>(32, 131072));
   // Stays false: the item fails before its operation is called, so no task is begun that nobody
   // could follow.
   bool called = false;
   std::string error;
   tracked->EnqueueAsyncTask([&](const auto&, const auto&) { called = true; }, "VmReset", nullptr,
                             [&](Pelion::Exception* e) {
                                // A method fault is identified by the name of its fault type. Any
                                // other exception gives its text, so an unexpected one shows up in
                                // the comparison below.
                                auto* fault = dynamic_cast<Ostra::MethodFault::Exception*>(e);
                                error = fault != nullptr ? fault->GetFault()->GetType()->GetName()
                                                         : e->what();
                             });
   scheduler->Advance(0);
   EXPECT_FALSE(called);
   EXPECT_EQ(error, "nalva.fault.HostCommunication");
   EXPECT_EQ(tracked->GetRunningCount(), 0u);
}

} // namespace
