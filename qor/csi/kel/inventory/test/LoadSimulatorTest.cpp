// The load simulator: its settings, fake VMs, overhead walk and run loop on a manual clock.
#include "qor/csi/kel/inventory/LoadSimulator.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/Datastore.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using Csi::Inventory::Simulator;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

// Runs each queued item on a thread of its own, so that the run loop may block.
class ThreadWorkQueue : public Pelion::System::WorkQueue, public Pelion::ObjectImpl {
public:
   // A std::thread that is still joinable when destroyed ends the process, so the destructor waits
   // for the started threads first. An item that never returns would therefore hang here.
   ~ThreadWorkQueue() override { Join(); }
   std::string GetName() const override { return "threadWorkQueue"; }
   void QueueWork(const Pelion::Functor<void>& item) override {
      std::lock_guard<std::mutex> hold(mutex);
      // The item is captured by value because the thread can still be running it after the
      // caller's reference has gone.
      threads.emplace_back([item] { item(); });
   }
   void ScheduleWork(const Pelion::System::ScheduledCallback&, int64_t,
                     Ref<Pelion::System::ScheduledItem>&) override {
      // Timed work and work items are not supported here, so a simulator that began to use them
      // would fail with an exception instead of silently never running.
      throw Pelion::NotSupportedException();
   }
   void GetCompletionQueue(Ref<Pelion::System::WorkQueue>& out) override { out = this; }
   void SubmitItem(Pelion::System::WorkItem*) override { throw Pelion::NotSupportedException(); }
   void CreateItem(Pelion::System::WorkItem*&) override { throw Pelion::NotSupportedException(); }
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder&) override {}

   // Finished threads stay in the list until Join, so this is the number of items queued since the
   // last Join, not the number still running. The tests use it to count how many run loops were
   // started.
   size_t Queued() {
      std::lock_guard<std::mutex> hold(mutex);
      return threads.size();
   }
   // The threads are swapped out under the lock and joined after it is released, so an item that
   // calls QueueWork or Queued while it finishes cannot deadlock with the join.
   void Join() {
      std::vector<std::thread> taken;
      {
         std::lock_guard<std::mutex> hold(mutex);
         taken.swap(threads);
      }
      for (std::thread& thread : taken) {
         thread.join();
      }
   }

private:
   std::mutex mutex;
   std::vector<std::thread> threads;
};

// The rates are per minute, while the send interval is in seconds, with 0 leaving the tick to be
// derived from the faster rate.
QorRuvo::ClusterAdvancedSettings Settings(bool enabled, int32_t numVms, int32_t sendInterval,
                                          int32_t powerOps, int32_t resourceOps) {
   QorRuvo::ClusterAdvancedSettings settings;
   settings.simEnabled = enabled;
   settings.simNumVms = numVms;
   settings.simSendInterval = sendInterval;
   settings.simPowerOpsPerMinute = powerOps;
   settings.simResourceOpsPerMinute = resourceOps;
   return settings;
}

class LoadSimulatorTest : public ::testing::Test {
protected:
   // The verbose level lets the tests look for the simulator's messages in the captured log. One
   // datastore is locked and one is not, because the simulator places its VMs on a locked one.
   void SetUp() override {
      QorGetModuleLogger("Simulator")->level = Pelion::Service::kLogVerbose;
      datastores.push_back(Store("/vol/free", false));
      datastores.push_back(Store("/vol/owned", true));
   }
   // The order matters: a run loop left enabled blocks its thread, so joining before the disabling
   // Apply would wait forever. The zero rates give a valid 60000 ms tick, which keeps these
   // settings from being rejected as too short.
   void TearDown() override {
      if (simulator) {
         simulator->Apply(Settings(false, 0, 0, 0, 0));
      }
      queue->Join();
   }

   static Ref<Csi::Inventory::Datastore> Store(const std::string& path, bool locked) {
      Ref<Csi::Inventory::Datastore> datastore(new Csi::Inventory::Datastore());
      datastore->path = path;
      datastore->locked = locked;
      return datastore;
   }

