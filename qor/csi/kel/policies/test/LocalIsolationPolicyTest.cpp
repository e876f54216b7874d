// The isolation response on the manual clock: the delay, which VMs answer how, the lock-check
// rhythm, the actions after each power-off file and their failures, the end of an isolation
// during a pass, and the dump.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/test/IsolationPolicyFakes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Csi::Notifications::IsolationChange;
using Csi::Notifications::Notification;
using IsolationTest::kSecond;
using Pelion::Ref;
using Tovan::Cluster::RuvoVmSettings;
using Strings = std::vector<std::string>;
namespace Inventory = Csi::Inventory;
using LockState = Csi::Cluster::ClusterManager::LockState;

constexpr char kDs1[] = "/orfs/volumes/ds1";
constexpr char kNfs[] = "/orfs/volumes/nfs1";
constexpr char kVmA[] = "/orfs/volumes/ds1/a/a.cfg";
constexpr char kVmB[] = "/orfs/volumes/ds1/b/b.cfg";
constexpr char kFailedRestart[] = "com.zembla.brl.HA.FailedRestartAfterIsolationEvent";

std::string Vm(const char* name, const char* datastore = kDs1) {
   return std::string(datastore) + "/" + name + "/" + name + ".cfg";
}

// One agent's isolation policy with its fakes; the pass runs on the test's thread inside Run.
struct World {
   World() {
      Ostra::InitTypes();
      Csi::Notifications::Init();
      Inventory::SetInventoryManagerForTests(inventory.Get());
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      clock.onRunaway = [this] { Isolate(false); };
      ruvo->SetEnabled(true);
      ruvo->SetHostMonitoring("enabled");
      config->SetRuvoConfig(ruvo.Get());
      Defaults().SetIsolationResponse("powerOff");
      Defaults().SetRestartPriority("medium");
      inventory->AddDatastore(kDs1, Inventory::Orfs);
      inventory->AddDatastore(kNfs, Inventory::Nfs);
      policy->Enable();
   }
   ~World() {
      policy->Disable();
      Csi::Cluster::ClusterManagerHolder() = nullptr;
      Inventory::SetInventoryManagerForTests(nullptr);
   }

   RuvoVmSettings& Defaults() {
      if (ruvo->GetDefaultVmSettings() == nullptr) {
         ruvo->SetDefaultVmSettings(Ref<RuvoVmSettings>(new RuvoVmSettings()).Get());
      }
      return *ruvo->GetDefaultVmSettings();
   }
   RuvoVmSettings& PerVm(const std::string& path) {
      if (perVm.count(path) != 0) {
         return *perVm[path];
      }
      Ref<Csi::RuvoVmConfigInfo> entry(new Csi::RuvoVmConfigInfo());
      entry->SetCfgFilePath(path);
      entry->SetRuvoSettings(Ref<RuvoVmSettings>(new RuvoVmSettings()).Get());
      if (config->GetRuvoVmConfig() == nullptr) {
         config->SetRuvoVmConfig(new Ostra::DataArray<Tovan::Cluster::RuvoVmConfigInfo>());
      }
      config->GetRuvoVmConfig()->Append(entry.Get());
      perVm[path] = entry->GetRuvoSettings();
      return *entry->GetRuvoSettings();
   }
   void ApplyConfig() {
      cache->ProcessQueuedChanges(
          {new Csi::Notifications::ClusterConfigChange(config.Get(), advanced)});
   }
   void Isolate(bool isolated) {
      Notification<IsolationChange>::Notify(
          new Notification<IsolationChange>(new IsolationChange(isolated)));
   }
   // Moves `seconds` ahead, running a pass that falls due to its end.
   void Run(int64_t seconds) { scheduler->Advance(seconds * kSecond); }
   // An isolation at the start and its whole pass.
   void IsolateAndRun(int64_t seconds = 3600) {
      ApplyConfig();
      Isolate(true);
      Run(seconds);
   }
   std::string Dump(int32_t reason) {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      policy->Dump(Csi::Notifications::DumpStateChange(writer.Get(), reason), 4);
      return writer->GetString();
   }

