// The managed-object base (change recording held back until the endpoints run, per-property
// statistics, the recursive object lock) and the task object's API.
#include "qor/common/test/QorOstraTestSupport.h"

#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskReasonSystem.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/nalva/LocalizableMessage.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "ostra/nalva/fault/NotSupported.h"
#include "ostra/nalva/fault/RequestCanceled.h"
#include "pelion/core/StringWriter.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/perfCounter/ThreadStats.h"
#include "pelion/soap/BodyHandler.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorProfiler.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using QorTest::RunInApp;
using QorTest::TestWidget;

// Exposes the value-cache flags the base sets.
class CachingWidget : public TestWidget {
public:
   CachingWidget(const std::string& id, bool cache)
       : Ostra::PropertyProviderMixin(id), TestWidget(id, cache) {}
   bool Caches() const { return cacheFetchedValues && readCachedValues; }
};

// Counts the notifications of the objects it listens to.
class CountingListener : public Ostra::ChangeListener, public Pelion::ObjectImpl {
public:
   void NotifyChange(Ostra::MoRef*, bool) override { ++count; }
   std::atomic<int> count{0};
};

// Listens to "label" of the widget.
Pelion::Ref<CountingListener> Watch(TestWidget& widget) {
   static const Ostra::PropertyPathSet interest{"label"};
   Pelion::Ref<CountingListener> listener(new CountingListener());
   widget.AddListener(listener.Get(), &interest);
   return listener;
}

std::string ThreadStatsText() {
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   Pelion::PerfCounter::GetThreadBuilder(Pelion::PerfCounter::GetPublishedAccumulatorMap())
       .Dump(*text);
   return text->GetString();
}

TEST(QorMoBase, ChangesCountOnlyOnceTheEndpointsRun) {
   RunInApp([] {
      Pelion::Ref<TestWidget> widget(new TestWidget("42"));
      Pelion::Ref<CountingListener> listener = Watch(*widget);
      widget->RecordOp(2, "label");
      EXPECT_EQ(listener->count.load(), 0);
      EXPECT_EQ(ThreadStatsText().find("RecordAssign"), std::string::npos);

      QorOstra::StartSoapAdapters(0, -1, "", {}, nullptr);
      ASSERT_TRUE(QorOstra::AdaptersStarted());
      widget->RecordOp(2, "label");
      EXPECT_EQ(listener->count.load(), 1);
      const std::string stats = ThreadStatsText();
      EXPECT_NE(stats.find("/InventoryStats/PropertyStats/RecordAssign/Class='qortest.Widget'/"
                           "PropertyPath='label'/Count/total 1"),
                std::string::npos)
          << stats;
      EXPECT_NE(stats.find("/InventoryStats/PropertyStats/RecordAssign/Count/total 1"),
                std::string::npos)
          << stats;
   });
}

TEST(QorMoBase, StatisticsPathsDropTheKeysOfElements) {
   EXPECT_EQ(QorMoBase::StatsPath("a[\"x\"].b[7]"), "a[].b[]");
   EXPECT_EQ(QorMoBase::StatsPath("a[\"x"), "a[\"x");
   EXPECT_EQ(QorMoBase::StatsPath("plain.path"), "plain.path");
}

TEST(QorMoMutexed, TheObjectLockIsNamedRecursiveAndPublishesAtTheOutermostRelease) {
   RunInApp([] {
      QorOstra::StartSoapAdapters(0, -1, "", {}, nullptr);
      Pelion::Ref<TestWidget> widget(new TestWidget("42"));
      EXPECT_EQ(widget->GetMutex().GetName(), "QorMoMutexed(qortest.Widget)#42");
      Pelion::Ref<CountingListener> listener = Watch(*widget);
      widget->LockWrite();
      widget->LockWrite();
      widget->RecordOp(2, "label");
      widget->Unlock();
      EXPECT_TRUE(widget->IsWriteLockedByCurrentThread());
      EXPECT_EQ(listener->count.load(), 0);
      widget->Unlock();
      EXPECT_TRUE(widget->IsNotLockedByCurrentThread());
      EXPECT_EQ(listener->count.load(), 1);
   });
}

TEST(QorMoBase, ThePropertyCacheSwitchOverridesEveryObject) {
   RunInApp([] {
      Pelion::Ref<CachingWidget> asked(new CachingWidget("a", true));
      Pelion::Ref<CachingWidget> notAsked(new CachingWidget("b", false));
      EXPECT_TRUE(asked->Caches());
      EXPECT_FALSE(notAsked->Caches());
   });
   RunInApp(
       [] {
          Pelion::Ref<CachingWidget> asked(new CachingWidget("a", true));
          EXPECT_FALSE(asked->Caches());
       },
       "<qord><enablePropCache>false</enablePropCache></qord>");
}

// A task made by an internal operation; the scheduler is running.
Pelion::Ref<QorTask> NewTask(Ostra::MoRef* entity = nullptr) {
   return Pelion::Ref<QorTask>(new QorTask("", "qortest.Widget.work", "tag-1",
                                           QorLRO::TaskPublished, entity, "", nullptr, false));
}