   // The hooks capture the fixture, so it has to outlive the simulator's use of them. The
   // datastores are read from the field at the time of the call, which lets a test swap them
   // between two calls of Apply.
   Csi::Inventory::SimulatorHooks Hooks() {
      Csi::Inventory::SimulatorHooks hooks;
      hooks.localDatastores = [this](std::vector<Ref<Csi::Inventory::Datastore>>& out) {
         out = datastores;
      };
      hooks.inventoryHostId = [] { return std::string(Csi::Inventory::kLocalHostId); };
      hooks.clusterHostId = [] { return std::string("host-7"); };
      // Changes arrive from the test's own thread, when Apply makes or removes VMs, and from the
      // run loop's thread, hence the lock around the list.
      hooks.post = [this](const Csi::Inventory::SimulatorHooks::VmChanges& changes) {
         std::lock_guard<std::mutex> hold(mutex);
         posted.insert(posted.end(), changes.begin(), changes.end());
      };
      hooks.random = [this] { return randomValue.load(); };
      return hooks;
   }
   Simulator& Make() {
      simulator = new Simulator(Hooks());
      return *simulator;
   }
   // The list is copied so that a test can index it while the loop goes on posting; the change
   // records themselves are shared.
   std::vector<Ref<VmStateChange>> Posted() {
      std::lock_guard<std::mutex> hold(mutex);
      return posted;
   }
   void Forget() {
      std::lock_guard<std::mutex> hold(mutex);
      posted.clear();
   }

   Pelion::System::Testing::ManualClock clock;
   // Members are built in this order and destroyed in reverse: the clock and the queue exist
   // before the scoped objects that install them, and the simulator, declared last, is released
   // first.
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<ThreadWorkQueue> queue{new ThreadWorkQueue()};
   Csi::ScopedWorkItemTarget useQueue{*queue};
   KelTest::DefaultLogCapture log;
   std::vector<Ref<Csi::Inventory::Datastore>> datastores;
   std::atomic<uint32_t> randomValue{0};
   std::mutex mutex;
   std::vector<Ref<VmStateChange>> posted;
   Ref<Simulator> simulator;
};

TEST_F(LoadSimulatorTest, TickLengthAndPerTickCounts) {
   // With no send interval the tick is 60000 ms divided by the faster rate, and a count per tick
   // is rate * tick / 60000, rounded. For rates 40 and 100 the tick is 60000 / 100 = 600 ms,
   // giving 40 * 600 / 60000 = 0.4, so 0, and 100 * 600 / 60000 = 1.
   struct Case {
      int32_t sendInterval, powerOps, resourceOps;
      int32_t waitTimeMs, powerPerTick, resourcePerTick;
   };
   const Case cases[] = {
       {0, 0, 0, 60000, 0, 0},   // the defaults
       {10, 6, 30, 10000, 1, 5}, // a fixed send interval
       {0, 120, 0, 500, 1, 0},   // the faster rate sets the tick
       {0, 40, 100, 600, 0, 1},  // 0.4 rounds down, 1 stays
       {60, 1, 3, 60000, 1, 3},  // the longest interval
       {0, 0, 60000, 1, 0, 1},   // the shortest tick
       {20, 0, 1, 20000, 0, 0},  // a third rounds down
       {30, 0, 1, 30000, 0, 1},  // a half goes away from zero
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.sendInterval << " " << c.powerOps << " " << c.resourceOps);
      Simulator& sim = Make();
      // The settings are disabled, yet the tick and the counts are still worked out, so the table
      // can be checked without starting a loop.
      sim.Apply(Settings(false, 0, c.sendInterval, c.powerOps, c.resourceOps));
      EXPECT_EQ(sim.GetWaitTimeMs(), c.waitTimeMs);
      EXPECT_EQ(sim.GetPowerOpsPerTick(), c.powerPerTick);
      EXPECT_EQ(sim.GetResourceOpsPerTick(), c.resourcePerTick);
   }
   // Disabled: nothing made, no run loop.
   EXPECT_TRUE(Posted().empty());
   EXPECT_EQ(queue->Queued(), 0u);
   EXPECT_FALSE(simulator->IsRunning());
   // The log keeps the lines of the whole table; these two come from the row with the 60 second
   // interval.
   EXPECT_TRUE(log.Contains("numPowerOpsPerMinute=1, numResOpsPerMinute=3, sendInterval=60"));
   EXPECT_TRUE(log.Contains("waitTime=60000, numPowerOps=1, numResOps=3"));
}

