// Long-running operations under the scheduler: identities, steps, results and errors,
// progress, cancel, class limits, reserved workers, fairness and the reaping of tasks.
#include "qor/common/test/QorLroTestSupport.h"

#include "gen/tovan/ManagedEntity.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/core/TypeName.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorProfiler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using QorTest::Events;
using QorTest::RunInApp;
using QorTest::StartScheduler;
using QorTest::TestLro;

Pelion::Ref<TestLro> MakeLro(const std::string& name, const std::function<void(TestLro&)>& body,
                             QorLRO::LroPriority priority = QorLRO::ShortRunning,
                             const QorLRO::ContextKey& context = QorLRO::kInternalContext,
                             int32_t kind = QorLRO::TaskPublished) {
   return Pelion::Ref<TestLro>(new TestLro(name, body, priority, context, kind));
}

// An operation with nothing to do, entered in the queue as the scheduler's Queue does.
Pelion::Ref<TestLro> QueuedIn(QorLroList::QorLROQueue& queue, const char* name,
                              const QorLRO::ContextKey& context) {
   Pelion::Ref<TestLro> operation = MakeLro(
       name, [](TestLro&) {}, QorLRO::ShortRunning, context, QorLRO::TaskNone);
   queue.Enqueue(operation.Get());
   operation->SetSchedState(QorLRO::Queued);
   return operation;
}

std::string StateOf(QorTask* task) {
   Pelion::Ref<Tovan::TaskInfo> info;
   task->GetInfo(info);
   return std::to_string(int(info->GetState()));
}

std::string FaultName(QorLRO& operation) {
   Pelion::Ref<Ostra::MethodFault> fault = operation.GetFault();
   return fault ? fault->GetType()->GetName() : "none";
}

TEST(QorLro, IdsCountFromOneAndChildOperationsNumberTheirParentsId) {
   RunInApp([] {
      StartScheduler();
      Pelion::Ref<TestLro> first = MakeLro("First", [](TestLro&) {});
      EXPECT_EQ(first->GetLroId(), "lro-1");
      EXPECT_EQ(first->GetOpId().rfind("lro-1-", 0), 0u) << first->GetOpId();
      EXPECT_GT(first->GetOpId().size(), 6u);
      EXPECT_EQ(first->GetLogId(), "task-1");

      std::vector<std::string> children;
      Pelion::Ref<TestLro> parent(new TestLro("Parent", [&children](TestLro&) {
         for (int i = 0; i < 17; ++i) {
            Pelion::Ref<TestLro> child = MakeLro(
                "Child", [](TestLro&) {}, QorLRO::ShortRunning, QorLRO::kInternalContext,
                QorLRO::TaskNone);
            children.push_back(child->GetOpId());
         }
      }));
      // A caller's id is kept, cut to 256 characters.
      Pelion::Ref<QorLRO> named(new TestLro("Named", [](TestLro&) {}));
      parent->Queue();
      ASSERT_TRUE(parent->WaitForCompletion(10000));
      ASSERT_EQ(children.size(), 17u);
      EXPECT_EQ(children[0], parent->GetOpId() + "-01");
      EXPECT_EQ(children[1], parent->GetOpId() + "-02");
      EXPECT_EQ(children[16], parent->GetOpId() + "-11");

      Pelion::Ref<QorLRO> longId(new QorTest::TestLro(
          "Long", [](TestLro&) {}, QorLRO::ShortRunning, QorLRO::kInternalContext,
          QorLRO::TaskNone));
      EXPECT_EQ(longId->GetLogId(), longId->GetLroId());
   });
}

