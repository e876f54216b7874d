// Task tracking: the publisher on built update batches, and a task followed to its end on the
// stand-in host agent.
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/TaskReasonSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "qor/common/QorLocker.h"
#include "qor/common/test/TaskInfoTestSupport.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

namespace HalTest {
namespace {

using PC::PropertyCollector;
using State = Tovan::TaskInfo::State;

// Builds one update for obj; the changes keep the order given, and an empty list gives an update
// without changes.
Ref<PropertyCollector::ObjectUpdate>
Update(Ostra::MoRef* obj, PropertyCollector::ObjectUpdate::Kind kind,
       const std::vector<std::pair<std::string, Ref<Ostra::Any>>>& changes) {
   Ref<PropertyCollector::ObjectUpdate> update(new PropertyCollector::ObjectUpdate());
   update->SetObj(obj);
   update->SetKind(kind);
   for (const auto& [name, value] : changes) {
      Ref<PropertyCollector::Change> change(new PropertyCollector::Change());
      change->SetName(Ostra::PropertyPath(name));
      change->SetOp(PropertyCollector::Change::Op::assign);
      // A null value still makes a change that carries the property's name. The tests use this to
      // say that a property became unset, as with info.progress below.
      change->SetVal(value.Get());
      update->GetChangeSet()->Append(change.Get());
   }
   return update;
}

// Keeps the order of the updates and merges nothing, so two updates of one task reach the
// publisher as two entries of a single batch.
Ref<Ostra::DataArray<PropertyCollector::ObjectUpdate>>
Batch(const std::vector<Ref<PropertyCollector::ObjectUpdate>>& updates) {
   Ref<Ostra::DataArray<PropertyCollector::ObjectUpdate>> batch(
       new Ostra::DataArray<PropertyCollector::ObjectUpdate>());
   for (const Ref<PropertyCollector::ObjectUpdate>& update : updates) {
      batch->Append(update.Get());
   }
   return batch;
}

// Looks the channel up with false, which makes none, so asking does not alter what is tested. The
// result 0 means either no channel or a channel on which nothing was published yet; a check that
// must tell them apart asks for the channel itself.
uint64_t VersionOf(KelTaskInfoPublisher& publisher, Ostra::MoRef* task) {
   Ref<TaskInfoChannel> channel = publisher.GetChannelForUpdate(task, false);
   return channel ? channel->GetVersion() : 0;
}

class KelTaskInfoTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      // The maker is set before the HalCnx is constructed, so the connection cannot come up
      // without it.
      HalCnx::SetTaskPublisherMaker(
          [] { return Ref<HalTaskPublisher>(new KelTaskInfoPublisher()); });
      // The reference ends with SetUp; the tests reach the connection through HalCnx's static
      // calls.
      Ref<HalCnx> connection(new HalCnx());
   }
};