TEST_F(LoadSimulatorTest, TooShortATickKeepsTheEarlierSettings) {
   Simulator& sim = Make();
   sim.Apply(Settings(true, 2, 10, 6, 30));
   ASSERT_EQ(sim.GetVmIds().size(), 2u);
   // 60000 / 100000 is 0 in whole milliseconds, so the whole set is refused, including the
   // disabling and the new VM count. The values checked below are those of the first Apply.
   sim.Apply(Settings(false, 5, 0, 100000, 0));
   EXPECT_TRUE(log.Contains("waitTime is non-positive: 0"));
   EXPECT_EQ(sim.GetWaitTimeMs(), 10000);
   EXPECT_EQ(sim.GetPowerOpsPerTick(), 1);
   EXPECT_EQ(sim.GetResourceOpsPerTick(), 5);
   EXPECT_TRUE(sim.IsEnabled());
   EXPECT_EQ(sim.GetVmIds().size(), 2u);
}

TEST_F(LoadSimulatorTest, FakeVmsLiveOnOwnedDatastoresAndLeaveNewestFirst) {
   Simulator& sim = Make();
   // Both rates are 0, so the loop's ticks post nothing and the recorded changes are exactly the
   // creations and removals.
   sim.Apply(Settings(true, 10, 10, 0, 0));
   std::vector<std::string> ids = sim.GetVmIds();
   ASSERT_EQ(ids.size(), 10u);
   // The id is made of the owned datastore's path, the cluster's host id and a running number;
   // /vol/free is passed over because it is not locked.
   EXPECT_EQ(ids[0], "/vol/owned/host-7-0.tpx");
   EXPECT_EQ(ids[9], "/vol/owned/host-7-9.tpx");
   EXPECT_TRUE(log.Contains("Creating 10 vms"));
   EXPECT_TRUE(log.Contains("Creating fake vm /vol/owned/host-7-0.tpx"));
   std::vector<Ref<VmStateChange>> made = Posted();
   ASSERT_EQ(made.size(), 10u);
   const VmStateChange& first = *made[0];
   EXPECT_EQ(first.id, "/vol/owned/host-7-0.tpx");
   EXPECT_EQ(first.pwrState, Pelion::Optional<int32_t>(0));
   EXPECT_EQ(first.ftState, Pelion::Optional<int32_t>(1));
   EXPECT_EQ(first.memRes, Csi::TriState<int64_t>::Of(0));
   EXPECT_EQ(first.cpuRes, Csi::TriState<int64_t>::Of(0));
   // 44040192 bytes is 42 MiB, the value the overhead walk starts from.
   EXPECT_EQ(first.overhead, Pelion::Optional<int64_t>(44040192));
   EXPECT_EQ(first.removed, Csi::kFlagUnset);

   Forget();
   sim.Apply(Settings(true, 4, 10, 0, 0));
   EXPECT_TRUE(log.Contains("Destroying 6 vms"));
   std::vector<std::string> removed;
   for (const auto& change : Posted()) {
      EXPECT_EQ(change->removed, Csi::kFlagTrue);
      removed.push_back(change->id);
   }
   const std::vector<std::string> newestFirst = {
       "/vol/owned/host-7-9.tpx", "/vol/owned/host-7-8.tpx", "/vol/owned/host-7-7.tpx",
       "/vol/owned/host-7-6.tpx", "/vol/owned/host-7-5.tpx", "/vol/owned/host-7-4.tpx"};
   EXPECT_EQ(removed, newestFirst);

   // The numbers go on after a removal.
   sim.Apply(Settings(true, 5, 10, 0, 0));
   // VMs 0 to 3 were left and 0 to 9 had been used, so the new one is number 10 and not 4. A
   // removed VM's id does not come back for a different VM.
   EXPECT_EQ(sim.GetVmIds().back(), "/vol/owned/host-7-10.tpx");

   Forget();
   // Disabling removes the five VMs even though the settings still ask for five.
   sim.Apply(Settings(false, 5, 10, 0, 0));
   EXPECT_TRUE(log.Contains("Stopping simulator"));
   EXPECT_EQ(Posted().size(), 5u);
   EXPECT_TRUE(sim.GetVmIds().empty());
}

