// The notification lists and the queueing listener. Each list test runs in a child with an
// application thread pool, so that it starts from empty lists.
#include "qor/csi/notifications/kelNotification/Notification.h"

#include "gen/tovan/Tovan.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/NotificationListMutex.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Csi::Notifications;
using Pelion::Ref;
using HostNotification = Notification<HostStateChange>;

// Follows a posted notification to the listeners of its change type, either by a direct call or
// through a work queue that hands over batches of changes. Recorder, Processor and Counter note
// what arrives, and the log capture shows refusals, exceptions and stale drops. The lists are
// shared by the whole process, so tests that use them run in a child and call Init before adding
// listeners. The dump test needs no list.
constexpr int64_t kIdleLimitMs = 10000;
const char kHostChange[] = "Csi::Notifications::HostStateChange";

Ref<HostNotification> NewNotification() {
   return Ref<HostNotification>(new HostNotification(Ref<HostStateChange>(new HostStateChange)));
}

// Writes what it is called for, in order, into the test's record: its name for a notification,
// with "+" or "-" for the added and removed hooks. `onNextHandle` runs once, on the next
// notification.
class Recorder : public NotificationHandler<HostStateChange>, public Pelion::ObjectImpl {
public:
   // The record is held by reference and must outlive the recorder. Recorders that share one show
   // their calls in a single sequence.
   Recorder(const std::string& name, std::vector<std::string>& calls) : name(name), calls(calls) {}

   bool Handle(const Ref<HostNotification>&) override {
      // The name goes in before the hook runs, so whatever the hook causes is recorded after it.
      calls.push_back(name);
      if (onNextHandle) {
         // The hook is cleared before it is called, so it stays spent even if it throws, and the
         // next notification is handled normally.
         std::exchange(onNextHandle, nullptr)();
      }
      return true;
   }
   void ListenerAdded() override { calls.push_back(name + "+"); }
   void ListenerRemoved() override { calls.push_back(name + "-"); }

   std::function<void()> onNextHandle;

private:
   const std::string name;
   std::vector<std::string>& calls;
};

// A class of its own, so that a log line can be seen to name it.
class Thrower : public Recorder {
public:
   using Recorder::Recorder;
};

// The using-declaration makes WaitIdle public, so a test can wait until the queue has drained
// before it looks at results.
class TestQueue : public Csi::WorkQueue {
public:
   using Csi::WorkQueue::WaitIdle;
   using Csi::WorkQueue::WorkQueue;
};

// One ProcessQueuedChanges call: the changes it was given and the thread it ran on.
struct Batch {
   std::vector<Ref<HostStateChange>> changes;
   std::thread::id thread;
};

// Counts the notifications it queues and records each batch it processes.
class Processor : public QueueingListener<HostStateChange>, public Pelion::ObjectImpl {
public:
   Processor(Csi::WorkQueue* queue, KelTest::RecordedValues<Batch>& batches)
       : QueueingListener(queue), batches(batches) {}

   bool Handle(const Ref<HostNotification>& notification) override {
      // Counted on arrival, so the number includes notifications that are later dropped as stale.
      // It is atomic because several threads may post at once.
      ++queued;
      return QueueingListener::Handle(notification);
   }
   void ProcessQueuedChanges(const std::vector<Ref<HostStateChange>>& changes) override {
      batches.Add(Batch{changes, std::this_thread::get_id()});
   }

   std::atomic<int> queued{0};

private:
   KelTest::RecordedValues<Batch>& batches;
};

class NotificationLists : public ::testing::Test {
protected:
   // Runs `body` in a child with an application, after the lists' start step, with what the
   // default logger writes from before that step on.
   static void InChild(const std::function<void(KelTest::DefaultLogCapture& log)>& body) {
      QorTest::RunInApp([&body] {
         // The capture starts before Init so that the line Init logs is in it.
         KelTest::DefaultLogCapture log;
         // A failed assertion returns from this lambda, so the body does not run without its
         // lists.
         ASSERT_TRUE(Init());
         body(log);
      });
   }
};