// Follows one publisher from no listener through Acquire to Disconnect. Each step relies on the
// channels and versions the earlier steps left, so the order of the blocks matters.
TEST_F(KelTaskInfoTest, ABatchFeedsOnlyTheChannelsOfTasksItFullyKnows) {
   Ref<KelTaskInfoPublisher> publisher(new KelTaskInfoPublisher());
   const auto modify = PropertyCollector::ObjectUpdate::Kind::modify;
   Ref<Ostra::MoRef> early = QorTest::TaskRef("task-early");
   // Before any listener attached nobody waits: the change is dropped without a channel.
   publisher->ProcessUpdates(
       Batch({Update(early.Get(), modify, {{"info", QorTest::Info(State::queued).Get()}})}));
   EXPECT_EQ(publisher->GetChannelForUpdate(early.Get(), false), nullptr);

   // From here on updates can make channels: a whole info, dropped a moment ago for task-early,
   // makes one for task-1 in the next batch.
   ASSERT_NE(publisher->Acquire(), TaskInfoPublisher::kNoGeneration);
   Ref<Ostra::MoRef> known = QorTest::TaskRef("task-1");
   Ref<Ostra::MoRef> partial = QorTest::TaskRef("task-2");
   Ref<Ostra::MoRef> leaving = QorTest::TaskRef("task-3");
   Ref<Ostra::MoRef> notATask = Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::VirtualMachine>()), "vm-1");
   Ref<Ostra::Any> progress(new Ostra::Primitive<int32_t>(40));
   // Only task-1 brings a whole info while entering. Task-2 has a part with nothing to apply it
   // to, task-3 is leaving although its info is whole, and vm-1 is no task. The last entry names
   // task-1 again with a property outside info, which must not add a version.
   publisher->ProcessUpdates(Batch({
       Update(known.Get(), PropertyCollector::ObjectUpdate::Kind::enter,
              {{"info", QorTest::Info(State::running).Get()}, {"info.progress", progress}}),
       Update(partial.Get(), modify, {{"info.progress", progress}}),
       Update(leaving.Get(), PropertyCollector::ObjectUpdate::Kind::leave,
              {{"info", QorTest::Info(State::success).Get()}}),
       Update(notATask.Get(), modify, {{"info", QorTest::Info(State::success).Get()}}),
       Update(known.Get(), modify, {{"name", nullptr}}),
   }));
   // Two changes of one task in a batch: one publication, both applied.
   EXPECT_EQ(VersionOf(*publisher, known.Get()), 1u);
   Ref<Tovan::TaskInfo> info = publisher->GetChannelForUpdate(known.Get(), false)->GetInfo();
   EXPECT_EQ(info->GetState(), State::running);
   // The progress came as a separate change after the whole info, so 40 together with the running
   // state shows that the part was laid over the info and did not replace it.
   EXPECT_EQ(info->GetProgress().GetValue(), 40);
   EXPECT_EQ(publisher->GetChannelForUpdate(partial.Get(), false), nullptr);
   EXPECT_EQ(publisher->GetChannelForUpdate(leaving.Get(), false), nullptr);
   EXPECT_EQ(publisher->GetChannelForUpdate(notATask.Get(), false), nullptr);

   // A part of a known task's info is applied; an unset one resets it.
   publisher->ProcessUpdates(
       Batch({Update(known.Get(), modify,
                     {{"info.state", new Ostra::Primitive<State>(State::success)},
                      {"info.progress", nullptr}})}));
   // Two parts in one batch again count as one publication, taking the version from 1 to 2.
   EXPECT_EQ(VersionOf(*publisher, known.Get()), 2u);
   info = publisher->GetChannelForUpdate(known.Get(), false)->GetInfo();
   EXPECT_EQ(info->GetState(), State::success);
   EXPECT_FALSE(info->GetProgress().IsSet());

   // A listener's channel made before the task's whole info came is not told of parts.
   Ref<Ostra::MoRef> waited = QorTest::TaskRef("task-4");
   // Unlike the lookup with false, asking as a listener makes the channel for a task that no
   // update has named yet.
   Ref<TaskInfoChannel> waiting =
       publisher->GetChannelForListener(waited.Get(), publisher->Acquire());
   ASSERT_TRUE(waiting);
   publisher->ProcessUpdates(Batch({Update(
       waited.Get(), modify, {{"info.state", new Ostra::Primitive<State>(State::running)}})}));
   // The channel exists, but the state alone has no info to be applied to, so the version stays 0
   // until the whole info makes it 1.
   EXPECT_EQ(waiting->GetVersion(), 0u);
   publisher->ProcessUpdates(
       Batch({Update(waited.Get(), modify, {{"info", QorTest::Info(State::running).Get()}})}));
   EXPECT_EQ(waiting->GetVersion(), 1u);

   // Stop drops every channel.
   {
      // Disconnect runs with the publisher's lock held; the block ends the hold before the channel
      // is looked up again.
      QorLocker hold(publisher->GetLock());
      publisher->Disconnect();
   }
   EXPECT_EQ(publisher->GetChannelForUpdate(known.Get(), false), nullptr);
}

TEST_F(KelTaskInfoTest, AWrongInfoTypeAndAMissingServiceContentAreRefused) {
   Ref<KelTaskInfoPublisher> publisher(new KelTaskInfoPublisher());
   ASSERT_NE(publisher->Acquire(), TaskInfoPublisher::kNoGeneration);
   Ref<Ostra::MoRef> task = QorTest::TaskRef("task-1");
   // A TaskReasonSystem is a valid value for a change but not a TaskInfo, so the batch can be
   // built and the mismatch shows only when the publisher takes the value as info.
   Ref<Ostra::Any> reason(new Tovan::TaskReasonSystem());
   EXPECT_THROW(
       publisher->ProcessUpdates(Batch({Update(
           task.Get(), PropertyCollector::ObjectUpdate::Kind::modify, {{"info", reason}})})),
       Pelion::TypeMismatchException);

   // With the connection closed the filter spec cannot be made, while the wish for partial updates
   // is still answered.
   HalCnx::CloseConnection();
   Ref<PropertyCollector::FilterSpec> spec;
   EXPECT_THROW(publisher->GetFilterSpec(spec), Ostra::Fault::HostCommunication::Exception);
   EXPECT_TRUE(publisher->WantsPartialUpdates());
}

