// Task-info channels, the publisher's connection sharing and listeners' waits.
#include "gen/nalva/query/PropertyCollector.h"
#include "qor/common/TaskInfoListener.h"
#include "qor/common/TaskInfoPublisher.h"

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ThreadId.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/common/test/TaskInfoTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KelTest::kMustNotHappen;
using QorTest::Events;
using QorTest::Info;
using QorTest::Publish;
using QorTest::RunInApp;
using QorTest::TaskRef;
using QorTest::TestPublisher;

// A waiter that notes its callbacks: "update" with the state it was given, or the fault's
// type name.
struct Waiter {
   Pelion::Ref<TaskInfoChannel> channel;
   Pelion::Ref<Tovan::TaskInfo> info;
   Events events;

   void Listen(TaskInfoListener& listener, Ostra::MoRef* task, int32_t timeoutMs = 0) {
      listener.Listen(
          task, timeoutMs, true, channel, info,
          [this] {
             events.Add(info ? "update:" + std::to_string(int(info->GetState())) : "update:null");
          },
          [this](Ostra::MethodFault* fault) { events.Add(fault->GetType()->GetName()); });
   }
};

TEST(TaskInfoChannel, ALateWaiterGetsTheUpdatesItMissedAtOnceAndOnlyOnce) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-7");
      // Two updates before anyone listens: one callback, which sees the version jump.
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::queued).Get());
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::running).Get());
      Waiter waiter;
      waiter.Listen(*listener, task.Get());
      ASSERT_TRUE(waiter.events.WaitFor(1));
      EXPECT_EQ(waiter.events.Joined(), "update:1");
      EXPECT_NE(capture.Text().find("task: task-7 updated to version 2(known last version = 0)"),
                std::string::npos)
          << capture.Text();
      // The next wait knows version 2 and waits for a new update.
      waiter.Listen(*listener, task.Get());
      EXPECT_FALSE(waiter.events.WaitFor(2, kMustNotHappen));
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::success).Get());
      ASSERT_TRUE(waiter.events.WaitFor(2));
      EXPECT_EQ(waiter.events.Joined(), "update:1,update:2");
   });
}

TEST(TaskInfoChannel, WaitsEndByTimeOutOrDisconnectionAndASecondWaitOnASlotReplacesTheFirst) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-1");

      Waiter timed;
      timed.Listen(*listener, task.Get(), 20);
      ASSERT_TRUE(timed.events.WaitFor(1));
      EXPECT_EQ(timed.events.Joined(), "tovan.fault.Timedout");

      // The same slot waits twice: only the second wait's callbacks run.
      Waiter replaced;
      Events first;
      listener->Listen(
          task.Get(), 30, true, replaced.channel, replaced.info, [&first] { first.Add("update"); },
          [&first](Ostra::MethodFault*) { first.Add("error"); });
      replaced.Listen(*listener, task.Get(), 0);
      EXPECT_FALSE(replaced.events.WaitFor(1, std::chrono::milliseconds(200)));
      EXPECT_TRUE(first.All().empty());
      // A wait without time-out ends when its channel goes, with the fault given.
      publisher->RemoveChannelLocked(task.Get(), new Ostra::Fault::HostNotReachable());
      ASSERT_TRUE(replaced.events.WaitFor(1));
      EXPECT_EQ(replaced.events.Joined(), "nalva.fault.HostNotReachable");
      EXPECT_TRUE(first.All().empty());

      // A wait on a channel that went without a fault ends at once with "System Error".
      Pelion::Ref<Ostra::MoRef> other = TaskRef("task-9");
      Waiter late;
      late.channel = publisher->GetChannelForUpdate(other.Get(), true);
      publisher->RemoveChannelLocked(other.Get(), nullptr);
      Events errors;
      listener->Listen(
          other.Get(), 0, true, late.channel, late.info, [] {},
          [&errors](Ostra::MethodFault* fault) {
             auto* systemError = dynamic_cast<Ostra::Fault::SystemError*>(fault);
             errors.Add(systemError ? systemError->GetReason() : fault->GetType()->GetName());
          });
      ASSERT_TRUE(errors.WaitFor(1));
      EXPECT_EQ(errors.Joined(), "System Error");
   });
}