TEST_F(LoadSimulatorTest, NoVmWithoutAnOwnedDatastore) {
   Simulator& sim = Make();
   datastores = {Store("/vol/free", false)};
   // The failed creation leaves no VM behind, so the next Apply, with the same count of 1, tries
   // again and meets the empty datastore list.
   sim.Apply(Settings(true, 1, 10, 0, 0));
   EXPECT_TRUE(log.Contains("CreateVm: no owned datastores"));
   datastores.clear();
   sim.Apply(Settings(true, 1, 10, 0, 0));
   EXPECT_TRUE(log.Contains("CreateVm: no datastores"));
   EXPECT_TRUE(sim.GetVmIds().empty());
   EXPECT_TRUE(Posted().empty());
}

TEST_F(LoadSimulatorTest, OverheadWalk) {
   const int64_t mib = 1048576;
   const uint32_t down = 2;
   const uint32_t up = 3;
   // A step is 10 MiB, and the second argument picks its direction. Four steps down lead from 42
   // to 2 MiB; a fifth would give -8, so the walk returns to 42. Exactly 0 is still allowed, as
   // the last check shows.
   int64_t overhead = Simulator::kInitialOverhead;
   for (int i = 0; i < 4; ++i) {
      overhead = Simulator::NextOverhead(overhead, down);
   }
   EXPECT_EQ(overhead, 2 * mib);
   EXPECT_EQ(Simulator::NextOverhead(overhead, down), 42 * mib) << "below 0 starts over";
   EXPECT_EQ(Simulator::NextOverhead(290 * mib, up), 300 * mib) << "300 MiB is allowed";
   EXPECT_EQ(Simulator::NextOverhead(300 * mib, up), 155 * mib) << "310 MiB is halved";
   EXPECT_EQ(Simulator::NextOverhead(10 * mib, down), 0);
}

TEST_F(LoadSimulatorTest, RunLoopTicksOnTheClockAndEndsWhenDisabled) {
   Simulator& sim = Make();
   // This has to be set before Apply, since the first tick runs at once on the loop's thread and
   // reads it.
   randomValue = 1; // resource steps go up
   // Six operations a minute on a 10 second tick make one power and one resource operation per
   // tick, so the list grows by two each time.
   sim.Apply(Settings(true, 1, 10, 6, 6));
   EXPECT_TRUE(log.Contains("Starting simulator"));
   EXPECT_EQ(queue->Queued(), 1u);
   // Creation, then the first tick at once: a power-off and a resource step.
   ASSERT_TRUE(KelTest::WaitUntil([&] { return Posted().size() == 3; }));
   std::vector<Ref<VmStateChange>> seen = Posted();
   EXPECT_EQ(seen[1]->pwrState, Pelion::Optional<int32_t>(1));
   EXPECT_EQ(seen[1]->cleanPwrOff, Csi::TriState<bool>::Of(true));
   EXPECT_EQ(seen[2]->overhead, Pelion::Optional<int64_t>(44040192 + 10485760));
   // The loop posts under the simulator's lock and times the tick from after its posts: taking
   // the lock waits until the loop sleeps, so the clock moves on from the tick's start.
   EXPECT_EQ(sim.GetWaitTimeMs(), 10000);

   // Nothing more before the tick is over.
   clock.Advance(9999 * 1000);
   // The clock stands 1 ms short of the tick's end. The real pause gives the loop's thread time to
   // post too early if it were going to; the next advance completes the 10000 ms.
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_EQ(Posted().size(), 3u);
   clock.Advance(1000);
   ASSERT_TRUE(KelTest::WaitUntil([&] { return Posted().size() == 5; }));
   seen = Posted();
   // Power operations alternate: the VM switched off in the first tick is switched on again, and a
   // power-on carries no clean-power-off flag.
   EXPECT_EQ(seen[3]->pwrState, Pelion::Optional<int32_t>(0));
   EXPECT_FALSE(seen[3]->cleanPwrOff.IsSet());

   // Disabled: the loop ends at once, woken by the broadcast.
   sim.Apply(Settings(false, 1, 10, 6, 6));
   ASSERT_TRUE(KelTest::WaitUntil([&] { return !sim.IsRunning(); }));
   // The runtime is read from the manual clock, 9999 ms + 1 s being reported as 10 s, and the two
   // ticks did one operation of each kind.
   EXPECT_TRUE(log.Contains("Runtime=10s, Power ops=2, Resource ops=2"));
}