TEST(QorLro, AnOperationsTaskGoesFromQueuedToRunningToSuccessOrError) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      StartScheduler();
      KelTest::ThreadTestFlag release;
      Events seen;
      Pelion::Ref<TestLro> ok = MakeLro("Succeeds", [&](TestLro& self) {
         seen.Add("running:" + StateOf(self.GetTask()));
         release.WaitFor();
      });
      EXPECT_EQ(StateOf(ok->GetTask()), "0");
      ok->Queue();
      ASSERT_TRUE(seen.WaitFor(1));
      release.Raise();
      ASSERT_TRUE(ok->WaitForCompletion(10000));
      EXPECT_EQ(seen.Joined(), "running:1");
      EXPECT_EQ(StateOf(ok->GetTask()), "2");
      EXPECT_EQ(ok->GetResultState(), QorLRO::StateSuccess);
      EXPECT_TRUE(ok->GetStartTime().IsSet());
      EXPECT_TRUE(ok->GetCompleteTime().IsSet());

      // A core exception, a fault and an exception outside the core family all end in an error.
      struct Case {
         std::function<void()> body;
         const char* fault;
         const char* line;
      };
      const Case cases[] = {
          {[] { throw Pelion::InvalidStateException(); }, "nalva.fault.SystemError",
           "[QorLRO] Unhandled exception: N6Pelion21InvalidStateExceptionE(Invalid state)"},
          {[] {
              Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
              fault->Throw();
           },
           "nalva.fault.NotSupported",
           "[QorLRO] Unexpected Exception: N5Ostra5Fault12NotSupported9ExceptionE"},
          {[] { throw std::runtime_error("plain"); }, "nalva.fault.SystemError",
           "[QorLRO] Unhandled exception: plain"},
      };
      for (const Case& test : cases) {
         Pelion::Ref<TestLro> failing = MakeLro("Fails", [&test](TestLro&) { test.body(); });
         failing->Queue();
         ASSERT_TRUE(failing->WaitForCompletion(10000));
         EXPECT_EQ(FaultName(*failing), test.fault);
         EXPECT_EQ(StateOf(failing->GetTask()), "3");
         EXPECT_NE(capture.Text().find(test.line), std::string::npos) << test.line;
      }
      const std::string text = capture.Text();
      EXPECT_NE(text.find("[QorLRO] -- BEGIN task-1 --  -- Succeeds -- "), std::string::npos)
          << text;
      EXPECT_NE(text.find("[QorLRO] -- FINISH task-1"), std::string::npos);
      EXPECT_NE(text.find("[QorLRO] -- ERROR task-2 --  -- Fails: nalva.fault.SystemError:"),
                std::string::npos);
   });
}

TEST(QorLro, ProgressIsClampedNeverFallsAndKeepsTheTaskAlive) {
   RunInApp([] {
      StartScheduler();
      std::vector<float> phases;
      std::vector<int> progress;
      Pelion::Ref<TestLro> operation = MakeLro("Progress", [&](TestLro& self) {
         auto note = [&] {
            phases.push_back(self.GetPhasePercent());
            Pelion::Ref<Tovan::TaskInfo> info;
            self.GetTask()->GetInfo(info);
            progress.push_back(*info->GetProgress());
         };
         self.SetPhasePercentDone(30);
         note();
         self.SetPhasePercentDone(30);
         note();
         self.SetPhasePercentDone(50);
         self.SetPhasePercentDone(40);
         note();
         self.SetPhasePercentDone(150);
         note();
         self.SetPhasePercentDone(-5);
         note();
      });
      operation->Queue();
      ASSERT_TRUE(operation->WaitForCompletion(10000));
      EXPECT_EQ(phases, (std::vector<float>{30, 30, 50, 100, 100}));
      EXPECT_EQ(progress, (std::vector<int>{30, 30, 50, 100, 100}));
      // After completion it is ignored.
      operation->SetPhasePercentDone(10);
      EXPECT_EQ(operation->GetPhasePercent(), 100);
   });
}

TEST(QorLro, QueuedOperationsCancelAtOnceAndRunningOnesRefuse) {
   RunInApp([] {
      StartScheduler(1);
      KelTest::ThreadTestFlag release;
      Events started;
      Pelion::Ref<TestLro> running = MakeLro("Blocks", [&](TestLro&) {
         started.Add("blocks");
         release.WaitFor();
      });
      Pelion::Ref<TestLro> queued = MakeLro("Waits", [&](TestLro&) { started.Add("waits"); });
      running->Queue();
      ASSERT_TRUE(started.WaitFor(1));
      queued->Queue();
      EXPECT_TRUE(queued->IsCancelable());
      queued->Cancel();
      EXPECT_EQ(FaultName(*queued), "nalva.fault.RequestCanceled");
      ASSERT_TRUE(queued->GetStartTime().IsSet());
      EXPECT_EQ(queued->GetStartTime()->ToMicroseconds(),
                queued->GetCompleteTime()->ToMicroseconds());
      EXPECT_THROW(queued->Cancel(), Tovan::Fault::InvalidState::Exception);
      // No method table entry makes a running operation cancelable.
      EXPECT_THROW(running->Cancel(), Ostra::Fault::NotSupported::Exception);
      release.Raise();
      ASSERT_TRUE(running->WaitForCompletion(10000));
      EXPECT_EQ(started.Joined(), "blocks");
      EXPECT_EQ(StateOf(queued->GetTask()), "3");
   });
}