// Every waiter's callback throws after noting its call: each is told all the same, whichever
// the channel tells first.
TEST(TaskInfoChannel, AWaiterWhoseCallbackThrowsLeavesTheOthersTold) {
   RunInApp([] {
      KelTest::DefaultLogCapture capture;
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-3");
      Events told;
      Waiter waiters[3];
      auto listenAll = [&] {
         for (int i = 0; i < 3; ++i) {
            listener->Listen(
                task.Get(), 0, true, waiters[i].channel, waiters[i].info,
                [&told, i] {
                   told.Add("update" + std::to_string(i));
                   throw Pelion::InvalidStateException("waiter gone");
                },
                [&told, i](Ostra::MethodFault*) {
                   told.Add("error" + std::to_string(i));
                   throw std::runtime_error("waiter gone");
                });
         }
      };
      listenAll();
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::running).Get());
      EXPECT_TRUE(told.WaitFor(3)) << told.Joined();
      listenAll();
      publisher->RemoveChannelLocked(task.Get(), new Ostra::Fault::HostNotReachable());
      EXPECT_TRUE(told.WaitFor(6)) << told.Joined();
      const std::vector<std::string> all = told.All();
      EXPECT_EQ(
          std::set<std::string>(all.begin(), all.end()),
          (std::set<std::string>{"update0", "update1", "update2", "error0", "error1", "error2"}));
      EXPECT_NE(capture.Text().find("[TaskInfoChannel::GetTaskInfoHandleDisconnect] A waiter's "
                                    "callback failed: waiter gone"),
                std::string::npos)
          << capture.Text();
   });
}

TEST(TaskInfoChannel, UpdatesInPlaceUntilSuccessThenHandsOverAClone) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-2");
      Waiter waiter;
      waiter.info = Info(Tovan::TaskInfo::State::queued);
      waiter.info->SetKey("kept by the waiter");
      Tovan::TaskInfo* own = waiter.info.Get();

      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::running, 40).Get());
      waiter.Listen(*listener, task.Get());
      ASSERT_TRUE(waiter.events.WaitFor(1));
      EXPECT_EQ(waiter.info.Get(), own);
      EXPECT_EQ(waiter.info->GetKey(), "kept by the waiter");
      ASSERT_TRUE(waiter.info->GetProgress().IsSet());
      EXPECT_EQ(*waiter.info->GetProgress(), 40);

      // A property update of the channel's copy, then the final state.
      Pelion::Ref<TaskInfoChannel> channel = publisher->GetChannelForUpdate(task.Get(), false);
      channel->SetInfoProperty("progress", nullptr);
      channel->NotifyUpdated();
      waiter.Listen(*listener, task.Get());
      ASSERT_TRUE(waiter.events.WaitFor(2));
      EXPECT_FALSE(waiter.info->GetProgress().IsSet());

      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::success).Get());
      waiter.Listen(*listener, task.Get());
      ASSERT_TRUE(waiter.events.WaitFor(3));
      EXPECT_NE(waiter.info.Get(), own);
      EXPECT_EQ(waiter.info->GetState(), Tovan::TaskInfo::State::success);
   });
}

TEST(TaskInfoChannel, CallbacksRunOnPoolThreadsOutsideTheLocksAndMayCallBack) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-3");
      const auto updater = Pelion::System::GetCurrentThreadId();
      Waiter waiter;
      Events events;
      // The callback asks the publisher and its channel again, and listens anew: none of it
      // may wait for a lock the delivery holds.
      std::function<void()> onUpdate = [&] {
         Pelion::Ref<TaskInfoChannel> channel = publisher->GetChannelForUpdate(task.Get(), false);
         const std::string seen =
             std::string(Pelion::System::GetCurrentThreadId() == updater ? "same" : "pool") + ":" +
             std::to_string(int(waiter.info->GetState()));
         if (events.All().empty()) {
            listener->Listen(task.Get(), 0, true, waiter.channel, waiter.info, onUpdate,
                             [](Ostra::MethodFault*) {});
         }
         events.Add(seen + (channel->IsConnected() ? ":connected" : ":gone"));
      };
      listener->Listen(task.Get(), 0, true, waiter.channel, waiter.info, onUpdate,
                       [](Ostra::MethodFault*) {});
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::running).Get());
      ASSERT_TRUE(events.WaitFor(1));
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::success).Get());
      ASSERT_TRUE(events.WaitFor(2));
      EXPECT_EQ(events.Joined(), "pool:1:connected,pool:2:connected");
   });
}

TEST(TaskInfoListener, ANewChannelOfTheSameTaskIsNotMistakenForOneAlreadySeen) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Pelion::Ref<Ostra::MoRef> task = TaskRef("task-4");
      Waiter waiter;
      for (int update = 0; update < 3; ++update) {
         Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::running).Get());
         waiter.Listen(*listener, task.Get());
         ASSERT_TRUE(waiter.events.WaitFor(size_t(update + 1)));
      }
      // The channel goes and comes back (a reconnect): its first update, version 1, is news.
      publisher->RemoveChannelLocked(task.Get(), nullptr);
      Waiter again;
      Publish(*publisher, task.Get(), Info(Tovan::TaskInfo::State::success).Get());
      again.Listen(*listener, task.Get());
      ASSERT_TRUE(again.events.WaitFor(1));
      EXPECT_EQ(again.events.Joined(), "update:2");
   });
}