template <typename... T> std::vector<Ref<QorMutex>> ListLocks() {
   return {Ref<QorMutex>(&NotificationListMutex<T>::Get())...};
}

std::vector<Ref<QorMutex>> EveryListLock() {
   return ListLocks<VmStateChange, VmReservationRequest, CompatListChange, IsolationChange,
                    ClusterConfigChange, ClusterMembershipChange, DsStateChange, HostStateChange,
                    VmAppStateChange, VmHeartbeatStateChange, DumpStateChange, ClusterStateChange,
                    CompleteClusterStateChange, ExecutionInterrupt, InitialProtectedList,
                    HostAgentCnxChange, Tovan::Event::Event, KvStoreChange, TiviqStateChange>();
}

TEST_F(NotificationLists, InitMakesEveryTypesLockAtLevelOneAndAgainReplacesThem) {
   InChild([](KelTest::DefaultLogCapture& log) {
      EXPECT_EQ(log.Count("[Notifications::Init] Setting up the notifications subsystem."), 1);
      EXPECT_NE(log.Text().find("sub=Notifications] [Notifications::Init]"), std::string::npos)
          << log.Text();
      // These references keep the first locks alive across the second Init. Without them a new
      // lock could be given a freed one's address, and the comparison of pointers below would
      // prove nothing.
      const std::vector<Ref<QorMutex>> first = EveryListLock();
      // Matches the number of types named in EveryListLock; adding a type there means changing
      // this count.
      ASSERT_EQ(first.size(), 19u);
      EXPECT_TRUE(Init());
      const std::vector<Ref<QorMutex>> second = EveryListLock();
      for (size_t i = 0; i < first.size(); ++i) {
         SCOPED_TRACE(i);
         EXPECT_EQ(second[i]->GetName(), "NotificationListMutex<T>");
         EXPECT_EQ(second[i]->GetLevel(), 1);
         EXPECT_NE(second[i].Get(), first[i].Get());
      }
   });
}

TEST_F(NotificationLists, DuplicatesAndStrangersAreRefusedSilently) {
   InChild([](KelTest::DefaultLogCapture& log) {
      std::vector<std::string> calls;
      Ref<Recorder> a(new Recorder("a", calls));
      Ref<Recorder> b(new Recorder("b", calls));
      Ref<Recorder> never(new Recorder("never", calls));
      // The number at the end is the list's size after the change: 1 and 2 for the two additions,
      // then 1 again once the first listener is removed.
      const std::string adding =
          std::string("[Notification::AddListener] Adding listener of type ") + kHostChange +
          ": (anonymous namespace)::Recorder (listeners = ";
      const std::string removing =
          std::string("[Notification::RemoveListener] Removing listener of type ") + kHostChange +
          ": (anonymous namespace)::Recorder (listeners = ";
      const struct {
         bool add;
         Recorder* listener;
         bool answer;
         std::string logged;
      } steps[] = {
          {true, a.Get(), true, adding + "1)"},    {true, a.Get(), false, ""},
          {true, b.Get(), true, adding + "2)"},    {false, never.Get(), false, ""},
          {false, a.Get(), true, removing + "1)"}, {false, a.Get(), false, ""},
      };
      // With no listener at all a notification goes nowhere.
      log.Clear();
      HostNotification::Notify(NewNotification());
      // The search text leaves out the first letter so that it finds both "Listener" and
      // "listener".
      EXPECT_EQ(log.Count("istener"), 0);
      for (const auto& step : steps) {
         SCOPED_TRACE(testing::Message() << (step.add ? "add " : "remove ") << step.listener);
         log.Clear();
         EXPECT_EQ(step.add ? HostNotification::AddListener(step.listener)
                            : HostNotification::RemoveListener(step.listener),
                   step.answer);
         // A refused step must log nothing, so an empty expected text means a count of zero.
         EXPECT_EQ(log.Count("listener of type"), step.logged.empty() ? 0 : 1) << log.Text();
         if (!step.logged.empty()) {
            EXPECT_TRUE(log.Contains(step.logged)) << log.Text();
         }
      }
      HostNotification::Notify(NewNotification());
      // Hooks ran for the three accepted steps only, and the final notification reached just b.
      // The repeated add, the repeated removal and the stranger left no entry.
      EXPECT_EQ(calls, (std::vector<std::string>{"a+", "b+", "a-", "b"}));
   });
}