TEST(QorLro, ClassLimitsRefuseOperationsBeyondTheQueueBound) {
   RunInApp(
       [] {
          StartScheduler(1);
          KelTest::ThreadTestFlag release;
          Events started;
          Pelion::Ref<TestLro> blocker = MakeLro("Blocks", [&](TestLro&) {
             started.Add("blocks");
             release.WaitFor();
          });
          blocker->Queue();
          ASSERT_TRUE(started.WaitFor(1));
          // A limit of 2 holds three queued operations; the fourth is refused.
          std::vector<Pelion::Ref<TestLro>> waiting;
          for (int i = 0; i < 3; ++i) {
             waiting.push_back(MakeLro("Waits", [](TestLro&) {}));
             EXPECT_TRUE(QorLroList::Queue(waiting.back().Get()));
          }
          Pelion::Ref<TestLro> refused = MakeLro("Refused", [](TestLro&) {});
          try {
             refused->Queue();
             ADD_FAILURE() << "queued beyond the limit";
          } catch (const Ostra::Fault::SystemError::Exception& e) {
             EXPECT_EQ(static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason(),
                       "Too many outstanding operations");
          }
          // Other classes have their own queues.
          Pelion::Ref<TestLro> internal = MakeLro(
              "Internal", [](TestLro&) {}, QorLRO::Internal);
          EXPECT_TRUE(QorLroList::Queue(internal.Get()));
          release.Raise();
          for (auto& operation : waiting) {
             EXPECT_TRUE(operation->WaitForCompletion(10000));
          }
          EXPECT_TRUE(internal->WaitForCompletion(10000));
          EXPECT_EQ(refused->GetSchedState(), QorLRO::New);
       },
       "<task><limit><short>2</short></limit></task>");
}

TEST(QorLro, AWaitForCompletionThatWouldTakeThePoolsLastFreeThreadIsRefused) {
   RunInApp([] {
      StartScheduler();
      Pelion::Ref<TestLro> finished = MakeLro("Finished", [](TestLro&) {});
      finished->Queue();
      ASSERT_TRUE(finished->WaitForCompletion(10000));
      Pelion::Ref<TestLro> neverQueued = MakeLro("NeverQueued", [](TestLro&) {});
      // Holders wait in blocking regions, one after the other, until the pool refuses one:
      // then every other thread it may have (48 workers) is blocked, the application's own
      // loops included.
      Pelion::System::ThreadPool* pool = Pelion::System::GetProcessThreadPool();
      auto release = std::make_shared<KelTest::ThreadTestFlag>();
      auto holders = std::make_shared<Events>();
      for (size_t i = 0; i < 48 && holders->Joined().find("refused") == std::string::npos; ++i) {
         pool->QueueWork([pool, release, holders] {
            try {
               Pelion::System::BlockingRegion holding("holding", pool);
               holders->Add("blocked");
               EXPECT_TRUE(release->WaitFor());
            } catch (const Pelion::System::BlockingCallRefusedException&) {
               holders->Add("refused");
            }
         });
         ASSERT_TRUE(holders->WaitFor(i + 1));
      }
      ASSERT_NE(holders->Joined().find("refused"), std::string::npos);
      auto waits = std::make_shared<Events>();
      pool->QueueWork([finished, neverQueued, waits] {
         // A finished operation is no wait.
         waits->Add(finished->WaitForCompletion(10000) ? "finished" : "timed out");
         try {
            waits->Add(neverQueued->WaitForCompletion(10000) ? "finished" : "timed out");
         } catch (const Pelion::System::BlockingCallRefusedException& e) {
            waits->Add(e.what());
         }
      });
      EXPECT_EQ(waits->WaitForNth(0), "finished");
      EXPECT_EQ(waits->WaitForNth(1).rfind("Blocking call refused: QorLRO::WaitForCompletion of " +
                                               neverQueued->GetLogId() + " would block",
                                           0),
                0u)
          << waits->At(1);
      release->Raise();
   });
}

