// The limited work queue on a real application thread pool, one application per child.
#include "qor/common/QorWorkQueue.h"
#include "qor/common/QorLoggers.h"

#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pelion::Ref;
using QorTest::ChildResult;
using QorTest::Events;
using QorTest::ExpectReported;
using QorTest::Report;
using QorTest::Reported;
using QorTest::RunInApp;

class TestQueue : public QorWorkQueue {
public:
   using QorWorkQueue::GetState;
   using QorWorkQueue::QorWorkQueue;
   using QorWorkQueue::SetProfiling;
   using QorWorkQueue::WaitIdle;
};

constexpr int64_t kIdleLimitMs = 10000;

// Counts the items running at once and the most seen.
class Concurrency {
public:
   void Enter() {
      const int32_t now = ++running;
      int32_t seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
   }
   void Leave() { --running; }
   int32_t Most() const { return most.load(); }

private:
   std::atomic<int32_t> running{0};
   std::atomic<int32_t> most{0};
};

TEST(QorWorkQueue, ItemsQueuedBeforeStartWaitAndAreDroppedOrKept) {
   for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "kept" : "dropped");
      ChildResult child = RunInApp([keep] {
         Ref<TestQueue> queue(new TestQueue("early", 2));
         Events runs;
         queue->Enqueue([&runs] { runs.Add("early-a"); });
         queue->Enqueue([&runs] { runs.Add("early-b"); });
         Report("beforeStart", std::to_string(queue->GetSize()) + "/" +
                                   std::to_string(queue->GetState().activeWorkers));
         Report("start", queue->Start(keep) ? "true" : "false");
         Report("again", queue->Start(true) ? "true" : "false");
         queue->Enqueue([&runs] { runs.Add("late"); });
         runs.WaitForNth(keep ? 2 : 0);
         Report("idle", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
         Report("late", runs.Joined().find("late") != std::string::npos ? "ran" : "missing");
         Report("early", runs.Joined().find("early") != std::string::npos ? "ran" : "dropped");
      });
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      ExpectReported(child, {{"beforeStart", "2/0"},
                             {"start", "true"},
                             {"again", "false"},
                             {"idle", "yes"},
                             {"late", "ran"},
                             {"early", keep ? "ran" : "dropped"}});
   }
}