TEST_F(NotificationLists, AListenersCoreExceptionEndsThatDeliveryOnly) {
   InChild([](KelTest::DefaultLogCapture& log) {
      std::vector<std::string> calls;
      Ref<Recorder> a(new Recorder("a", calls));
      Ref<Thrower> b(new Thrower("b", calls));
      Ref<Recorder> c(new Recorder("c", calls));
      // The cast gives the braced list a single element type, which the loop needs to deduce it.
      for (Recorder* listener : {a.Get(), static_cast<Recorder*>(b.Get()), c.Get()}) {
         HostNotification::AddListener(listener);
      }
      calls.clear();
      b->onNextHandle = [] { throw Pelion::InvalidArgumentException(); };
      HostNotification::Notify(NewNotification());
      // The listener c comes after b and is not called, since the exception ends the delivery at
      // b. Notify itself returns normally.
      EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
      ASSERT_EQ(log.Count("threw exception"), 1) << log.Text();
      EXPECT_TRUE(log.Contains("Listener (anonymous namespace)::Thrower threw exception: "))
          << log.Text();
      EXPECT_TRUE(log.Find("threw exception").at(0).find("Invalid argument") != std::string::npos)
          << log.Text();
      EXPECT_TRUE(log.Find("threw exception").at(0).find(" error ") != std::string::npos)
          << log.Text();

      calls.clear();
      HostNotification::Notify(NewNotification());
      // The listener that threw is still in the list, and with its hook spent the delivery reaches
      // all three.
      EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));

      // Anything else is the poster's to handle, and is not logged.
      calls.clear();
      b->onNextHandle = [] { throw std::runtime_error("not a core exception"); };
      EXPECT_THROW(HostNotification::Notify(NewNotification()), std::runtime_error);
      EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
      // The count is still the 1 from the first exception, so the second one added no line.
      EXPECT_EQ(log.Count("threw exception"), 1);
   });
}

// Handle runs under no lock of the lists (the lock is not recursive: taking it again would
// panic), on the list as it was when the notification was posted.
TEST_F(NotificationLists, AListenerMayChangeTheListWhileANotificationIsDelivered) {
   InChild([](KelTest::DefaultLogCapture&) {
      std::vector<std::string> calls;
      Ref<Recorder> a(new Recorder("a", calls));
      Ref<Recorder> b(new Recorder("b", calls));
      Ref<Recorder> c(new Recorder("c", calls));
      HostNotification::AddListener(a.Get());
      HostNotification::AddListener(b.Get());
      // While its own notification is being delivered, a takes out b, which has not been called
      // yet, and adds c.
      a->onNextHandle = [&] {
         EXPECT_TRUE(HostNotification::RemoveListener(b.Get()));
         EXPECT_TRUE(HostNotification::AddListener(c.Get()));
      };
      calls.clear();
      HostNotification::Notify(NewNotification());
      // The hooks "b-" and "c+" run inside a's handler. After that b still gets this notification
      // although it has left the list, and c does not get it.
      EXPECT_EQ(calls, (std::vector<std::string>{"a", "b-", "c+", "b"}));
      calls.clear();
      HostNotification::Notify(NewNotification());
      EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
   });
}