TEST_F(KelTaskInfoTest, APowerOnIsFollowedThroughTheRecentTasksToItsEnd) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   bool recentTasksWatched = false;
   // One filter that mentions recentTask is enough, whatever the others hold.
   for (const std::string& filter : standin->Command("filters")) {
      recentTasksWatched |= filter.find("recentTask") != std::string::npos;
   }
   EXPECT_TRUE(recentTasksWatched) << log->Text();

   auto listener = std::make_shared<KelTaskInfoListener>();
   Ref<Tovan::VirtualMachine> vm;
   HalCnx::MakeStub("vm-2", vm);
   Ref<Ostra::MoRef> task;
   vm->PowerOn(nullptr, task);
   ASSERT_TRUE(task);

   std::mutex lock;
   std::vector<State> seen;
   std::string error;
   Ref<TaskInfoChannel> channel;
   Ref<Tovan::TaskInfo> info;
   // A std::function so that the callback can call it again: a Listen reports one change, and the
   // next needs a new call. The lambdas hold channel, info and the results by reference, so these
   // locals must outlive the last callback.
   std::function<void()> listen = [&] {
      listener->Listen(
          task.Get(), 0, false, channel, info,
          [&] {
             const State state = info->GetState();
             {
                // Released before listen() runs again. The mutex is not recursive, so a Listen
                // that called back at once would otherwise block on it.
                std::lock_guard<std::mutex> hold(lock);
                seen.push_back(state);
             }
             if (state != State::success && state != State::error) {
                listen();
             }
          },
          [&](Ostra::MethodFault* fault) {
             std::lock_guard<std::mutex> hold(lock);
             error = fault->GetType()->GetName();
          });
   };
   listen();
   // Advance comes before the lock because callbacks it runs may take the same mutex. A fault ends
   // the wait too, which is why the error is checked afterwards; a task that ends in State::error
   // meets neither condition, so the wait itself fails.
   auto ended = [&] {
      scheduler->Advance(0);
      std::lock_guard<std::mutex> hold(lock);
      return !error.empty() || (!seen.empty() && seen.back() == State::success);
   };
   ASSERT_TRUE(Eventually(ended)) << log->Text();
   std::lock_guard<std::mutex> hold(lock);
   EXPECT_EQ(error, "");
   EXPECT_EQ(seen.back(), State::success);
}

TEST_F(KelTaskInfoTest, ATaskThatEndedBeforeAnyoneListenedIsReadWhole) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<Tovan::VirtualMachine> vm;
   HalCnx::MakeStub("vm-2", vm);
   Ref<Ostra::MoRef> task;
   vm->PowerOn(nullptr, task);
   ASSERT_TRUE(task);
   Ref<Tovan::Task> stub;
   HalCnx::MakeStub(task->GetId(), stub);
   // The end is awaited through the task's own stub, so no listener is attached while the task
   // runs.
   ASSERT_TRUE(Eventually([&] {
      Ref<Tovan::TaskInfo> now;
      stub->GetInfo(now);
      return now->GetState() == State::success;
   }));

   // Its whole info went by while nobody listened; the listener still learns how it ended.
   auto listener = std::make_shared<KelTaskInfoListener>();
   std::mutex lock;
   Ref<Tovan::TaskInfo> seen;
   Ref<TaskInfoChannel> channel;
   Ref<Tovan::TaskInfo> info;
   // The callback does not listen again, so the first report must already carry the final state. A
   // fault is ignored here and shows up as the wait below running out.
   listener->Listen(
       task.Get(), 0, false, channel, info,
       [&] {
          std::lock_guard<std::mutex> hold(lock);
          seen = info;
       },
       [](Ostra::MethodFault*) {});
   ASSERT_TRUE(Eventually([&] {
      scheduler->Advance(0);
      std::lock_guard<std::mutex> hold(lock);
      return bool(seen);
   })) << log->Text();
   std::lock_guard<std::mutex> hold(lock);
   EXPECT_EQ(seen->GetState(), State::success);
}

} // namespace
} // namespace HalTest