   QorTest::StringConfig settings{""};
   IsolationTest::PassClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<Pelion::System::Testing::ManualScheduler> scheduler{
       new Pelion::System::Testing::ManualScheduler(clock)};
   Csi::ScopedWorkItemTarget target{*scheduler};
   Ref<IsolationTest::Inventory> inventory{new IsolationTest::Inventory()};
   Ref<IsolationTest::Cluster> cluster{new IsolationTest::Cluster(clock)};
   IsolationTest::Events events;
   PolicyTest::RecordingHaEvents haEvents;
   Ref<Csi::ConfigInfoEx> config{new Csi::ConfigInfoEx()};
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo{new Tovan::Cluster::RuvoConfigInfo()};
   std::map<std::string, Ref<RuvoVmSettings>> perVm;
   QorRuvo::ClusterAdvancedSettings advanced;
   Ref<Csi::WorkQueue> queue{new Csi::WorkQueue("PolicyManager", 1)};
   Ref<Csi::Policies::ClusterConfigCache> cache{new Csi::Policies::ClusterConfigCache(queue.Get())};
   Ref<Csi::Policies::LocalIsolationPolicy> policy{
       new Csi::Policies::LocalIsolationPolicy(queue.Get(), cache.Get())};
};

TEST(LocalIsolationPolicy, ThePassWaitsTheDelayAtLeastThirtySeconds) {
   struct Case {
      const char* delay;
      int64_t seconds;
   };
   const Case cases[] = {{"10", 30}, {"45", 45}, {"-5", 30}, {"0", 30}};
   World world;
   world.ApplyConfig();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.delay);
      QorTest::StringConfig delay(std::string("<kel><isolationPolicyDelaySec>") + c.delay +
                                  "</isolationPolicyDelaySec></kel>");
      const size_t passes = world.inventory->listedFor.size();
      world.clock.waitsMs.clear();
      world.Isolate(true);
      world.Run(c.seconds - 1);
      EXPECT_EQ(world.inventory->listedFor.size(), passes);
      // A pass without VMs waits the lease and is done; the next notice starts a new one.
      world.Run(1);
      EXPECT_EQ(world.inventory->listedFor.size(), passes + 1);
      EXPECT_EQ(world.clock.waitsMs, (std::vector<int64_t>{30000}));
   }
   EXPECT_EQ(world.inventory->listedFor.front(), Inventory::kLocalHostId);
}

TEST(LocalIsolationPolicy, NoticesDuringTheDelayStartNoSecondPass) {
   World world;
   world.ApplyConfig();
   world.Isolate(true);
   world.Run(10);
   world.Isolate(true);
   world.Run(100);
   EXPECT_EQ(world.inventory->listedFor.size(), 1u);

   // Over before the delay ends: the pass ends at its first test.
   world.inventory->Add(kVmA);
   world.Isolate(true);
   world.Run(10);
   world.Isolate(false);
   world.Run(100);
   EXPECT_EQ(world.inventory->listedFor.size(), 1u);
   EXPECT_TRUE(world.cluster->checks.empty());
   EXPECT_NE(world.Dump(1).find("_scheduled = false\n"), std::string::npos);
}

// A pass that throws is over: the next notice of an isolation schedules a pass again.
TEST(LocalIsolationPolicy, APassThatThrowsLeavesTheNextIsolationItsPass) {
   World world;
   world.inventory->Add(kVmA);
   world.cluster->fileStatus[kVmA] = {0};
   world.inventory->listThrows = true;
   world.ApplyConfig();
   world.Isolate(true);
   // The work item passes the host agent's exception on, to the pool that runs it.
   EXPECT_THROW(world.Run(100), Pelion::Exception);
   ASSERT_EQ(world.inventory->listedFor.size(), 1u);
   EXPECT_NE(world.Dump(1).find("_scheduled = false\n"), std::string::npos);

   world.inventory->listThrows = false;
   world.Isolate(true);
   world.Run(100);
   EXPECT_EQ(world.inventory->listedFor.size(), 2u);
   EXPECT_FALSE(world.cluster->checks.empty()) << "the second pass checks the locks";
}