TEST_F(NotificationLists, AQueueingListenerDropsWhatWasQueuedBeforeItRejoined) {
   InChild([](KelTest::DefaultLogCapture& log) {
      KelTest::RecordedValues<Batch> batches;
      // Not started yet: what is queued waits.
      Ref<TestQueue> queue(new TestQueue("stale", 1));
      Ref<Processor> listener(new Processor(queue.Get(), batches));
      HostNotification::AddListener(listener.Get());
      // These three are queued under incarnation 1. The removal and the second addition below
      // bring the listener to incarnation 3, which makes them stale.
      for (int i = 0; i < 3; ++i) {
         HostNotification::Notify(NewNotification());
      }
      HostNotification::RemoveListener(listener.Get());
      HostNotification::AddListener(listener.Get());
      const Ref<HostNotification> fresh = NewNotification();
      HostNotification::Notify(fresh);
      // All four were queued, the three old ones included: staleness is judged when the queue
      // processes an item, not when it is posted.
      EXPECT_EQ(listener->queued.load(), 4);

      ASSERT_TRUE(queue->Start(true));
      ASSERT_TRUE(queue->WaitIdle(kIdleLimitMs));
      // A stale item produces no batch, not even an empty one, so the fresh notification's batch
      // stands alone.
      ASSERT_EQ(batches.Size(), 1u);
      EXPECT_EQ(batches.At(0).changes, fresh->GetChanges());
      const std::string stale = std::string("[QueueingListener::ProcessingCallback] {change_t=") +
                                kHostChange +
                                "} Received stale notification. Its incarnation is 1, current "
                                "incarnation is 3";
      EXPECT_EQ(log.Count(stale), 3) << log.Text();
      EXPECT_NE(log.Find(stale).at(0).find(" info "), std::string::npos) << log.Text();
   });
}

TEST_F(NotificationLists, ANotificationOfTwoChangesIsProcessedOnceInOrderOnTheQueue) {
   InChild([](KelTest::DefaultLogCapture&) {
      KelTest::RecordedValues<Batch> batches;
      Ref<TestQueue> queue(new TestQueue("batches", 2));
      queue->Start(false);
      Ref<Processor> listener(new Processor(queue.Get(), batches));
      HostNotification::AddListener(listener.Get());
      const Ref<HostStateChange> first(new HostStateChange);
      const Ref<HostStateChange> second(new HostStateChange);
      Ref<HostNotification> notification(new HostNotification(first));
      notification->AddChange(second);
      HostNotification::Notify(notification);
      ASSERT_TRUE(queue->WaitIdle(kIdleLimitMs));
      // Two changes in one notification make one call with both, in the order they were added.
      ASSERT_EQ(batches.Size(), 1u);
      EXPECT_EQ(batches.At(0).changes, (std::vector<Ref<HostStateChange>>{first, second}));
      // The posting thread only queues; the processing happens on another thread.
      EXPECT_NE(batches.At(0).thread, std::this_thread::get_id());
   });
}

// Counts what reaches it from any thread.
class Counter : public NotificationHandler<HostStateChange>, public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<HostNotification>&) override {
      ++handled;
      return true;
   }
   std::atomic<int> handled{0};
};