TEST(TaskInfoPublisher, SharesOneConnectionAndIgnoresStaleReleases) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      const int32_t first = publisher->Acquire();
      const int32_t second = publisher->Acquire();
      EXPECT_EQ(first, 0);
      EXPECT_EQ(second, 0);
      EXPECT_EQ(publisher->connects.load(), 1);
      publisher->Release(first);
      EXPECT_EQ(publisher->disconnects.load(), 0);
      publisher->Release(second);
      EXPECT_EQ(publisher->disconnects.load(), 1);
      // The disconnection made generation 0 stale.
      const int32_t third = publisher->Acquire();
      EXPECT_EQ(third, 1);
      publisher->Release(first);
      EXPECT_EQ(publisher->disconnects.load(), 1);
      publisher->Release(third);
      EXPECT_EQ(publisher->disconnects.load(), 2);
   });
}

TEST(TaskInfoPublisher, AFailedConnectLeavesNoUserBehindAndListenersAreToldAtOnce) {
   RunInApp([] {
      Pelion::Ref<TestPublisher> publisher(new TestPublisher());
      publisher->throwOnConnect = true;
      EXPECT_THROW(publisher->Acquire(), Pelion::InvalidStateException);
      publisher->throwOnConnect = false;
      publisher->connectResult = false;
      EXPECT_EQ(publisher->Acquire(), TaskInfoPublisher::kNoGeneration);
      EXPECT_EQ(publisher->connects.load(), 2);

      // Without a connection a listen fails on the caller's thread.
      auto listener = std::make_shared<TaskInfoListener>(publisher.Get());
      Waiter waiter;
      waiter.Listen(*listener, TaskRef("task-5").Get());
      EXPECT_EQ(waiter.events.Joined(), "nalva.fault.HostCommunication");
      EXPECT_THROW(publisher->GetChannelForUpdate(TaskRef("task-5").Get(), true),
                   Ostra::Fault::HostNotReachable::Exception);

      // Once the server answers, the next listen connects again.
      publisher->connectResult = true;
      Waiter later;
      later.Listen(*listener, TaskRef("task-5").Get(), 20);
      ASSERT_TRUE(later.events.WaitFor(1));
      EXPECT_EQ(later.events.Joined(), "tovan.fault.Timedout");
      EXPECT_EQ(publisher->connects.load(), 5);
   });
}

TEST(TaskInfoPublisher, FilterSpecFollowsTheRecentTasksOfTheTaskManager) {
   Ostra::InitTypes();
   Pelion::Ref<Ostra::MoRef> manager = Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>()), "ha-taskmanager");
   auto spec = TaskInfoPublisher::BuildTaskFilterSpec(manager.Get());
   using Ostra::Core::PropertyCollector;
   ASSERT_EQ(spec->GetPropSet()->GetLength(), 1u);
   PropertyCollector::PropertySpec* properties = spec->GetPropSet()->Get(0);
   EXPECT_EQ(properties->GetTypeProperty().GetText(), "tovan.Task");
   ASSERT_EQ(properties->GetPathSet()->GetElements().size(), 1u);
   EXPECT_EQ(properties->GetPathSet()->GetElements()[0].GetText(), "info");
   EXPECT_FALSE(properties->GetAll().IsSet());
   ASSERT_EQ(spec->GetObjectSet()->GetLength(), 1u);
   PropertyCollector::ObjectSpec* objects = spec->GetObjectSet()->Get(0);
   EXPECT_EQ(objects->GetObj(), manager.Get());
   EXPECT_TRUE(objects->GetSkip().IsSet() && objects->GetSkip().GetValue());
   ASSERT_EQ(objects->GetSelectSet()->GetLength(), 1u);
   auto* traversal =
       dynamic_cast<PropertyCollector::TraversalSpec*>(objects->GetSelectSet()->Get(0));
   ASSERT_NE(traversal, nullptr);
   EXPECT_EQ(*traversal->GetName(), "traverseTasks");
   EXPECT_EQ(traversal->GetTypeProperty().GetText(), "tovan.Task");
   EXPECT_EQ(traversal->GetPath().GetText(), "recentTask");
   EXPECT_TRUE(traversal->GetSkip().IsSet() && !traversal->GetSkip().GetValue());
   EXPECT_EQ(traversal->GetSelectSet()->GetLength(), 0u);
}

} // namespace