TEST(LocalIsolationPolicy, HostMonitoringOffSkipsTheResponse) {
   World world;
   world.ruvo->SetHostMonitoring("disabled");
   world.inventory->Add(kVmA);
   world.cluster->fileStatus[kVmA] = {0};
   world.IsolateAndRun(100);
   EXPECT_TRUE(world.inventory->listedFor.empty());
   // The pass is over: a new isolation schedules again.
   world.ruvo->SetHostMonitoring("enabled");
   world.IsolateAndRun(100);
   EXPECT_EQ(world.inventory->listedFor.size(), 1u);
}

TEST(LocalIsolationPolicy, EachVmAnswersWithItsOwnOrTheClusterResponse) {
   World world;
   struct HostVm {
      std::string path;
      int32_t power;
      int32_t type;
   };
   const std::string own = Vm("own"), disabled = Vm("disabled"), disabledNone = Vm("dnone"),
                     agent = Vm("agent", kNfs), agentDefault = Vm("agentdef"), off = Vm("off"),
                     unknown = Vm("unknown"), primary = Vm("primary"), secondary = Vm("secondary"),
                     ftUnknown = Vm("ftunknown"), unset = Vm("unset");
   const HostVm vms[] = {
       {own, Inventory::kPoweredOn, Inventory::kNonFt},
       {disabled, Inventory::kPoweredOn, Inventory::kNonFt},
       {disabledNone, Inventory::kPoweredOn, Inventory::kNonFt},
       {agent, Inventory::kPoweredOn, Inventory::kNonFt},
       {agentDefault, Inventory::kPoweredOn, Inventory::kNonFt},
       {off, Inventory::kPoweredOff, Inventory::kNonFt},
       {unknown, Inventory::kPowerUnknown, Inventory::kNonFt},
       {primary, Inventory::kPoweredOn, Inventory::kFtPrimary},
       {secondary, Inventory::kPoweredOn, Inventory::kFtSecondary},
       {ftUnknown, Inventory::kPoweredOn, Inventory::kFtUnknown},
       {unset, Inventory::kPoweredOn, Inventory::kNonFt},
   };
   for (const HostVm& vm : vms) {
      world.inventory->Add(vm.path, vm.power, vm.type);
      world.cluster->fileStatus[vm.path] = {0};
   }
   world.PerVm(own).SetIsolationResponse("clusterIsolationResponse");
   world.PerVm(disabled).SetRestartPriority("disabled");
   world.PerVm(disabled).SetIsolationResponse("clusterIsolationResponse");
   world.PerVm(disabledNone).SetRestartPriority("disabled");
   world.PerVm(disabledNone).SetIsolationResponse("none");
   world.inventory->agentVms = {agent, agentDefault};
   world.PerVm(agent).SetRestartPriority("disabled");
   world.PerVm(agent).SetIsolationResponse("shutdown");
   // An entry without a response has none, not the cluster's.
   world.PerVm(unset).SetRestartPriority("high");
   world.cluster->locks = {{kDs1, LockState::LockStateBusy}, {kNfs, LockState::LockStateBusy}};
   world.clock.At(100, [&] { world.inventory->vms[agent]->powerState = Inventory::kPoweredOff; });
   world.IsolateAndRun();

   // By datastore, each in the inventory's order.
   EXPECT_EQ(world.cluster->files, (Strings{own, ftUnknown, agent}));
   EXPECT_EQ(world.inventory->operations,
             (Strings{"powerOff " + own, "powerOff " + ftUnknown, "shutdown " + agent}));
   EXPECT_EQ(world.haEvents.events,
             (Strings{disabled + " com.zembla.brl.HA.VMIsHADisabledIsolationEvent info"}));
   EXPECT_EQ(world.events.events,
             (Strings{"powerOff " + own + " host=host-7", "powerOff " + ftUnknown + " host=host-7",
                      "shutdown " + agent + " host=host-7 result=shutdown"}));
}