// Every notification a queueing listener queued is processed or dropped as stale, exactly once,
// while other threads post and the listener leaves and rejoins its list.
TEST_F(NotificationLists, PostersAndListChangesOnManyThreadsLoseNothing) {
   InChild([](KelTest::DefaultLogCapture& log) {
      constexpr int kPosters = 3;
      constexpr int kPerPoster = 300;
      KelTest::RecordedValues<Batch> batches;
      Ref<TestQueue> queue(new TestQueue("busy", 2));
      queue->Start(false);
      Ref<Processor> queueing(new Processor(queue.Get(), batches));
      // This listener never leaves the list during the posting, so it must see all 3 * 300 = 900
      // notifications whatever the churner does.
      Ref<Counter> steady(new Counter);
      HostNotification::AddListener(steady.Get());
      HostNotification::AddListener(queueing.Get());
      std::atomic<bool> posting{true};
      std::thread churner([&] {
         Ref<Counter> passing(new Counter);
         while (posting.load()) {
            // Notifications posted between this removal and the addition two lines down miss the
            // queueing listener altogether. That is why its results are compared with its own
            // queued count and not with 900.
            HostNotification::RemoveListener(queueing.Get());
            HostNotification::AddListener(passing.Get());
            HostNotification::AddListener(queueing.Get());
            HostNotification::RemoveListener(passing.Get());
         }
      });
      std::vector<std::thread> posters;
      for (int i = 0; i < kPosters; ++i) {
         posters.emplace_back([] {
            for (int n = 0; n < kPerPoster; ++n) {
               HostNotification::Notify(NewNotification());
            }
         });
      }
      for (std::thread& poster : posters) {
         poster.join();
      }
      // The flag must be cleared before the join, or the churner would loop for ever. It is
      // cleared after the posters have finished, so the list keeps changing for as long as they
      // post.
      posting = false;
      churner.join();
      // The numbers below are final only once the posters and the churner are joined and the queue
      // is idle.
      ASSERT_TRUE(queue->WaitIdle(kIdleLimitMs));
      EXPECT_EQ(steady->handled.load(), kPosters * kPerPoster);
      const int stale = log.Count("Received stale notification");
      // Each queued notification carries one change and ends either as a batch or as a stale line
      // in the log, so the two counts add up to what was queued.
      EXPECT_EQ(int(batches.Size()) + stale, queueing->queued.load());

      // Back in its list, it processes what comes next.
      const size_t before = batches.Size();
      // The churner tests its flag only between full rounds, and a round puts the queueing
      // listener back, so it is in the list here.
      HostNotification::Notify(NewNotification());
      ASSERT_TRUE(queue->WaitIdle(kIdleLimitMs));
      EXPECT_EQ(batches.Size(), before + 1);
   });
}

// Says when the list lets it go.
class Farewell : public NotificationHandler<HostStateChange>, public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<HostNotification>&) override { return true; }

protected:
   ~Farewell() override {
      const char text[] = "listener released\n";
      // The size is reduced by one to leave out the terminating null.
      KelTest::WriteToStderr(text, sizeof text - 1);
   }
};

TEST(NotificationListsAtExit, TheListsReleaseTheirListeners) {
   KelTest::ChildResult child = KelTest::RunInChild([] {
      Init();
      Ref<Farewell> listener(new Farewell);
      HostNotification::AddListener(listener.Get());
      // Drops the test's own reference, so that the list is what keeps the listener alive.
      listener.Reset();
      KelTest::WriteToStderr("exiting\n", 8);
      // A normal exit runs the destructors of static objects, and the release of the listener is
      // expected from there.
      exit(0);
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   // The order is the point: the listener goes after "exiting" is written, so it survived the
   // Reset and was released during the exit.
   EXPECT_NE(child.output.find("exiting\nlistener released\n"), std::string::npos) << child.output;
}

std::string DumpOf(QueueingListener<HostStateChange>& listener, int32_t indent) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   listener.Dump(*writer, indent);
   return writer->GetString();
}

TEST(QueueingListenerDump, WritesItselfThenItsQueueEightBlanksDeeper) {
   KelTest::RecordedValues<Batch> batches;
   Ref<TestQueue> queue(new TestQueue("dumped", 1));
   Ref<Processor> queued(new Processor(queue.Get(), batches));
   char address[32];
   // The dump prints the queue's address in hexadecimal, padded to at least eight digits, so the
   // expected text is built the same way.
   snprintf(address, sizeof address, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(queue.Get()));
   // With an indent of 2 the listener starts at column 2, its queue field at 6 and the queue's own
   // fields at 10. The queue was never started, hence no threads and no items.
   EXPECT_EQ(DumpOf(*queued, 2), std::string("  QueueingListener<change_t> = object\n"
                                             "      _queue = ") +
                                     address +
                                     "\n"
                                     "          _numThreads = 0\n"
                                     "          _started       = false\n"
                                     "          _postHook      = empty functor\n"
                                     "          _items.size()  = 0\n");
   // A listener without a queue can still be dumped and prints NULL in place of the address, with
   // no nested fields.
   Ref<Processor> alone(new Processor(nullptr, batches));
   EXPECT_EQ(DumpOf(*alone, 0), "QueueingListener<change_t> = object\n"
                                "    _queue = NULL\n");
}

} // namespace