TEST(QorLro, ReservedWorkersKeepRoomForTheirClass) {
   RunInApp([] {
      // Four workers, one of them kept for ShortRunning and one for LongRunning.
      QorLroList::SetTaskManager(new QorTest::TestTaskManager());
      LroThreadBudget budget;
      budget.minRootLros = 1;
      budget.maxRootLros = 4;
      budget.reserved[QorLRO::ShortRunning] = 1;
      budget.reserved[QorLRO::LongRunning] = 1;
      QorLRO::InitConfig();
      QorTask::Init();
      ASSERT_TRUE(QorLroList::Init(budget));

      KelTest::ThreadTestFlag release;
      Events started;
      auto blocking = [&](const std::string& name) {
         return [&started, &release, name](TestLro&) {
            started.Add(name);
            release.WaitFor();
         };
      };
      std::vector<Pelion::Ref<TestLro>> operations;
      for (const char* name : {"i1", "i2", "i3"}) {
         operations.push_back(MakeLro(name, blocking(name), QorLRO::Internal));
         operations.back()->Queue();
      }
      ASSERT_TRUE(started.WaitFor(2));
      EXPECT_FALSE(started.WaitFor(3, std::chrono::milliseconds(200)));
      operations.push_back(MakeLro("s1", blocking("s1"), QorLRO::ShortRunning));
      operations.back()->Queue();
      ASSERT_TRUE(started.WaitFor(3));
      EXPECT_EQ(started.All()[2], "s1");
      release.Raise();
      for (auto& operation : operations) {
         EXPECT_TRUE(operation->WaitForCompletion(10000));
      }
      EXPECT_EQ(started.All().size(), 4u);
   });
}

TEST(QorLroQueue, ContextsTakeTurnsAndANewContextGoesFirst) {
   Ostra::InitTypes();
   QorLroList::QorLROQueue queue;
   const QorLRO::ContextKey a("session", "a");
   const QorLRO::ContextKey b("session", "b");
   const QorLRO::ContextKey c("session", "c");
   std::vector<Pelion::Ref<TestLro>> held = {QueuedIn(queue, "A1", a), QueuedIn(queue, "A2", a),
                                             QueuedIn(queue, "A3", a), QueuedIn(queue, "B1", b)};
   auto next = [&] {
      Pelion::Ref<QorLRO> picked = queue.Dequeue();
      return picked ? picked->GetLroId() : std::string("none");
   };
   EXPECT_EQ(next(), held[0]->GetLroId());
   EXPECT_EQ(next(), held[3]->GetLroId());
   held.push_back(QueuedIn(queue, "C1", c));
   EXPECT_EQ(next(), held[4]->GetLroId());
   EXPECT_EQ(next(), held[1]->GetLroId());
   EXPECT_EQ(next(), held[2]->GetLroId());
   EXPECT_EQ(next(), "none");
   EXPECT_EQ(queue.GetCount(), 0u);
}