TEST(LocalIsolationPolicy, LockChecksFollowTheDatastoreKind) {
   World world;
   const std::string nfsVm = Vm("n", kNfs);
   // The inventory knows no datastore "ds9": it is checked as the short-lease kinds are.
   const std::string unknownVm = Vm("u", "/orfs/volumes/ds9");
   world.inventory->Add(kVmA);
   world.inventory->Add(nfsVm);
   world.inventory->Add(unknownVm);
   world.cluster->locks = {{kDs1, LockState::LockStateUnlocked},
                           {kNfs, LockState::LockStateLocked},
                           {"/orfs/volumes/ds9", LockState::LockStateLocked}};
   world.clock.At(170, [&] { world.Isolate(false); });
   world.IsolateAndRun();

   // Only NFS gets the first check; the loop re-checks after more than 30 s or 16 s.
   const std::string ds = std::string(kDs1) + "@", nfs = std::string(kNfs) + "@",
                     ds9 = "/orfs/volumes/ds9@";
   EXPECT_EQ(world.cluster->checks,
             (Strings{nfs + "30", ds + "60", ds9 + "60", nfs + "60", ds + "80", ds9 + "80",
                      nfs + "95", ds + "100", ds9 + "100", ds + "120", ds9 + "120", nfs + "130",
                      ds + "140", ds9 + "140", ds + "160", ds9 + "160", nfs + "165"}));
   EXPECT_TRUE(world.cluster->files.empty());
   ASSERT_GE(world.clock.waitsMs.size(), 2u);
   EXPECT_EQ(world.clock.waitsMs[0], 30000);
   EXPECT_EQ(world.clock.waitsMs[1], 5000);
}

TEST(LocalIsolationPolicy, AnotherHostsLockOrNoAnswerStartsTheResponse) {
   constexpr int kNoAnswer = -1;
   struct Case {
      const char* name;
      int answer;
      bool version7;
      const char* operation;
      int64_t at;
   };
   const Case cases[] = {
       {"locked elsewhere", LockState::LockStateBusy, true, "powerOff", 65},
       {"cannot be checked, terminate available", LockState::LockStateUnknown, true, "terminate",
        65},
       {"cannot be checked, no terminate", LockState::LockStateUnknown, false, "powerOff", 65},
       {"no answer, terminate available", kNoAnswer, true, "terminate", 125},
       {"no answer, no terminate", kNoAnswer, false, "powerOff", 125},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      World world;
      world.inventory->Add(kVmA);
      world.inventory->version7 = c.version7;
      world.cluster->fileStatus[kVmA] = {0};
      if (c.answer != kNoAnswer) {
         world.cluster->locks[kDs1] = LockState(c.answer);
      }
      world.IsolateAndRun();
      EXPECT_EQ(world.inventory->operations, (Strings{std::string(c.operation) + " " + kVmA}));
      EXPECT_EQ(world.cluster->files.size(), std::string(c.operation) == "terminate" ? 0u : 1u);
      EXPECT_EQ(world.events.events, (Strings{std::string("powerOff ") + kVmA + " host=host-7"}));
      // It acted at `at` and was done: the lease, then a pause per iteration since 60 s.
      EXPECT_EQ(world.clock.waitsMs.size(), size_t((c.at - 60) / 5 + 1));
   }
}