// While the first item holds the only worker, the rest wait and then run as one batch, in
// order; the post hook follows each batch.
TEST(QorWorkQueue, OneAtATimeRunsInOrderInBatchesEachFollowedByThePostHook) {
   ChildResult child = RunInApp([] {
      Events log;
      KelTest::ThreadTestFlag gate;
      Concurrency concurrency;
      Ref<TestQueue> queue(new TestQueue("serial", [&log] { log.Add("hook"); }));
      queue->Start(false);
      queue->Enqueue([&] {
         concurrency.Enter();
         log.Add("1");
         gate.WaitFor();
         concurrency.Leave();
      });
      log.WaitForNth(0);
      for (int i = 2; i <= 6; ++i) {
         queue->Enqueue([&, i] {
            concurrency.Enter();
            log.Add(std::to_string(i));
            concurrency.Leave();
         });
      }
      const TestQueue::State blocked = queue->GetState();
      Report("waiting",
             std::to_string(blocked.items) + "/" + std::to_string(blocked.activeWorkers));
      gate.Raise();
      log.WaitForNth(7);
      Report("idle", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
      Report("log", log.Joined());
      Report("most", std::to_string(concurrency.Most()));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   // The running item is not counted as waiting.
   ExpectReported(
       child,
       {{"waiting", "5/1"}, {"log", "1,hook,2,3,4,5,6,hook"}, {"most", "1"}, {"idle", "yes"}});
}

TEST(QorWorkQueue, ALimitOfThreeRunsThreeAtOnceAndNoMore) {
   ChildResult child = RunInApp([] {
      Events started;
      Events finished;
      KelTest::ThreadTestFlag gate;
      Concurrency concurrency;
      Ref<TestQueue> queue(new TestQueue("three", 3));
      queue->Start(false);
      for (int i = 0; i < 10; ++i) {
         queue->Enqueue([&, i] {
            concurrency.Enter();
            started.Add(std::to_string(i));
            gate.WaitFor();
            concurrency.Leave();
            finished.Add(std::to_string(i));
         });
      }
      started.WaitForNth(2);
      const TestQueue::State blocked = queue->GetState();
      Report("blocked",
             std::to_string(blocked.items) + "/" + std::to_string(blocked.activeWorkers));
      gate.Raise();
      finished.WaitForNth(9);
      Report("idle", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
      Report("most", std::to_string(concurrency.Most()));
      Report("workersAfter", std::to_string(queue->GetState().activeWorkers));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child,
                  {{"blocked", "7/3"}, {"most", "3"}, {"idle", "yes"}, {"workersAfter", "0"}});
}

// An item that throws ends neither its batch nor its worker: the others run in order, the
// worker count goes back to 0 and later items still run. The lines go through the "qorLro"
// module logger, whose level is set apart from the configuration reads' "qorCommon".
TEST(QorWorkQueue, ThrowingItemsAreLoggedAndTheRestOfTheQueueStillRuns) {
   for (const int32_t limit : {1, 3}) {
      SCOPED_TRACE(limit);
      ChildResult child = RunInApp([limit] {
         Ostra::InitTypes();
         QorGetModuleLogger("qorCommon")->level = Pelion::Service::kLogNone;
         KelTest::DefaultLogCapture capture;
         Events log;
         Ref<TestQueue> queue(new TestQueue("throwing", limit));
         queue->Enqueue([&] {
            log.Add("a");
            throw Pelion::InvalidStateException("core boom");
         });
         queue->Enqueue([&] {
            log.Add("b");
            throw std::runtime_error("standard boom");
         });
         queue->Enqueue([&] {
            log.Add("c");
            throw 7;
         });
         queue->Enqueue([&] {
            log.Add("d");
            Ref<Ostra::Fault::ManagedObjectNotFound> fault(
                new Ostra::Fault::ManagedObjectNotFound());
            fault->Throw();
         });
         queue->Enqueue([&] { log.Add("e"); });
         queue->Start(true);
         log.WaitForNth(4);
         Report("idle", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
         queue->Enqueue([&] { log.Add("after"); });
         Report("after", log.WaitForNth(5));
         Report("idleAgain", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
         Report("order", log.Joined());
         const std::string text = capture.Text();
         auto logged = [&text](const char* line) {
            return text.find(line) != std::string::npos ? "yes" : "no";
         };
         Report("core", logged("[QorWorkQueue] throwing: work item threw core boom"));
         Report("standard", logged("[QorWorkQueue] throwing: work item threw standard boom"));
         Report("unknown", logged("[QorWorkQueue] throwing: work item threw an unknown exception"));
         Report("missing", logged("ManagedObjectNotFound"));
         Report("pool", logged("Unhandled exception"));
      });
      ASSERT_TRUE(child.ExitedWith(0)) << child.output;
      ExpectReported(child, {{"idle", "yes"}, {"after", "after"}, {"idleAgain", "yes"}});
      if (limit == 1) {
         EXPECT_TRUE(Reported(child, "order", "a,b,c,d,e,after")) << child.output;
      }
      ExpectReported(child, {{"core", "yes"},
                             {"standard", "yes"},
                             {"unknown", "yes"},
                             {"missing", "no"},
                             {"pool", "no"}});
   }
}

TEST(QorWorkQueue, ThrowingPostHookIsLoggedAndTheNextBatchStillRuns) {
   ChildResult child = RunInApp([] {
      KelTest::DefaultLogCapture capture;
      Events log;
      Ref<TestQueue> queue(new TestQueue("hooked", [&log] {
         log.Add("hook");
         throw Pelion::InvalidStateException("hook boom");
      }));
      queue->Start(false);
      queue->Enqueue([&] { log.Add("1"); });
      log.WaitForNth(1);
      queue->Enqueue([&] { log.Add("2"); });
      log.WaitForNth(3);
      Report("idle", queue->WaitIdle(kIdleLimitMs) ? "yes" : "no");
      Report("log", log.Joined());
      Report("logged", capture.Text().find("[QorWorkQueue] hooked: post hook threw hook boom") !=
                               std::string::npos
                           ? "yes"
                           : "no");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"log", "1,hook,2,hook"}, {"idle", "yes"}, {"logged", "yes"}});
}

// Times on a manual clock that the items and the hook advance: queue time from enqueue to
// start, work time of each item, the hook's time, and the waiting count at each pass.
TEST(QorWorkQueue, ProfilingPublishesQueueWorkAndPostHookTimes) {
   ChildResult child = RunInApp([] {
      Pelion::System::Testing::ManualClock clock;
      Pelion::System::ScopedMonotonicClock useClock(clock);
      Events log;
      Ref<TestQueue> queue(new TestQueue("timed", [&] {
         clock.Advance(3000);
         log.Add("hook");
      }));
      queue->SetProfiling(true);
      queue->Enqueue([&] {
         clock.Advance(5000);
         log.Add("first");
      });
      queue->Enqueue([&] {
         clock.Advance(9000);
         log.Add("second");
      });
      clock.Advance(7000);
      queue->Start(true);
      log.WaitForNth(2);
      // A second pass merges its own samples, not the first pass's again.
      queue->Enqueue([&] {
         clock.Advance(1000);
         log.Add("third");
      });
      log.WaitForNth(4);
      queue->WaitIdle(kIdleLimitMs);
      Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;
      for (const char* name : {"QueueSize", "QueueTime", "WorkTime", "PostHookTime"}) {
         Pelion::PerfCounter::LwValues values;
         Pelion::PerfCounter::GetPublishedAccumulatorMap()
             ->GetOrCreate(std::string("/QorWorkQueue/timed/") + name, meters)
             ->GetValues(values);
         std::string text;
         for (const auto& [metadata, value] : values) {
            text += (text.empty() ? "" : " ") + std::to_string(value.value);
         }
         Report(name, text);
      }
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   // total numSamples min max mean
   ExpectReported(
       child,
       {{"QueueSize", "3 2 1 2 1"},
        // 7 ms for the first; the second also waited while the first ran; the third not at all.
        {"QueueTime", "19 3 0 12 6"},
        {"WorkTime", "15 3 1 9 5"},
        {"PostHookTime", "6 2 3 3 3"}});
}

// Many producers against a serial and a parallel queue: nothing is lost, each producer's
// items keep their order on the serial queue, the parallel one stays within its limit.
// Clean under ThreadSanitizer.
TEST(QorWorkQueue, ManyConcurrentProducersLoseNothing) {
   ChildResult child = RunInApp([] {
      constexpr int kProducers = 8;
      constexpr int kItems = 400;
      std::atomic<int> hooks{0};
      Ref<TestQueue> serial(new TestQueue("serial", [&hooks] { ++hooks; }));
      Ref<TestQueue> parallel(new TestQueue("parallel", 4));
      Concurrency concurrency;
      std::atomic<int> parallelRuns{0};
      // Touched only by the serial queue's items, which never overlap.
      std::vector<int> nextOfProducer(kProducers, 0);
      int serialRuns = 0;
      int outOfOrder = 0;
      Events done;
      serial->Start(false);
      parallel->Start(false);
      std::vector<std::thread> producers;
      for (int p = 0; p < kProducers; ++p) {
         producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) {
               serial->Enqueue([&, p, i] {
                  outOfOrder += nextOfProducer[p] != i;
                  nextOfProducer[p] = i + 1;
                  if (++serialRuns == kProducers * kItems) {
                     done.Add("serial");
                  }
               });
               parallel->Enqueue([&] {
                  concurrency.Enter();
                  concurrency.Leave();
                  if (++parallelRuns == kProducers * kItems) {
                     done.Add("parallel");
                  }
               });
            }
         });
      }
      for (std::thread& producer : producers) {
         producer.join();
      }
      done.WaitForNth(1, std::chrono::seconds(60));
      const bool idle = serial->WaitIdle(kIdleLimitMs) && parallel->WaitIdle(kIdleLimitMs);
      Report("idle", idle ? "yes" : "no");
      Report("serialRuns", std::to_string(serialRuns));
      Report("parallelRuns", std::to_string(parallelRuns.load()));
      Report("outOfOrder", std::to_string(outOfOrder));
      Report("withinLimit", concurrency.Most() <= 4 ? "yes" : "no");
      Report("hooks", hooks.load() >= 1 ? "some" : "none");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   ExpectReported(child, {{"idle", "yes"},
                          {"serialRuns", "3200"},
                          {"parallelRuns", "3200"},
                          {"outOfOrder", "0"},
                          {"withinLimit", "yes"},
                          {"hooks", "some"}});
}

} // namespace