TEST_F(LoadSimulatorTest, LoopWithoutVmsEndsOnDisableAndAnEnableQueuesANewOne) {
   Simulator& sim = Make();
   sim.Apply(Settings(true, 0, 10, 6, 0));
   EXPECT_EQ(queue->Queued(), 1u);
   // There is no wait here because the simulator already counts as running when Apply returns. Its
   // end, below, happens on the loop's thread and has to be waited for.
   ASSERT_TRUE(sim.IsRunning());
   sim.Apply(Settings(false, 0, 10, 6, 0));
   ASSERT_TRUE(KelTest::WaitUntil([&] { return !sim.IsRunning(); }));
   sim.Apply(Settings(true, 0, 10, 6, 0));
   // The first loop's thread has not been joined and still counts, so 2 means that a second loop
   // was queued.
   EXPECT_EQ(queue->Queued(), 2u);
   EXPECT_TRUE(sim.IsRunning());
   // A VM wakes the waiting loop.
   sim.Apply(Settings(true, 1, 10, 6, 0));
   // The two changes are the creation and the first tick's power-off; the resource rate is 0.
   ASSERT_TRUE(KelTest::WaitUntil([&] { return Posted().size() == 2; }));
   EXPECT_EQ(Posted()[1]->pwrState, Pelion::Optional<int32_t>(1));
}

// The cluster manager notifies under its configuration lock, which ranks below the
// simulator's: taking the simulator's lock there would break the lock order.
TEST_F(LoadSimulatorTest, CreatedSimulatorHearsConfigurationsNotifiedUnderTheConfigLock) {
   Csi::Notifications::Init();
   QorTest::StringConfig config{"<kel></kel>"};
   Simulator* sim = Csi::Inventory::CreateSimulator(Hooks());
   // The fixture's reference lets TearDown stop this simulator like the others.
   simulator = sim;
   using Csi::Notifications::ClusterConfigChange;
   using Notification = Csi::Notifications::Notification<ClusterConfigChange>;
   Ref<Notification> notification(new Notification(
       Ref<ClusterConfigChange>(new ClusterConfigChange(nullptr, Settings(false, 0, 10, 6, 30)))));
   Ref<QorMutex> configApplyLock(new QorMutex("configApplyLock", 9, false));
   {
      QorLocker hold(*configApplyLock);
      Notification::Notify(notification);
   }
   // The new settings may be taken over after Notify has returned, so the tick is polled for,
   // outside the configuration lock.
   EXPECT_TRUE(KelTest::WaitUntil([&] { return sim->GetWaitTimeMs() == 10000; }));
}

TEST_F(LoadSimulatorTest, FakeVmsReachTheInventoryThroughItsUpdateQueue) {
   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   Ref<InventoryTest::RecordingClusterManager> cluster(
       new InventoryTest::RecordingClusterManager());
   cluster->hostId = "host-7";
   // The holder is given a plain pointer, so it is cleared at the end of the test, before the
   // local reference goes away.
   Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   Ref<Csi::Inventory::Datastore> owned = InventoryTest::Datastore("/vol/owned", "ds-1");
   owned->locked = true;
   InventoryTest::Mount(*manager, Csi::Inventory::kLocalHostId, {owned});
   QorTest::StringConfig config{"<kel></kel>"};

   simulator = new Simulator(Csi::Inventory::RealSimulatorHooks());
   // The creation is queued before the update queue starts and is handled once it does. With both
   // rates 0 the VM keeps its initial power state and overhead for the checks below.
   simulator->Apply(Settings(true, 1, 10, 0, 0));
   ASSERT_TRUE(manager->GetUpdateQueue().Start(true));
   Ref<Csi::Inventory::Vm> vm;
   ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->GetVm("/vol/owned/host-7-0.tpx", vm); }))
       << log.Text();
   EXPECT_EQ(vm->overhead, Simulator::kInitialOverhead);
   EXPECT_EQ(vm->powerState, 0);
   // The id carries the cluster's host id, host-7, but the inventory files the VM under its own
   // local host id.
   EXPECT_EQ(vm->hosts.count(Csi::Inventory::kLocalHostId), 1u);

   simulator->Apply(Settings(false, 0, 10, 0, 0));
   EXPECT_TRUE(KelTest::WaitUntil([&] { return !manager->GetVm("/vol/owned/host-7-0.tpx", vm); }));
   Csi::Cluster::ClusterManagerHolder() = nullptr;
}

} // namespace