TEST(QorTask, KeysProgressAndTheInfoOfEachState) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<QorTask> first = NewTask();
      Pelion::Ref<QorTask> second = NewTask();
      EXPECT_EQ(first->GetKey(), "task-1");
      EXPECT_EQ(second->GetKey(), "task-2");
      EXPECT_EQ(QorTask::MakeKey(QorLRO::TaskSession).rfind("session[]", 0), 0u);

      Pelion::Ref<Tovan::TaskInfo> info;
      first->GetInfo(info);
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::queued);
      EXPECT_FALSE(info->GetProgress().IsSet());
      EXPECT_TRUE(dynamic_cast<Tovan::TaskReasonSystem*>(info->GetReason()) != nullptr);
      EXPECT_EQ(*info->GetChangeTag(), "tag-1");
      EXPECT_FALSE(info->GetName().IsSet());
      EXPECT_TRUE(info->GetEntityName().IsSet());
      EXPECT_THROW(first->UpdateProgress(10), Tovan::Fault::InvalidState::Exception);

      first->SetState(QorLRO::StateRunning);
      const std::pair<int, int> progress[] = {{150, 100}, {-5, 0}, {42, 42}};
      for (const auto& [given, shown] : progress) {
         first->UpdateProgress(given);
         first->GetInfo(info);
         ASSERT_TRUE(info->GetProgress().IsSet());
         EXPECT_EQ(*info->GetProgress(), shown) << given;
      }
      Pelion::Ref<Ostra::LocalizableMessage> empty(new Ostra::LocalizableMessage());
      first->SetTaskDescription(empty.Get());
      first->GetInfo(info);
      EXPECT_EQ(info->GetDescription(), nullptr);
   });
}

TEST(QorTask, ClientsChangeTheStateOnceAndOnlyConsistently) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<QorTask> task = NewTask();
      task->SetTaskState(Tovan::TaskInfo::State::running, nullptr, nullptr);
      Pelion::Optional<Pelion::System::DateTime> started;
      Pelion::Ref<Tovan::TaskInfo> info;
      task->GetInfo(info);
      started = info->GetStartTime();
      ASSERT_TRUE(started.IsSet());
      task->SetTaskState(Tovan::TaskInfo::State::running, nullptr, nullptr);
      task->GetInfo(info);
      EXPECT_EQ(info->GetStartTime()->ToMicroseconds(), started->ToMicroseconds());

      Pelion::Ref<Ostra::Any> result = Ostra::Primitive<std::string>::Create("done");
      Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
      EXPECT_THROW(task->SetTaskState(Tovan::TaskInfo::State::error, nullptr, nullptr),
                   Ostra::Fault::InvalidArgument::Exception);
      EXPECT_THROW(task->SetTaskState(Tovan::TaskInfo::State::queued, result.Get(), nullptr),
                   Tovan::Fault::InvalidState::Exception);
      // Both at once: refused, but the result stays stored.
      EXPECT_THROW(task->SetTaskState(Tovan::TaskInfo::State::success, result.Get(), fault.Get()),
                   Tovan::Fault::InvalidState::Exception);
      task->GetInfo(info);
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::running);
      task->SetTaskState(Tovan::TaskInfo::State::success, result.Get(), nullptr);
      task->GetInfo(info);
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::success);
      EXPECT_TRUE(info->GetCompleteTime().IsSet());
      EXPECT_THROW(task->SetTaskState(Tovan::TaskInfo::State::error, nullptr, fault.Get()),
                   Tovan::Fault::InvalidState::Exception);

      // Cancelling a task without an operation only marks it.
      Pelion::Ref<QorTask> other = NewTask();
      other->CancelTask();
      EXPECT_TRUE(other->IsCancelled());
      EXPECT_EQ(other->GetStateValue(), QorLRO::StateQueued);
      EXPECT_THROW(other->SetCancelable(false, true), Ostra::Fault::RequestCanceled::Exception);
      other->SetCancelable(false, false);
      EXPECT_THROW(other->CancelTask(), Ostra::Fault::NotSupported::Exception);
   });
}

TEST(QorTask, EntitiesResolveToTheirManagedEntityAndName) {
   RunInApp([] {
      QorTest::StartScheduler();
      Pelion::Ref<TestWidget> widget(new TestWidget("w-7"));
      ManagedObjectMapper::Register(widget.Get());
      Pelion::Ref<QorTask> task = NewTask(widget->GetMoRef());
      EXPECT_EQ(task->GetEntityName(), "widget one");
      ASSERT_TRUE(task->GetEntityRef());
      EXPECT_EQ(task->GetEntityRef()->GetId(), "w-7");
      // A task about a task is about that task's entity.
      Pelion::Ref<QorTask> nested = NewTask(task->GetMoRef());
      EXPECT_EQ(nested->GetEntityRef(), nullptr);
      ManagedObjectMapper::Register(task.Get());
      Pelion::Ref<QorTask> about = NewTask(task->GetMoRef());
      ASSERT_TRUE(about->GetEntityRef());
      EXPECT_EQ(about->GetEntityRef()->GetId(), "w-7");
      ManagedObjectMapper::Unregister(task.Get());
      ManagedObjectMapper::Unregister(widget.Get());
   });
}

} // namespace