// The queue keeps the entries of a dropped context for the next new one: that context must
// then be found under its own key only, and stand as new.
TEST(QorLroQueue, AContextMadeAfterOneWasDroppedIsFoundUnderItsOwnKey) {
   Ostra::InitTypes();
   QorLroList::QorLROQueue queue;
   const QorLRO::ContextKey x("session", "x");
   const QorLRO::ContextKey y("session", "a session key longer than a short string");
   Pelion::Ref<TestLro> x1 = QueuedIn(queue, "X1", x);
   ASSERT_EQ(queue.Dequeue().Get(), x1.Get());
   queue.ContextFinished(x1.Get());
   Pelion::Ref<TestLro> y1 = QueuedIn(queue, "Y1", y);
   Pelion::Ref<TestLro> x2 = QueuedIn(queue, "X2", x);
   Pelion::Ref<TestLro> y2 = QueuedIn(queue, "Y2", y);
   size_t held = 0;
   queue.ForEach([&held](QorLRO*) { ++held; });
   EXPECT_EQ(held, 3u);
   queue.RemoveQueued(y1.Get());
   EXPECT_EQ(queue.Dequeue().Get(), y2.Get());
   EXPECT_EQ(queue.Dequeue().Get(), x2.Get());
   EXPECT_EQ(queue.Dequeue().Get(), nullptr);
   EXPECT_EQ(queue.GetCount(), 0u);
}

TEST(QorLroList, ThreadLimitsFollowTheBudgetAndTheConfiguredMaximumIsCapped) {
   RunInApp(
       [] {
          KelTest::DefaultLogCapture capture;
          LroThreadBudget budget;
          uint32_t minThreads = 4;
          uint32_t maxThreads = 0;
          QorLroList::ComputeThreadLimits(128, budget, minThreads, maxThreads);
          EXPECT_EQ(minThreads, 12u);
          EXPECT_EQ(maxThreads, 36u);
          LroThreadBudget small;
          uint32_t smallMin = 0;
          uint32_t smallMax = 0;
          QorLroList::ComputeThreadLimits(16, small, smallMin, smallMax);
          EXPECT_EQ(smallMax, 16u);
          EXPECT_EQ(small.maxRootLros, 16u);
          QorLroList::SetTaskManager(new QorTest::TestTaskManager());
          ASSERT_TRUE(QorLroList::Init(budget));
          EXPECT_NE(capture.Text().find("[QorLRO] 100 requested for task.maxThreads exceedsmax "
                                        "allowed; capping to 32"),
                    std::string::npos)
              << capture.Text();
       },
       "<task><maxThreads>100</maxThreads></task>");
}

// A minute of the agent's timers on the manual clock: a monitor that runs every second beside
// the reaper of completed tasks and the unregistering of reaped ones, all in no real time.
TEST(QorLroList, CompletedTasksStayVisibleForTheirLifetimeThenLeaveTheMapper) {
   RunInApp(
       [] {
          const auto realStart = std::chrono::steady_clock::now();
          CsiTest::ManualWorkItems manual;
          StartScheduler();
          Pelion::Ref<TestLro> operation = MakeLro("Short", [](TestLro&) {});
          operation->Queue();
          ASSERT_TRUE(operation->WaitForCompletion(10000));
          Pelion::Ref<Ostra::MoRef> taskRef = operation->GetTaskMoRef();
          // Takes the scheduler lock, so the worker has also handed the task to the reaper.
          auto recent = [] {
             Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> tasks;
             QorLroList::GetRecentTasks(tasks);
             return tasks->GetLength();
          };
          auto mapped = [&taskRef] {
             Pelion::Ref<Ostra::ManagedObject> found;
             return ManagedObjectMapper::Find(taskRef.Get(), found);
          };
          ASSERT_EQ(recent(), 1u);
          ASSERT_TRUE(mapped());

          const uint64_t start = manual.Now();
          std::vector<std::string> runs;
          std::function<void()> monitor = [&] {
             const uint64_t second = (manual.Now() - start) / 1000000;
             runs.push_back(std::to_string(second) + " " + Csi::GetCurrentOperationId() + " " +
                            std::to_string(recent()) + (mapped() ? " mapped" : " gone"));
             if (second < 60) {
                Csi::ScheduleWorkItem(monitor, 1000000, "Monitor");
             }
          };
          Pelion::Service::SetThreadLogContext("opID", "monitor-7");
          Csi::ScheduleWorkItem(monitor, 1000000, "Monitor");
          manual.Advance(60 * 1000000);

          // Lifetimes of one second: kept at an age of one, reaped at two, unregistered by the
          // minutely pass. The reaper's item of a second was scheduled before the monitor's, so
          // it runs first.
          std::vector<std::string> expected;
          for (int second = 1; second <= 60; ++second) {
             expected.push_back(std::to_string(second) + " monitor-7 " + (second < 2 ? "1" : "0") +
                                (second < 60 ? " mapped" : " gone"));
          }
          EXPECT_EQ(runs, expected);
          EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
       },
       "<task><completedLifetime>1</completedLifetime><minCompletedLifetime>1"
       "</minCompletedLifetime><unregisterLifetime>1</unregisterLifetime></task>");
}