// The rows of the decision table after a VM's power-off file, on a datastore locked elsewhere.
TEST(LocalIsolationPolicy, TheFilesOutcomeDecidesTheAction) {
   struct Case {
      const char* name;
      const char* response;
      std::vector<int> files;
      bool version7;
      Strings operations;
      Strings marks;
      Strings events;
      Strings haEvents;
   };
   const std::string a = kVmA;
   const std::string off = "powerOff " + a + " host=host-7";
   const std::string down = "shutdown " + a + " host=host-7 result=shutdown";
   const Case cases[] = {
       {"written, power off", "powerOff", {0}, true, {"powerOff " + a}, {}, {off}, {}},
       {"written, shutdown", "shutdown", {0}, true, {"shutdown " + a}, {}, {down}, {}},
       {"failed, terminate", "shutdown", {2}, true, {"terminate " + a}, {}, {off}, {}},
       {"failed, power off, file again",
        "powerOff",
        {2, 0},
        false,
        {"powerOff " + a},
        {"retry " + a, "done " + a},
        {off},
        {}},
       {"failed, power off, file fails again",
        "powerOff",
        {2, 3},
        false,
        {"powerOff " + a},
        {"retry " + a, "done " + a},
        {off},
        {a + " " + kFailedRestart + " error"}},
       // The file is asked for once the guest accepts and again once the VM is off.
       {"failed, shutdown",
        "shutdown",
        {2, 0, 0},
        false,
        {"shutdown " + a},
        {"retry " + a, "done " + a, "done " + a},
        {down},
        {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      World world;
      world.inventory->Add(kVmA);
      world.inventory->version7 = c.version7;
      world.PerVm(kVmA).SetIsolationResponse(c.response);
      world.cluster->locks[kDs1] = LockState::LockStateBusy;
      world.cluster->fileStatus[kVmA] = c.files;
      world.clock.At(100, [&] { world.inventory->vms[kVmA]->powerState = Inventory::kPoweredOff; });
      world.IsolateAndRun();
      EXPECT_EQ(world.inventory->operations, c.operations);
      EXPECT_EQ(world.inventory->marks, c.marks);
      EXPECT_EQ(world.events.events, c.events);
      EXPECT_EQ(world.haEvents.events, c.haEvents);
      EXPECT_EQ(world.cluster->files.size(), c.files.size());
   }
}

TEST(LocalIsolationPolicy, FailedActionsFallBackOrLeaveTheVmRunning) {
   const std::string a = kVmA;
   const std::string poweredOff = "shutdown " + a + " host=host-7 result=poweredOff";
   struct Case {
      const char* name;
      const char* response;
      int32_t shutdownTimeout;
      std::set<std::string> throwing;
      std::set<std::string> failing;
      Strings operations;
      Strings events;
      Strings removed;
   };
   const Case cases[] = {
       {"power-off fails", "powerOff", 300, {}, {"powerOff " + a}, {"powerOff " + a}, {}, {a}},
       {"shutdown cannot be issued",
        "shutdown",
        300,
        {"shutdown " + a},
        {},
        {"shutdown " + a, "powerOff " + a},
        {poweredOff},
        {}},
       {"shutdown refused",
        "shutdown",
        300,
        {},
        {"shutdown " + a},
        {"shutdown " + a, "powerOff " + a},
        {poweredOff},
        {}},
       {"guest still running at the time-out",
        "shutdown",
        0,
        {},
        {},
        {"shutdown " + a, "powerOff " + a},
        {poweredOff},
        {}},
       // The failed power-off removed the file: powering off again would leave the VM off
       // and restarted nowhere.
       {"shutdown refused, power-off fails",
        "shutdown",
        0,
        {},
        {"shutdown " + a, "powerOff " + a},
        {"shutdown " + a, "powerOff " + a},
        {},
        {a}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      World world;
      world.inventory->Add(kVmA);
      world.PerVm(kVmA).SetIsolationResponse(c.response);
      world.advanced.isolationShutdownTimeout = c.shutdownTimeout;
      world.cluster->locks[kDs1] = LockState::LockStateBusy;
      world.cluster->fileStatus[kVmA] = {0};
      world.inventory->throwing = c.throwing;
      world.inventory->failing = c.failing;
      world.clock.At(400, [&] { world.inventory->vms[kVmA]->powerState = Inventory::kPoweredOff; });
      world.IsolateAndRun();
      EXPECT_EQ(world.inventory->operations, c.operations);
      EXPECT_EQ(world.events.events, c.events);
      EXPECT_EQ(world.cluster->removed, c.removed);
   }
}

TEST(LocalIsolationPolicy, TerminateFailureOnlyLogs) {
   World world;
   KelTest::DefaultLogCapture log;
   world.inventory->Add(kVmA);
   world.inventory->version7 = true;
   world.inventory->failing = {std::string("terminate ") + kVmA};
   world.IsolateAndRun();
   EXPECT_EQ(world.inventory->operations, (Strings{std::string("terminate ") + kVmA}));
   EXPECT_TRUE(world.events.events.empty());
   EXPECT_TRUE(world.cluster->removed.empty());
   EXPECT_TRUE(log.Contains(std::string("Terminate for ") + kVmA + " failed: refused"));
}

TEST(LocalIsolationPolicy, AVmGoneOrUncleanlyOffIsHandledByWhatIsKnown) {
   const std::string a = kVmA;
   struct Case {
      const char* name;
      const char* response;
      bool removedAtOff;
      int32_t clean;
      Strings events;
      Strings marks;
      size_t files;
   };
   const Case cases[] = {
       // Gone from the inventory while its guest shut down: no event, nothing more.
       {"gone during the shutdown",
        "shutdown",
        true,
        Csi::kFlagUnset,
        {},
        {"retry " + a, "done " + a},
        2},
       // Uncleanly off: restarted without the file, so the retry mark goes.
       {"unclean after a shutdown",
        "shutdown",
        false,
        Csi::kFlagFalse,
        {"shutdown " + a + " host=host-7 result=shutdown"},
        {"retry " + a, "done " + a, "done " + a},
        2},
       {"unclean after a power-off",
        "powerOff",
        false,
        Csi::kFlagFalse,
        {"powerOff " + a + " host=host-7"},
        {"retry " + a, "done " + a},
        1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      World world;
      world.inventory->Add(kVmA)->cleanPowerOff = c.clean;
      world.PerVm(kVmA).SetIsolationResponse(c.response);
      world.cluster->locks[kDs1] = LockState::LockStateBusy;
      world.cluster->fileStatus[kVmA] = {2, 0, 0};
      world.clock.At(100, [&] {
         if (c.removedAtOff) {
            world.inventory->vms.erase(kVmA);
         } else {
            world.inventory->vms[kVmA]->powerState = Inventory::kPoweredOff;
         }
      });
      world.IsolateAndRun();
      EXPECT_EQ(world.events.events, c.events);
      EXPECT_EQ(world.inventory->marks, c.marks);
      EXPECT_EQ(world.cluster->files.size(), c.files);
   }
}

TEST(LocalIsolationPolicy, APowerOffOfAVmGoneFromTheInventoryRetriesItsFile) {
   World world;
   world.inventory->Add(kVmA);
   world.cluster->locks[kDs1] = LockState::LockStateBusy;
   world.cluster->fileStatus[kVmA] = {2, 0};
   world.inventory->vanishOn = {std::string("powerOff ") + kVmA};
   world.IsolateAndRun();
   EXPECT_EQ(world.cluster->files, (Strings{kVmA, kVmA}));
   EXPECT_EQ(world.inventory->marks,
             (Strings{std::string("retry ") + kVmA, std::string("done ") + kVmA}));
}

TEST(LocalIsolationPolicy, TheEndOfTheIsolationCancelsQueuedFiles) {
   World world;
   world.inventory->Add(kVmA);
   world.inventory->Add(kVmB);
   world.cluster->locks[kDs1] = LockState::LockStateBusy;
   // A's file is written, B's stays queued.
   world.cluster->fileStatus[kVmA] = {0};
   world.clock.At(80, [&] { world.Isolate(false); });
   world.IsolateAndRun();
   EXPECT_EQ(world.cluster->files, (Strings{kVmA, kVmB}));
   EXPECT_EQ(world.cluster->cancelled, (Strings{kVmB}));
   EXPECT_TRUE(world.cluster->queued.empty());
   EXPECT_EQ(world.inventory->operations, (Strings{std::string("powerOff ") + kVmA}));
   // Ended at the first test after 80 s: the lease and the pauses to 65, 70, 75 and 80 s.
   EXPECT_EQ(world.clock.waitsMs.size(), 5u);
}

// A guest shutdown of an isolation that ended is followed no further: the next isolation, in
// which the VM answers with nothing, does not power it off as timed out. Whether the shutdown
// was under way at the end or its power-off file completed only after it.
TEST(LocalIsolationPolicy, AShutdownLeftByAnEndedIsolationPowersNothingOffInTheNext) {
   const std::string a = kVmA;
   struct Case {
      const char* name;
      bool fileCompletesLate;
      int droppedLines;
   };
   const Case cases[] = {{"shutdown under way", false, 1}, {"file completed late", true, 0}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      World world;
      world.inventory->Add(kVmA);
      world.PerVm(kVmA).SetIsolationResponse("shutdown");
      world.cluster->locks[kDs1] = LockState::LockStateBusy;
      Csi::Cluster::ClusterManager::PowerOffFileCallback late;
      if (c.fileCompletesLate) {
         // Still being written when the end of the isolation cancels what is queued.
         world.clock.At(90, [&] { late = world.cluster->queued[a]; });
      } else {
         world.cluster->fileStatus[kVmA] = {0};
      }
      // The response starts after the delay and the lease, at 60 s; the guest stays up.
      world.clock.At(100, [&] { world.Isolate(false); });
      world.IsolateAndRun();
      if (c.fileCompletesLate) {
         ASSERT_TRUE(late);
         late(a, 0);
      }
      ASSERT_EQ(world.inventory->operations, (Strings{"shutdown " + a}));
      EXPECT_EQ(log.Count("[LocalIsolationPolicy::CheckVmGuestShutdown] Isolation ended: no "
                          "power-off follows the guest shutdown of " +
                          a),
                c.droppedLines)
          << log.Text();

      // Long past the shutdown's time-out.
      world.PerVm(kVmA).SetIsolationResponse("none");
      world.IsolateAndRun();
      EXPECT_EQ(world.inventory->operations, (Strings{"shutdown " + a}));
      EXPECT_EQ(world.inventory->vms[kVmA]->powerState, Inventory::kPoweredOn);
      EXPECT_TRUE(world.events.events.empty());
      EXPECT_EQ(world.cluster->files, (Strings{kVmA}));
   }
}

TEST(LocalIsolationPolicy, DumpShowsTheChecksOfThePass) {
   World world;
   const std::string nfsVm = Vm("n", kNfs);
   world.inventory->Add(kVmA);
   world.inventory->Add(nfsVm);
   world.cluster->locks[kDs1] = LockState::LockStateLocked;
   std::string during, duringUser;
   world.clock.At(70, [&] {
      during = world.Dump(3);
      duringUser = world.Dump(0);
      world.Isolate(false);
   });
   world.IsolateAndRun();
   EXPECT_EQ(during, "    LocalIsolationPolicy = object\n"
                     "        _isolated = true\n"
                     "        _scheduled = true\n"
                     "        _datastoreMap = container with 2 element(s).\n"
                     "            /orfs/volumes/ds1 = 1\n"
                     "            /orfs/volumes/nfs1 = 0\n");
   EXPECT_EQ(duringUser.rfind(during, 0), 0u);
   EXPECT_NE(duringUser.find("\n        _clusterConfigCache = 0x"), std::string::npos);
   EXPECT_NE(duringUser.find("\n            ClusterConfigCache = (object)\n"), std::string::npos);
   EXPECT_NE(duringUser.find("\n        _workQueue = 0x"), std::string::npos);
   EXPECT_NE(duringUser.find("\n        base class = Policy\n"
                             "            Policy = (object)\n"
                             "                _state = ENABLED\n"),
             std::string::npos);

   // A result after the pass belongs to no pass.
   world.cluster->lastCallback[kNfs](kNfs, LockState::LockStateBusy);
   EXPECT_NE(world.Dump(3).find("_datastoreMap = container with 0 element(s).\n"),
             std::string::npos);
}

} // namespace
