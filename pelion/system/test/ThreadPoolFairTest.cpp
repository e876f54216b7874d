// The fair pool with real threads: start-up, queues, posting, limits, shutdown.
#include "pelion/system/test/PoolTestSupport.h"

#include "pelion/core/SystemFactory.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/core/TypeName.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace Pelion::System::Testing {
namespace {

using namespace KelTest;

// Drives a real fair pool through its public calls and watches it from outside, by captured log
// lines, the recording thread control and flags raised inside work items. A test first changes the
// settings it needs, then calls StartPool, which creates the pool and enlists the test thread.
// TearDown undoes this in reverse and waits for the pool's threads to end. State that settles on
// another thread is polled with WaitUntil, while absence is checked by waiting for kMustNotHappen.
class FairPoolTest : public testing::Test {
protected:
   FairPoolTest() {
      Service::CreateScratchConfig(config);
      config->GetView("pelion/threadPool", settings);
   }

   // Enlists the test thread, as the application does with the main thread.
   ThreadPoolFair* StartPool() {
      // The settings are handed over here, so a test has to write its keys before this call.
      ThreadPoolFair::Create(settings.Get(), control.Get(), pool);
      pool->EnlistThread();
      return pool.Get();
   }
   void TearDown() override {
      // The pool is null if the test never started one.
      if (pool) {
         pool->Shutdown();
         // Delisting has to happen on the thread that enlisted itself, and while the pool is still
         // referenced.
         pool->DelistThread();
         pool = nullptr;
      }
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   Ref<WorkQueue> CreateQueue(const std::string& name, int32_t priority, bool serial = false,
                              const std::string& completion = "") {
      WorkQueueSpec spec;
      spec.name = name;
      spec.priority = priority;
      // An empty name leaves the choice to the pool, which goes by the priority.
      spec.completionQueue = completion;
      Ref<WorkQueue> queue;
      if (serial) {
         pool->CreateSerialWorkQueue(spec, queue);
      } else {
         pool->CreateWorkQueue(spec, queue);
      }
      return queue;
   }

   KelTest::DefaultLogCapture log;
   Ref<Service::Config> config;
   Ref<Service::Config::View> settings;
   Ref<RecordingThreadControl> control{new RecordingThreadControl()};
   Ref<ThreadPoolFair> pool;
};

TEST_F(FairPoolTest, DefaultKeysStartFourWorkersTwoIoThreadsAndTheFairThread) {
   StartPool();
   EXPECT_EQ(log.Count("Thread pool fair initial threads spawned. IO: 2, Min workers: 4, Max "
                       "workers: 13, Reservation ratio: 9"),
             1);
   // 4 workers, 2 I/O threads and 1 fair thread.
   EXPECT_EQ(control->Started(), 7);
   // The start count is complete at once, but the names are polled because the new threads may not
   // have shown up under them yet.
   EXPECT_TRUE(WaitUntil([this] {
      return control->CountNamed("worker") == 4 && control->CountNamed("IO") == 2 &&
             control->CountNamed("fair") == 1;
   }));
   ThreadPool::Limits limits;
   pool->GetConfig(limits);
   EXPECT_EQ(limits.TaskMin, 2);
   EXPECT_EQ(limits.TaskMax, 10);
   EXPECT_EQ(limits.IoMin, 2);
   EXPECT_EQ(limits.IoMax, 2);
   // The test has made no queue yet, so the three are the pool's own.
   EXPECT_NE(pool->ToString().find("queues:3]"), std::string::npos);
}

TEST_F(FairPoolTest, SingleThreadedStartWaitsForTheFirstItem) {
   settings->SetBool("initSingleThreaded", true);
   settings->SetString("threadNamePrefix", "abc");
   StartPool();
   // Creating the pool and enlisting the test thread start nothing; the first queued item does.
   EXPECT_EQ(control->Started(), 0);
   ThreadTestFlag ran;
   pool->QueueWork([&ran] { ran.Raise(); });
   EXPECT_TRUE(ran.WaitFor(kMustHappen));
   // One initial worker (which may start another as it gets busy), the I/O threads and the
   // fair thread.
   EXPECT_EQ(log.Count("Min workers: 4"), 1);
   EXPECT_TRUE(WaitUntil([this] {
      return control->CountNamed("abc-IO") == 2 && control->CountNamed("abc-fair") == 1 &&
             control->CountNamed("abc-worker") >= 1;
   }));
   // 2 I/O threads, the fair thread, the initial worker and at most one more make 5. A normal
   // start would have reached 7.
   EXPECT_LE(control->Started(), 5);
}

struct BadSpec {
   const char* name;
   int32_t priority;
   const char* completion;
   const char* message;
};
// Priorities run from 0 to 25, so 26 and -1 are out of range. A named completion queue must
// already exist, and priorities below 4 must name one, which is why 3 fails here while 4 is
// accepted with an empty name.
const BadSpec kBadSpecs[] = {
    {"", 10, "", "Invalid argument"},
    {"q", 26, "", "Invalid argument"},
    {"q", -1, "", "Invalid argument"},
    {"q", 10, "missing", "Invalid argument : Completion queue does not exist"},
    {"q", 3, "", "Invalid argument : Completion queue not specified for high priority queue."},
};

TEST_F(FairPoolTest, InvalidQueueSpecsAreRefused) {
   StartPool();
   for (const BadSpec& c : kBadSpecs) {
      SCOPED_TRACE(c.message);
      try {
         CreateQueue(c.name, c.priority, false, c.completion);
         ADD_FAILURE() << "created";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
      // A refused spec must not leave a half-made queue behind under its name.
      Ref<WorkQueue> found;
      pool->FindWorkQueue(c.name, found);
      EXPECT_FALSE(found);
   }
}

TEST_F(FairPoolTest, ADuplicateNameIsLoggedAndRefused) {
   StartPool();
   Ref<WorkQueue> first = CreateQueue("dup", 10);
   try {
      // Kind and priority differ from the first queue, so the name alone causes the clash.
      CreateQueue("dup", 12, true);
      ADD_FAILURE() << "created";
   } catch (const AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already exists: Queue : dup");
   }
   EXPECT_EQ(log.Count("Queue creation failed. Queue[dup] already exists."), 1);
   Ref<WorkQueue> found;
   pool->FindWorkQueue("dup", found);
   // The failed attempt must not replace the queue that already holds the name.
   EXPECT_EQ(found.Get(), first.Get());
}

struct CompletionCase {
   int32_t priority;
   const char* completion;
   const char* expected;
};
// Without a name, priorities 4 to 8 complete on the I/O completion queue, 9 to 16 on the I/O queue
// and 17 upwards on the long-task queue. The rows sit on the edges of these bands. An explicit
// name wins at any priority, and a queue may name itself, as the first row does.
const CompletionCase kCompletions[] = {
    {2, "own", "own"},
    {4, "", ThreadPoolFair::kIoCompletionQueueName},
    {8, "", ThreadPoolFair::kIoCompletionQueueName},
    {9, "", ThreadPoolFair::kIoQueueName},
    {16, "", ThreadPoolFair::kIoQueueName},
    {17, "", ThreadPoolFair::kLongTaskQueueName},
    {25, ThreadPoolFair::kIoQueueName, ThreadPoolFair::kIoQueueName},
};

TEST_F(FairPoolTest, TheCompletionQueueFollowsThePriority) {
   StartPool();
   for (const CompletionCase& c : kCompletions) {
      SCOPED_TRACE(c.priority);
      Ref<WorkQueue> queue = CreateQueue("own", c.priority, false, c.completion);
      Ref<WorkQueue> completion;
      queue->GetCompletionQueue(completion);
      EXPECT_EQ(completion->GetName(), c.expected);
      Ref<WorkQueue> removed;
      // Every row reuses the name, so the next creation would fail as a duplicate without this
      // removal.
      pool->RemoveWorkQueue("own", removed);
      EXPECT_EQ(removed.Get(), queue.Get());
   }
   // One line for each of the seven rows.
   EXPECT_EQ(log.Count("Work queue own removed."), 7);
   Ref<WorkQueue> removed;
   // Removing an unknown name does not throw; it logs and hands back nothing.
   pool->RemoveWorkQueue("own", removed);
   EXPECT_FALSE(removed);
   EXPECT_EQ(log.Count("Queue removal failed. Queue[own] does not exists."), 1);
   EXPECT_EQ(CreateQueue("s", 5, true)->ToString(),
             "WorkQueue.s, type = serial, priority = 5 , itemWeight = 1");
}

TEST_F(FairPoolTest, SerialItemsRunOneAtATimeInOrder) {
   StartPool();
   Ref<WorkQueue> serial = CreateQueue("serial", 16, true);
   std::mutex mutex;
   std::vector<int> order;
   std::atomic<int> inside{0};
   std::atomic<bool> overlapped{false};
   ThreadTestFlag done;
   for (int i = 0; i < 20; ++i) {
      serial->QueueWork([&, i] {
         // fetch_add returns the count from before this item, so anything but 0 means that another
         // item is inside. Once an overlap is recorded the counter is no longer raised, which does
         // not matter because the result stands.
         overlapped = overlapped || inside.fetch_add(1) != 0;
         // Gives another worker the chance to step in, so that a queue that is not serial would be
         // caught.
         std::this_thread::yield();
         inside.fetch_sub(1);
         std::lock_guard<std::mutex> hold(mutex);
         order.push_back(i);
         // The size is read under the mutex, so exactly one item, the twentieth to finish, raises
         // the flag.
         if (order.size() == 20) {
            done.Raise();
         }
      });
   }
   ASSERT_TRUE(done.WaitFor(kMustHappen));
   // The last item may still hold the mutex: it must let go before the test's end destroys it.
   std::lock_guard<std::mutex> hold(mutex);
   EXPECT_FALSE(overlapped);
   for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(order[i], i);
   }
}

TEST_F(FairPoolTest, ItemsRunOnTheirQueueUnderThePostersOpId) {
   StartPool();
   // Outside a work item an enlisted thread counts as working for the long-task queue.
   EXPECT_EQ(pool->GetCurrentWorkQueue(), pool->GetLongTaskQueue());
   Ref<WorkQueue> queue = CreateQueue("mine", 12);
   // The context belongs to the posting thread, so the worker can see op-7 only if the item
   // carries it along.
   Service::SetThreadLogContext("opId", "op-7");
   WorkQueue* seen = nullptr;
   std::string opId;
   ThreadTestFlag ran;
   queue->QueueWork([&] {
      seen = pool->GetCurrentWorkQueue();
      opId = Service::GetThreadLogContext("opId");
      ran.Raise();
   });
   // Cleared on the posting thread alone; the item keeps the id it was posted under.
   Service::SetThreadLogContext("opId", "");
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_EQ(seen, queue.Get());
   EXPECT_EQ(opId, "op-7");

   // This thread was never enlisted, so it has no current queue and the call throws instead of
   // returning null.
   std::thread stranger(
       [this] { EXPECT_THROW(pool->GetCurrentWorkQueue(), WrongThreadException); });
   stranger.join();
}

TEST_F(FairPoolTest, BoundCompletionsRunOnTheCompletionQueue) {
   StartPool();
   Ref<WorkQueue> queue = CreateQueue("bound", 12);
   WorkQueue* seen = nullptr;
   ThreadTestFlag ran;
   auto wrapped =
       pool->GetWorkBinder()->Bind(1, queue.Get(),
                                   ThreadPoolWorkBinder::TransferHandler(
                                       [&](const boost::system::error_code&, size_t transferred) {
                                          EXPECT_EQ(transferred, 5u);
                                          seen = pool->GetCurrentWorkQueue();
                                          ran.Raise();
                                       }));
   // Called by hand in place of an I/O operation that has ended with 5 bytes transferred.
   wrapped(boost::system::error_code(), 5);
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   // The queue has priority 12 and names no completion queue, so its completions go to the I/O
   // queue and not to the queue itself.
   EXPECT_EQ(seen, pool->GetIoQueue());
   EXPECT_EQ(&pool->GetWorkBinder()->GetIoService(), &pool->GetIoService());
}

// The item made at Bind takes the handler over: no copy of it, and the wrapper, still held
// here, does not keep it once it ran on the worker.
TEST_F(FairPoolTest, BoundHandlersAreMovedIntoTheirItemAndDroppedAfterTheyRan) {
   StartPool();
   Ref<WorkQueue> queue = CreateQueue("moved", 12);
   Testing::HandlerProbe probe;
   // Both observers are taken before the probe moves into the handler. The weak pointer must not
   // keep the probe alive, or the expiry below could not happen.
   std::shared_ptr<std::atomic<int>> copies = probe.copies;
   std::weak_ptr<int> life = probe.life;
   ThreadTestFlag ran;
   auto wrapped = pool->GetWorkBinder()->Bind(
       0, queue.Get(),
       ThreadPoolWorkBinder::TransferHandler(
           [probe = std::move(probe), &ran](const boost::system::error_code&, size_t) {
              ran.Raise();
           }));
   wrapped(boost::system::error_code(), 5);
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   // The handler raises the flag while it still exists, so its destruction has to be polled.
   EXPECT_TRUE(WaitUntil([&] { return life.expired(); }));
   EXPECT_EQ(copies->load(), 0);
}

// Counts its living instances in a counter owned by the test, which must outlive every one of
// them.
class CountedError : public CanceledException {
public:
   explicit CountedError(std::atomic<int>& alive) : alive(alive) { ++alive; }
   // Copies have to be counted too: the destructor lowers the counter for each instance, so an
   // uncounted copy would make it drop too far.
   CountedError(const CountedError& other) : CanceledException(other), alive(other.alive) {
      ++alive;
   }
   ~CountedError() override { --alive; }

private:
   std::atomic<int>& alive;
};

TEST_F(FairPoolTest, CompletionsReceiveTheirErrorWhichIsDeletedAfterwards) {
   StartPool();
   std::atomic<int> alive{0};
   Exception* received = nullptr;
   // Ownership passes to the pool with QueueCompletion, so the test does not delete the error.
   Exception* sent = new CountedError(alive);
   pool->QueueCompletion(sent, 3, [&](Exception* error, int count) {
      EXPECT_EQ(count, 3);
      received = error;
   });
   EXPECT_TRUE(WaitUntil([&] { return alive.load() == 0; }));
   // The object is gone by now, so only the addresses are compared. Equality shows that the
   // callback got the error itself and not a copy.
   EXPECT_EQ(received, sent);
}

TEST_F(FairPoolTest, SchedulesRunAfterTheirDelayUnlessCancelled) {
   StartPool();
   Ref<ScheduledItem> item;
   // A negative delay is refused, while the 0 used below is valid.
   EXPECT_THROW(pool->ScheduleWork([](ScheduledItem*) {}, -1, item), InvalidArgumentException);

   ThreadTestFlag fired;
   ScheduledItem* handed = nullptr;
   pool->ScheduleIoWork(
       [&](ScheduledItem* which) {
          handed = which;
          fired.Raise();
       },
       0, item);
   ASSERT_TRUE(fired.WaitFor(kMustHappen));
   // The handler is given the same item that the caller got back, so it can tell which schedule
   // fired.
   EXPECT_EQ(handed, item.Get());

   ThreadTestFlag cancelledRan;
   Ref<ScheduledItem> cancelled;
   // The delay is long enough for Cancel to come first.
   pool->ScheduleWork([&](ScheduledItem*) { cancelledRan.Raise(); }, 60000000, cancelled);
   EXPECT_TRUE(cancelled->Cancel());
   // Only the call that really stops the item reports true.
   EXPECT_FALSE(cancelled->Cancel());
   EXPECT_FALSE(cancelledRan.WaitFor(kMustNotHappen));
}

TEST_F(FairPoolTest, CaughtExceptionsAreLoggedAndTheWorkerGoesOn) {
   settings->SetBool("catchWorkItemExceptions", true);
   // With one worker for all items, the thread ids below can show whether it outlived the
   // exceptions.
   settings->SetInt("minThreads", 1);
   settings->SetInt("maxThreads", 1);
   StartPool();
   EXPECT_EQ(log.Count("Catch work item exceptions enabled."), 1);
   // The top level reserves nothing, so its items run on the one worker there is.
   Ref<WorkQueue> top = CreateQueue("top", 0, false, "top");
   std::thread::id first;
   std::thread::id last;
   ThreadTestFlag done;
   top->QueueWork([&] {
      first = std::this_thread::get_id();
      throw InvalidStateException("bad state");
   });
   top->QueueWork([] { throw std::runtime_error("boom"); });
   // Not derived from any exception class, so it is logged without a message or type name.
   top->QueueWork([] { throw 7; });
   top->QueueWork([&] {
      last = std::this_thread::get_id();
      done.Raise();
   });
   ASSERT_TRUE(done.WaitFor(kMustHappen));
   // The same thread ran the items before and after the three throws.
   EXPECT_EQ(first, last);
   std::vector<std::string> thrown = log.Find("Worker: Unhandled exception: ");
   // The search text ends in a space, which matches only the one-line form used for the pool's own
   // exceptions. The std::runtime_error entry has a line break there.
   ASSERT_EQ(thrown.size(), 1u);
   EXPECT_NE(thrown[0].find("bad state"), std::string::npos);
   // The entry's line break is escaped in the log line.
   EXPECT_EQ(log.Count("Worker: Unhandled exception:\n--> boom, " +
                       GetTypeName(typeid(std::runtime_error))),
             1);
   EXPECT_EQ(log.Count("Worker: Unhandled exception of unknown type"), 1);
}

TEST_F(FairPoolTest, RunOnceAtTheWorkerMaximumReturnsAtOnce) {
   settings->SetInt("minThreads", 2);
   settings->SetInt("maxThreads", 2);
   StartPool();
   // Nothing is queued, so a call that waited for work would hang here.
   EXPECT_TRUE(pool->RunOnce());
}

TEST_F(FairPoolTest, RaisingTaskMaxRaisesTheWorkerBoundsAndStartsTheMinimum) {
   StartPool();
   // TaskMin 20 becomes 24 workers and TaskMax 138 becomes 153. The I/O limits repeat the current
   // values, which is allowed.
   ThreadPool::Limits limits{20, 138, 2, 2};
   pool->SetConfig(limits);
   EXPECT_EQ(log.Count("Thread limits update requested - taskMin: 20, taskMax: 138"), 1);
   EXPECT_EQ(log.Count("Thread limits updated - Min workers: 24, Max workers: 153"), 1);
   // Four initial workers, then at least up to 24; busy workers may start more.
   EXPECT_TRUE(WaitUntil([this] { return control->CountNamed("worker") >= 24; }));
   ThreadPool::Limits now;
   pool->GetConfig(now);
   EXPECT_EQ(now.TaskMin, 20);
   EXPECT_EQ(now.TaskMax, 138);
}

struct LimitCase {
   const char* name;
   ThreadPool::Limits requested;
   const char* message;
};
// Each row breaks a single rule against the default limits 2, 10, 2, 2.
const LimitCase kRefusedLimits[] = {
    {"shrinking TaskMax",
     {2, 9, 2, 2},
     "Invalid argument : Reducing TaskMax from 10 to 9 is not supported."},
    {"TaskMin above TaskMax",
     {11, 10, 2, 2},
     "Invalid argument : TaskMin 11 is greater than TaskMax 10"},
    {"shrinking IoMax",
     {2, 10, 1, 1},
     "Invalid argument : Reducing IoMax from 2 to 1 is not supported."},
};

TEST_F(FairPoolTest, RefusedLimitsChangeNothing) {
   StartPool();
   for (const LimitCase& c : kRefusedLimits) {
      SCOPED_TRACE(c.name);
      try {
         pool->SetConfig(c.requested);
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
      // Read back after every refusal, since the next row's message relies on the old limits still
      // being in force.
      ThreadPool::Limits now;
      pool->GetConfig(now);
      EXPECT_EQ(now.TaskMin, 2);
      EXPECT_EQ(now.TaskMax, 10);
      EXPECT_EQ(now.IoMax, 2);
   }
   EXPECT_EQ(log.Count("Thread limits updated"), 0);
}

TEST_F(FairPoolTest, AConfiguredMaximumAboveTheDerivedOneIsNotShrunkBySetConfig) {
   // 14 workers carry 10 task threads, which derive back to only 13 workers.
   settings->SetInt("maxThreads", 14);
   StartPool();
   try {
      // These are the limits already in force, so the limit rules pass. The call fails because
      // TaskMax 10 derives 13 workers, fewer than the 14 configured.
      pool->SetConfig({2, 10, 2, 2});
      ADD_FAILURE() << "accepted";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Thread pool shrinking not supported: requested "
                             "max threads 13; current: 14");
   }
   EXPECT_NE(pool->ToString().find("ThreadPoolFair[idle:"), std::string::npos);
}

TEST_F(FairPoolTest, TheMainThreadServesItsQueueUntilShutdown) {
   StartPool();
   // The queue exists only once a thread has entered Run.
   EXPECT_EQ(pool->GetMainThreadQueue(), nullptr);
   std::thread::id mainId;
   // A separate thread plays the main thread, because Run does not return before Shutdown.
   std::thread main([&] {
      mainId = std::this_thread::get_id();
      pool->Run();
   });
   ASSERT_TRUE(WaitUntil([this] { return pool->GetMainThreadQueue() != nullptr; }));
   WorkQueue* mainQueue = pool->GetMainThreadQueue();
   EXPECT_EQ(mainQueue->GetName(), "mainThreadQueue");
   std::thread::id ranOn;
   ThreadTestFlag ran;
   mainQueue->QueueWork([&] {
      ranOn = std::this_thread::get_id();
      ran.Raise();
   });
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_EQ(ranOn, mainId);

   pool->Shutdown();
   // Has to follow Shutdown, which is what makes Run return.
   main.join();
   EXPECT_TRUE(pool->IsShuttingDown());
   ThreadTestFlag late;
   // Queueing after the stop does not throw; the item is simply never run.
   pool->QueueWork([&late] { late.Raise(); });
   EXPECT_FALSE(late.WaitFor(kMustNotHappen));
   // A Run that starts after the stop returns at once.
   pool->Run();
}

TEST_F(FairPoolTest, DescriptorWatchesFireOnceOrAreCancelled) {
   StartPool();
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   Ref<ScheduledItem> never;
   ThreadTestFlag neverRan;
   // The pipe is still empty, so this watch cannot fire before it is cancelled.
   pool->PollReadWork([&neverRan] { neverRan.Raise(); }, fds[0], never);
   EXPECT_TRUE(never->Cancel());
   EXPECT_FALSE(never->Cancel());

   ThreadTestFlag fired;
   Ref<ScheduledItem> watch;
   pool->PollReadCompletion(
       [&](Exception* error, int count) {
          // A descriptor that became ready is reported with no error and a count of 0, although
          // one byte is waiting to be read.
          EXPECT_EQ(error, nullptr);
          EXPECT_EQ(count, 0);
          fired.Raise();
       },
       fds[0], watch);
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   ASSERT_TRUE(fired.WaitFor(kMustHappen));
   // The watch is used up once it has fired, so there is nothing left to cancel.
   EXPECT_FALSE(watch->Cancel());
   // It watched the same descriptor, so the byte would have triggered it had Cancel not taken
   // effect.
   EXPECT_FALSE(neverRan.IsRaised());
   // Both watches were served by a single poll thread.
   EXPECT_TRUE(WaitUntil([this] { return control->CountNamed("poll") == 1; }));
   close(fds[0]);
   close(fds[1]);
}

} // namespace
} // namespace Pelion::System::Testing

namespace Pelion::System::Testing {
namespace {

// Creates a pool through the system factory with an empty view and checks the kind it returns;
// with no fixture to clean up, the test shuts the pool down itself.
TEST(SystemFactoryPool, TheFairPoolIsTheDefault) {
   Ref<Service::Config> config;
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> settings;
   config->GetView("pelion/threadPool", settings);
   Ref<ThreadPool> pool;
   GetSystemFactory()->CreateThreadPool(settings.Get(), pool);
   // The cast gives null for any other kind of pool.
   EXPECT_NE(dynamic_cast<ThreadPoolFair*>(pool.Get()), nullptr);
   pool->Shutdown();
}

} // namespace
} // namespace Pelion::System::Testing