TEST(QorLroList, ManyConcurrentOperationsAllComplete) {
   RunInApp([] {
      StartScheduler(8);
      std::atomic<int> ran{0};
      std::vector<Pelion::Ref<TestLro>> operations;
      for (int i = 0; i < 2000; ++i) {
         const QorLRO::ContextKey context("session", std::to_string(i % 7));
         operations.push_back(MakeLro(
             "Count", [&ran](TestLro&) { ++ran; }, QorLRO::LroPriority(i % 4), context,
             QorLRO::TaskNone));
         operations.back()->Queue();
      }
      for (auto& operation : operations) {
         ASSERT_TRUE(operation->WaitForCompletion(20000));
      }
      EXPECT_EQ(ran.load(), 2000);
   });
}

} // namespace

namespace {

TEST(QorLroList, TasksAreListedByEntityAndTheClassesReportTheirFigures) {
   RunInApp([] {
      StartScheduler(1);
      KelTest::ThreadTestFlag release;
      Events started;
      Pelion::Ref<Ostra::MoRef> entity = Ostra::MoRef::Create(
          static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::ManagedEntity>()), "vm-1");
      Pelion::Ref<TestLro> running(new TestLro("OnVm", [&](TestLro&) {
         started.Add("running");
         release.WaitFor();
      }));
      Pelion::Ref<TestLro> about(new TestLro(
          "AboutVm", [](TestLro&) {}, QorLRO::ShortRunning, QorLRO::kInternalContext,
          QorLRO::TaskPublished, entity.Get()));
      running->Queue();
      ASSERT_TRUE(started.WaitFor(1));
      about->Queue();
      Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> all(new Ostra::DataArray<Ostra::MoRef>());
      QorLroList::GetTasks(nullptr, *all);
      EXPECT_EQ(all->GetLength(), 2u);
      Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> onVm(new Ostra::DataArray<Ostra::MoRef>());
      QorLroList::GetTasks(entity.Get(), *onVm);
      ASSERT_EQ(onVm->GetLength(), 1u);
      EXPECT_EQ(onVm->Get(0), about->GetTaskMoRef().Get());

      Pelion::PerfCounter::LwStatsBuilderImpl figures;
      QorLroList::DumpStats(figures);
      Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
      figures.Dump(*text);
      EXPECT_NE(text->GetString().find("/ThreadPool/QorLro/ShortRunning/Running/total 1"),
                std::string::npos)
          << text->GetString();
      EXPECT_NE(text->GetString().find("/ThreadPool/QorLro/ShortRunning/Queued/total 1"),
                std::string::npos)
          << text->GetString();
      release.Raise();
      EXPECT_TRUE(about->WaitForCompletion(10000));
   });
}

} // namespace

namespace {

// One worker runs the operations one after another, so each starts where the previous one's
// statistics were merged: every operation's samples land under its own name, once.
TEST(QorLroList, EachOperationsStatisticsAreMergedUnderItsOwnName) {
   RunInApp([] {
      StartScheduler(1);
      for (int i = 0; i < 3; ++i) {
         Pelion::Ref<TestLro> operation = MakeLro(
             "Counted", [](TestLro&) { QorProfiler::GetThreadStats().AddSample("Ran", 1); },
             QorLRO::ShortRunning, QorLRO::kInternalContext, QorLRO::TaskNone);
         operation->Queue();
         ASSERT_TRUE(operation->WaitForCompletion(20000));
      }
      Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwCounter> counters;
      Pelion::PerfCounter::LwValues values;
      Pelion::PerfCounter::GetPublishedAccumulatorMap()
          ->GetOrCreate("/LroStats/Type='" + Pelion::GetTypeName(typeid(TestLro)) + "'/Ran",
                        counters)
          ->GetValues(values);
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values.front().second.value, 3);
   });
}

} // namespace
