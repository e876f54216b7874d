// The VM monitoring policy on the real policy queue, notification lists and configuration
// cache: what the heartbeat states are told for the inventory's changes, and how quick
// statistics confirm a red guest heartbeat. Each test runs in a child with a started
// application.
#include "qor/csi/kel/policies/LocalVmMonitoringPolicy.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/TpxtoolsMonitoringSettings.h"
#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/hal/StatsProviderImpl.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostAgentCnxChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmAppStateChange;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;
namespace Inventory = Csi::Inventory;
namespace VmOps = Csi::Policies::VmOperations;

// Both files lie under /orfs/volumes/ds1, the same volume path that AccessChange names, so a
// change of that one datastore concerns both VMs.
constexpr char kVmA[] = "/orfs/volumes/ds1/a/a.cfg";
constexpr char kVmB[] = "/orfs/volumes/ds1/b/b.cfg";
// AddVm stores this as the key in datastoresInUse and AccessChange sends it as kovdMoId. The two
// have to stay equal, or a datastore change would no longer match the VMs of the inventory.
constexpr char kDs1[] = "datastore-1";
// An upper bound for Settle, not a delay: a queue that goes idle sooner lets the test go on at
// once, and one still busy after ten seconds fails the expectation.
constexpr int kVmMonIdleLimitMs = 10000;
// These are guest heartbeat values. The application heartbeat uses another scale in these tests,
// where 1 is healthy and 2 is red, so the constants must not be used for appHB or appState.
constexpr int32_t kGreen = 1;
constexpr int32_t kRed = 3;

using Calls = std::vector<std::string>;

// Brings WaitIdle into the public section, because VmMonHarness::Settle has to call it from
// outside the queue.
class VmMonQueue : public Csi::WorkQueue {
public:
   using Csi::WorkQueue::WaitIdle;
   using Csi::WorkQueue::WorkQueue;
};

// Each call as "sub <vm>" or "unsub <vm>"; the first callback of each VM is kept.
class RecordingQuickStats : public Inventory::StatsProvider, public Pelion::ObjectImpl {
public:
   // The call is recorded before the duplicate check, so a second subscription for a VM returns
   // false and still shows up as another "sub" in Take. That lets a test prove that the policy
   // itself did not ask twice.
   bool SubscribeForQuickStats(const std::string& vmKey, QuickStatsCallback callback) override {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back("sub " + vmKey);
      return callbacks.emplace(vmKey, std::move(callback)).second;
   }
   // An unknown VM is recorded as well and erasing it changes nothing. Expectations can therefore
   // list an "unsub" for a VM that had no subscription.
   void UnsubscribeFromQuickStats(const std::string& vmKey) override {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back("unsub " + vmKey);
      callbacks.erase(vmKey);
   }
   void QueryStats(const std::string&, const Pelion::System::DateTime&,
                   const Pelion::System::DateTime&, const Pelion::Optional<int32_t>&, MetricIds*,
                   QueryCallback) override {}

   // As the provider's thread would: false when the VM has no callback.
   bool Deliver(const std::string& vmKey, Inventory::QuickStats* sample,
                const Pelion::Exception* error = nullptr) {
      QuickStatsCallback callback;
      {
         std::lock_guard<std::mutex> hold(mutex);
         const auto found = callbacks.find(vmKey);
         if (found == callbacks.end()) {
            return false;
         }
         // The callback is copied under the lock and called after the lock is released. The policy
         // may subscribe or unsubscribe as a result, which takes the same non-recursive mutex and
         // would deadlock if it were still held here.
         callback = found->second;
      }
      callback(vmKey, sample, error);
      return true;
   }
   // Hands over the calls and leaves the list empty, so each expectation covers just what happened
   // since the previous Take. The registered callbacks are not touched.
   Calls Take() {
      std::lock_guard<std::mutex> hold(mutex);
      Calls taken;
      taken.swap(calls);
      return taken;
   }

private:
   std::mutex mutex;
   Calls calls;
   std::map<std::string, QuickStatsCallback> callbacks;
};

// The local host's VMs; changed by the test only while the queue is idle.
class VmMonInventory : public InventoryTest::NullInventoryManager {
public:
   // The host argument is ignored. VMs come out in the order of the map, sorted by id, and the
   // order of the expected calls after a walk depends on that.
   void GetVmsOnHost(const std::string&, VmList& out) override {
      for (const auto& [id, vm] : vms) {
         out.push_back(vm);
      }
   }
   // For an unknown id the output reference is left as it was and false is returned. Tests empty
   // the map to play a VM that has left the inventory.
   bool GetVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool GetLocalVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      return GetVm(id, out);
   }
   Inventory::StatsProvider* GetStatsProvider() override {
      return realStats != nullptr ? realStats : stats.Get();
   }

   // Builds a powered-on VM with a healthy application and the shared datastore in use. The
   // returned reference is the very object the map holds, so a test can alter the VM afterwards
   // and the policy sees the change. Adding the same id again replaces the entry.
   Ref<Inventory::Vm> AddVm(const std::string& id, int32_t guestHB = kGreen) {
      Ref<Inventory::Vm> vm(new Inventory::Vm(id));
      vm->powerState = Inventory::kPoweredOn;
      vm->localPowerState = int32_t(Inventory::kPoweredOn);
      vm->guestHB = guestHB;
      vm->appHB = 1;
      vm->appState = 1;
      auto inUse = std::make_shared<Inventory::DatastoresInUseMap>();
      (*inUse)[std::make_shared<Csi::StringKey>(kDs1)] = false;
      vm->datastoresInUse = inUse;
      vms[id] = vm;
      return vm;
   }

   std::map<std::string, Ref<Inventory::Vm>> vms;
   Ref<RecordingQuickStats> stats{new RecordingQuickStats()};
   // Set: the policy subscribes there instead.
   Inventory::StatsProvider* realStats = nullptr;
};

// The enum values index the two tables directly, so the order of the strings has to follow the
// numeric order of HeartbeatType and HeartbeatValue, and a new enumerator needs its string at the
// same position. A guest type with the red value and the crash flag gives "guest red crashed".
std::string HeartbeatText(VmOps::HeartbeatType type, VmOps::HeartbeatValue value, bool crashed) {
   static const char* const types[] = {"app", "guest", "crash"};
   static const char* const values[] = {"nm", "ok", "red"};
   return std::string(types[type]) + " " + values[value] + (crashed ? " crashed" : "");
}

// What the policy asks of the heartbeat states: "<vm> <type> <value>[ crashed]",
// "any <type> <value>", "reset <vm>", "cancel <vm>".
class RecordingHeartbeatRequests : public VmOps::HeartbeatOperationRequests,
                                   public Pelion::ObjectImpl {
public:
   // Answers true for every VM, so the policy is not shown a refusal by the heartbeat states in
   // these tests.
   bool RequestHeartbeatMonitoring(const std::string& vmId, VmOps::HeartbeatType type,
                                   VmOps::HeartbeatValue value, bool crashed) override {
      Record(vmId + " " + HeartbeatText(type, value, crashed));
      return true;
   }
   bool RequestImmediateReset(const std::string& vmId) override {
      Record("reset " + vmId);
      return true;
   }
   bool CancelImmediateReset(const std::string& vmId) override {
      Record("cancel " + vmId);
      return true;
   }
   void RequestHeartbeatMonitoringForAny(VmOps::HeartbeatType type, VmOps::HeartbeatValue value,
                                         bool crashed) override {
      Record("any " + HeartbeatText(type, value, crashed));
   }
   void SetVmMonitoringConfigProvider(const Ref<VmOps::VmMonitoringConfigProvider>&) override {}

   // The lock is needed because the policy records from the queue while the test thread collects.
   // Callers settle the queue first, otherwise a late call would land in the next Take.
   Calls Take() {
      std::lock_guard<std::mutex> hold(mutex);
      Calls taken;
      taken.swap(calls);
      return taken;
   }

private:
   void Record(const std::string& call) {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(call);
   }

   std::mutex mutex;
   Calls calls;
};

// Tests fill this by position, as in {"vmAndAppMonitoring", true, "reset"}, so the order of the
// fields is part of its use: new fields belong at the end, with a default.
struct VmMonConfig {
   const char* monitoring = "vmAndAppMonitoring";
   bool waitForDump = true;
   // Set: storage-failure protection on with this reaction when the APD clears.
   const char* apdCleared = nullptr;
   // The uptime samples are chosen around this value: with 120, a guest up for 100 seconds is not
   // judged yet, and one up for exactly 120 is.
   int32_t minUpTime = 120;
};

// Builds the notification that carries a whole cluster configuration. Most settings travel in the
// configuration object, but the wait for a crash dump is an advanced option and is passed beside
// it.
Ref<ClusterConfigChange> MonitoringConfig(const VmMonConfig& c) {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
   config->SetRuvoConfig(ruvo.Get());
   ruvo->SetEnabled(true);
   ruvo->SetHostMonitoring("enabled");
   ruvo->SetVmMonitoring(c.monitoring);
   Ref<Tovan::Cluster::RuvoVmSettings> defaults(new Tovan::Cluster::RuvoVmSettings());
   Ref<Tovan::Cluster::TpxtoolsMonitoringSettings> tools(
       new Tovan::Cluster::TpxtoolsMonitoringSettings());
   tools->SetMinUpTime(c.minUpTime);
   defaults->SetTpxtoolsMonitoringSettings(tools.Get());
   // The component protection settings are attached just when a reaction is given. The reaction
   // "none" therefore still means protection is enabled, which differs from a null pointer, where
   // protection is disabled and no settings exist.
   ruvo->SetVmComponentProtecting(c.apdCleared != nullptr ? "enabled" : "disabled");
   if (c.apdCleared != nullptr) {
      Ref<Tovan::Cluster::VmComponentProtectionSettings> vmcp(
          new Tovan::Cluster::VmComponentProtectionSettings());
      vmcp->SetVmStorageProtectionForAPD("restartConservative");
      vmcp->SetVmStorageProtectionForPDL("restartAggressive");
      vmcp->SetVmReactionOnAPDCleared(c.apdCleared);
      defaults->SetVmComponentProtectionSettings(vmcp.Get());
   }
   ruvo->SetDefaultVmSettings(defaults.Get());
   QorRuvo::ClusterAdvancedSettings options;
   options.waitForDumpOnGosCrash = c.waitForDump;
   return new ClusterConfigChange(config.Get(), options);
}

// Everything but the guest heartbeat is left unset, so whatever the policy does in answer comes
// from the guest value alone and not from a crash flag or an application heartbeat.
Ref<VmHeartbeatStateChange> GuestChange(const std::string& id, int32_t guestHB) {
   return new VmHeartbeatStateChange(id, guestHB, Csi::kFlagUnset, {}, {}, Csi::kFlagUnset);
}

// Each value may be left empty to make an incomplete sample. With withVm false the VM record stays
// null, and the heartbeat count and uptime passed in are dropped.
Ref<Inventory::QuickStats> Sample(Pelion::Optional<int32_t> hbValue,
                                  Pelion::Optional<int32_t> uptime,
                                  Pelion::Optional<int32_t> interval = 20, bool withVm = true) {
   Ref<Inventory::QuickStats> sample(new Inventory::QuickStats());
   sample->sampleInterval = interval;
   if (withVm) {
      sample->vmStats = new Inventory::VmQuickStats();
      sample->vmStats->hbValue = hbValue;
      sample->vmStats->uptime = uptime;
   }
   return sample;
}

// An empty host stands for a change seen by this host. Naming a host makes it the report of a
// peer, which the policy is expected to skip.
Ref<DsStateChange> AccessChange(bool accessible, const std::string& host = "") {
   Ref<DsStateChange> change(new DsStateChange("/orfs/volumes/ds1"));
   change->kovdMoId = std::string(kDs1);
   change->accessible = Csi::ToFlag(accessible);
   change->host = host;
   return change;
}

// The policy with its queue, cache, inventory and recorder; connected unless a test says
// otherwise.
class VmMonHarness {
public:
   // The inventory and the connection query are installed before the policy starts, so it cannot
   // reach the real ones. The query captures this harness, which is why the destructor has to take
   // it out again.
   VmMonHarness() {
      Csi::Notifications::Init();
      Inventory::SetInventoryManagerForTests(inventory.Get());
      Csi::SetHostAgentConnectedQuery([this] { return connected.load(); });
      EXPECT_TRUE(queue->Start(false));
      cache->Start();
      policy->Start();
   }
   // The policy is disabled and the queue drained while everything is still in place, so that
   // queued work does not run against stopped parts. The policy stops before the cache it uses,
   // and the global query and inventory pointers go last, since they refer to members of this
   // object.
   ~VmMonHarness() {
      policy->Disable();
      Settle();
      policy->Stop();
      cache->Stop();
      Csi::SetHostAgentConnectedQuery({});
      Inventory::SetInventoryManagerForTests(nullptr);
   }
   VmMonHarness(const VmMonHarness&) = delete;
   VmMonHarness& operator=(const VmMonHarness&) = delete;

   void Settle() {
      if (!pump) {
         EXPECT_TRUE(queue->WaitIdle(kVmMonIdleLimitMs));
         return;
      }
      // The queue's items run only when the manual scheduler is stepped.
      for (int round = 0; round < 100 && !queue->WaitIdle(0); ++round) {
         pump();
      }
      EXPECT_TRUE(queue->WaitIdle(0));
   }
   // Sends the change through the real notification lists and returns after the queue has gone
   // idle, so the caller can read the recorded calls right away. A test that needs several items
   // waiting in the queue has to call Notify itself.
   template <typename T> void Post(const Ref<T>& change) {
      Notification<T>::Notify(Ref<Notification<T>>(new Notification<T>(change)));
      Settle();
   }
   // Configured, enabled, and the records of the start dropped.
   void Start(const VmMonConfig& config = {}) {
      // The configuration comes before Enable, so that the walk over the VMs which enabling sets
      // off already finds it in the cache.
      Post(MonitoringConfig(config));
      policy->Enable();
      Settle();
      // What the walk reported and subscribed is thrown away here, but the subscriptions
      // themselves remain: a VM added as red before Start has a callback ready for Deliver.
      requests->Take();
      inventory->stats->Take();
   }
   // Fails when the VM has no subscription, so it also checks that the policy is still subscribed
   // at this point. To deliver without waiting for the queue, use the Deliver of the statistics
   // recorder.
   void Deliver(const std::string& vm, const Ref<Inventory::QuickStats>& sample) {
      EXPECT_TRUE(inventory->stats->Deliver(vm, sample.Get()));
      Settle();
   }

   // Set: the policy queue runs on a manual scheduler that this steps.
   std::function<void()> pump;
   Ref<VmMonInventory> inventory{new VmMonInventory()};
   // Atomic because the query reading it may be called from the queue's thread while a test owns
   // the harness on another.
   std::atomic<bool> connected{true};
   // The queue, the cache and the recorder have to be declared before the policy, since members
   // are initialized in this order and the policy's initializer uses all three.
   Ref<VmMonQueue> queue{new VmMonQueue("LocalVmMonitoringPolicyTest", 1)};
   // The cache's VM lookup finds nothing, so the settings in effect come from the cluster defaults
   // made by MonitoringConfig.
   Ref<Csi::Policies::ClusterConfigCache> cache{new Csi::Policies::ClusterConfigCache(
       queue.Get(), [](const std::string&, Ref<Inventory::Vm>&) { return false; })};
   Ref<RecordingHeartbeatRequests> requests{new RecordingHeartbeatRequests()};
   Ref<Csi::Policies::LocalVmMonitoringPolicy> policy{
       new Csi::Policies::LocalVmMonitoringPolicy(queue.Get(), requests.Get(), cache.Get())};
};

TEST(LocalVmMonitoringPolicy, EnablingWalksTheLocalVmsByTheirInventoryState) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      const std::string off = "/orfs/volumes/ds1/off/off.cfg";
      const std::string red = "/orfs/volumes/ds1/red/red.cfg";
      const std::string crashed = "/orfs/volumes/ds1/crash/crash.cfg";
      const std::string app = "/orfs/volumes/ds1/app/app.cfg";
      // This VM differs from a default one in powerState alone, so the two "nm" requests expected
      // for it follow from that field.
      h.inventory->AddVm(off)->powerState = Inventory::kPoweredOff;
      h.inventory->AddVm(red, kRed);
      // With the default wait for a dump, the crash is reported and the VM is not reset. It also
      // gets neither a "sub" nor an "unsub", because its guest heartbeat is left out of the
      // evaluation.
      h.inventory->AddVm(crashed)->guestKernelCrashed = Csi::kFlagTrue;
      Ref<Inventory::Vm> appVm = h.inventory->AddVm(app);
      appVm->appHB = 2;
      appVm->appState = 2;
      // The steps of Start are written out here because Start would throw away the very calls this
      // test wants to see.
      h.Post(MonitoringConfig({}));
      h.policy->Enable();
      h.Settle();
      EXPECT_EQ(h.requests->Take(), (Calls{
                                        app + " guest ok",
                                        app + " app red",
                                        "reset " + app,
                                        crashed + " crash nm crashed",
                                        off + " app nm",
                                        off + " guest nm",
                                        red + " app ok",
                                    }));
      // Only the red guest is confirmed by quick statistics; the others are unsubscribed.
      EXPECT_EQ(h.inventory->stats->Take(), (Calls{"unsub " + app, "unsub " + off, "sub " + red}));
   });
}

TEST(LocalVmMonitoringPolicy, MonitoringOffOrDisabledSetsEveryVmNotMonitored) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA, kRed);
      h.Start({"vmMonitoringDisabled"});
      // Enabling walked no VM; every VM of the state machine is not monitored.
      h.Post(MonitoringConfig({"vmMonitoringDisabled"}));
      // One request for any VM replaces a request per VM, so VMs that are in the state machine but
      // not in the inventory are covered too.
      EXPECT_EQ(h.requests->Take(), (Calls{"any guest nm", "any app nm"}));
      h.Post(GuestChange(kVmA, kRed));
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(h.inventory->stats->Take().empty());
      // Turned on: the red VM is subscribed, not reported.
      h.Post(MonitoringConfig({"vmMonitoringOnly"}));
      // With "vmMonitoringOnly" the application side is switched off explicitly for the VM, while
      // its red guest leads to a subscription and no request until a sample confirms it.
      EXPECT_EQ(h.requests->Take(), Calls{std::string(kVmA) + " app nm"});
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"sub " + std::string(kVmA)});
      h.policy->Disable();
      h.Settle();
      EXPECT_EQ(h.requests->Take(), (Calls{"any guest nm", "any app nm"}));
      // Disabling must also end the subscription made a moment ago, or the provider would go on
      // sampling for a policy that no longer listens.
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"unsub " + std::string(kVmA)});
      // Disabled: changes are not heard.
      h.Post(GuestChange(kVmA, kGreen));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmMonitoringPolicy, HeartbeatChangesBecomeHeartbeatEvents) {
   QorTest::RunInApp([] {
      struct Case {
         const char* name;
         VmMonConfig config;
         // An empty value means the change says nothing about the guest, and then neither a guest
         // request nor a subscription is expected. The same holds for appHB and the application.
         Pelion::Optional<int32_t> guestHB;
         Csi::TriStateFlag crashed;
         Pelion::Optional<int32_t> appHB;
         Calls sent;
         Calls stats;
      };
      const std::string a = kVmA;
      // A red guest leads to a subscription, while green and yellow are reported as ok at once and
      // end it. A crash overrides the guest value: with the wait, green plus crash gives "crash nm
      // crashed" and no "guest ok"; without it, red plus crash gives a reset and no subscription.
      const Case cases[] = {
          {"red guest", {}, kRed, Csi::kFlagUnset, {}, {}, {"sub " + a}},
          {"green guest", {}, kGreen, Csi::kFlagUnset, {}, {a + " guest ok"}, {"unsub " + a}},
          {"yellow guest", {}, 2, Csi::kFlagUnset, {}, {a + " guest ok"}, {"unsub " + a}},
          {"gray application", {}, {}, Csi::kFlagUnset, 0, {a + " app ok"}, {}},
          {"red application", {}, {}, Csi::kFlagUnset, 2, {a + " app red"}, {}},
          {"application off", {"vmMonitoringOnly"}, {}, Csi::kFlagUnset, 2, {}, {}},
          {"crash, waiting for the dump, suppresses the guest",
           {},
           kGreen,
           Csi::kFlagTrue,
           2,
           {a + " crash nm crashed", a + " app red crashed"},
           {}},
          {"crash without the wait resets",
           {"vmAndAppMonitoring", false},
           kRed,
           Csi::kFlagTrue,
           {},
           {"reset " + a},
           {}},
          {"crash cleared without the wait",
           {"vmAndAppMonitoring", false},
           kGreen,
           Csi::kFlagFalse,
           {},
           {a + " guest ok"},
           {"unsub " + a}},
      };
      VmMonHarness h;
      h.inventory->AddVm(kVmA);
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         h.Start(c.config);
         // The change is posted without altering the VM in the inventory map, so every case starts
         // from the same healthy VM.
         h.Post(Ref<VmHeartbeatStateChange>(
             new VmHeartbeatStateChange(kVmA, c.guestHB, c.crashed, c.appHB, {}, Csi::kFlagUnset)));
         EXPECT_EQ(h.requests->Take(), c.sent);
         EXPECT_EQ(h.inventory->stats->Take(), c.stats);
         // Ends a subscription left by the case, such as the one of the red guest, so the next
         // case starts without one. The calls this causes are dropped by the next Start.
         h.policy->Disable();
         h.Settle();
      }
      // A VM that crashed in the inventory keeps its guest heartbeat suppressed.
      h.inventory->vms[kVmA]->guestKernelCrashed = Csi::kFlagTrue;
      h.Start();
      h.Post(GuestChange(kVmA, kRed));
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(h.inventory->stats->Take().empty());
   });
}

TEST(LocalVmMonitoringPolicy, RecordsOfPeersAndOfUnknownVmsAreSkipped) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA);
      h.Start();
      // The peer changes carry values that would cause requests if they were local: a green guest,
      // an application asking for a reset and a power-off. An empty list at the end therefore
      // proves that the host field was checked for all three kinds.
      Ref<VmHeartbeatStateChange> peer = GuestChange(kVmA, kGreen);
      peer->host = "host-3";
      h.Post(peer);
      Ref<VmAppStateChange> peerApp(new VmAppStateChange(kVmA, 2));
      peerApp->host = "host-3";
      h.Post(peerApp);
      Ref<VmStateChange> peerPower(new VmStateChange(kVmA));
      peerPower->pwrState = int32_t(Inventory::kPoweredOff);
      peerPower->host = "host-3";
      h.Post(peerPower);
      // This change is local, but kVmB was not added to the inventory, so it is the unknown VM and
      // not the host that makes the policy skip it.
      h.Post(GuestChange(kVmB, kGreen));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmMonitoringPolicy, ApplicationStatesResetAndCancel) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA);
      h.Start();
      const std::string a = kVmA;
      // State 2 asks for a reset, state 1 takes it back, and a change without a state does
      // nothing, so three changes leave two calls.
      h.Post(Ref<VmAppStateChange>(new VmAppStateChange(kVmA, 2)));
      h.Post(Ref<VmAppStateChange>(new VmAppStateChange(kVmA, 1)));
      h.Post(Ref<VmAppStateChange>(new VmAppStateChange(kVmA, {})));
      EXPECT_EQ(h.requests->Take(), (Calls{"reset " + a, "cancel " + a}));
      h.Post(MonitoringConfig({"vmMonitoringOnly"}));
      // Turning application monitoring off makes requests of its own. They are dropped here so
      // that the next check sees just the effect of the state change.
      h.requests->Take();
      h.Post(Ref<VmAppStateChange>(new VmAppStateChange(kVmA, 2)));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmMonitoringPolicy, PowerAndPlacementChangesStartAndStopMonitoring) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      Ref<Inventory::Vm> vm = h.inventory->AddVm(kVmA, kRed);
      h.Start();
      const std::string a = kVmA;
      const Calls stopped{a + " app nm", a + " guest nm"};
      // Marks one field of an otherwise empty change, posts it and returns the requests it caused.
      // Each expectation below thus ties one field to its effect; the statistics calls are not
      // taken here and pile up until a test line takes them.
      auto change = [&](auto mark) {
         Ref<VmStateChange> made(new VmStateChange(kVmA));
         mark(*made);
         h.Post(made);
         return h.requests->Take();
      };
      EXPECT_EQ(change([](VmStateChange& c) { c.pwrState = int32_t(Inventory::kPoweredOff); }),
                stopped);
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"unsub " + a});
      // An unknown power state is treated like power-off. The same pair of requests is expected
      // again although monitoring has already stopped, so the policy repeats them for each such
      // change.
      EXPECT_EQ(change([](VmStateChange& c) { c.pwrState = int32_t(Inventory::kPowerUnknown); }),
                stopped);
      EXPECT_EQ(change([](VmStateChange& c) { c.removed = Csi::kFlagTrue; }), stopped);
      EXPECT_EQ(change([](VmStateChange& c) { c.pwrLocalHost = Csi::kFlagFalse; }), stopped);
      // Clears the statistics calls of the last three stops, so the check after the VM returns
      // sees just its new subscription.
      h.inventory->stats->Take();
      EXPECT_TRUE(change([](VmStateChange& c) { c.ftState = 1; }).empty());
      // Now running here: its inventory heartbeat decides.
      EXPECT_TRUE(change([](VmStateChange& c) { c.pwrLocalHost = Csi::kFlagTrue; }).empty());
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"sub " + a});
      // The reference is shared with the inventory, so the policy now finds a VM without a known
      // guest heartbeat. It is reported as ok and not left unreported.
      vm->guestHB.Reset();
      EXPECT_EQ(change([](VmStateChange& c) { c.pwrLocalHost = Csi::kFlagTrue; }),
                Calls{a + " guest ok"});
      // A VM said to run here but not found in the inventory has no heartbeat to judge by, and
      // nothing is requested for it.
      h.inventory->vms.clear();
      EXPECT_TRUE(change([](VmStateChange& c) { c.pwrLocalHost = Csi::kFlagTrue; }).empty());
   });
}

TEST(LocalVmMonitoringPolicy, LosingTheHostAgentReportsEveryVmHealthyAndDropsSubscriptions) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA, kRed);
      h.Start();
      h.Post(GuestChange(kVmA, kRed));
      h.inventory->stats->Take();
      const std::string a = kVmA;
      Ref<Inventory::QuickStats> red = Sample(0, 500);
      // A sample before the loss is still reported.
      EXPECT_TRUE(h.inventory->stats->Deliver(kVmA, red.Get()));
      h.Post(Ref<HostAgentCnxChange>(new HostAgentCnxChange(HostAgentCnxChange::kDisconnected)));
      EXPECT_EQ(h.requests->Take(), (Calls{a + " guest red", "any guest ok", "any app ok"}));
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"unsub " + a});
      KelTest::DefaultLogCapture log;
      h.Post(GuestChange(kVmA, kGreen));
      h.Post(Ref<VmAppStateChange>(new VmAppStateChange(kVmA, 2)));
      // Datastore changes are also sent while the agent is away; like the other two kinds, this
      // one must not lead to a request.
      h.Post(AccessChange(false));
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(log.Contains("Disconnected from kovd. Skip processing VM heartbeat changes."));
      EXPECT_TRUE(log.Contains("Disconnected from kovd. Skip processing VM app state changes."));
      // Back: only the flag; the inventory's own changes report the VMs again.
      h.Post(Ref<HostAgentCnxChange>(new HostAgentCnxChange(HostAgentCnxChange::kConnected)));
      EXPECT_TRUE(h.requests->Take().empty());
      h.Post(GuestChange(kVmA, kGreen));
      EXPECT_EQ(h.requests->Take(), Calls{a + " guest ok"});
   });
}

TEST(LocalVmMonitoringPolicy, ADatastoreBackFromInaccessibleReevaluatesItsVms) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA);
      h.inventory->AddVm(kVmB)->appState = 2;
      h.Start();
      const std::string a = kVmA;
      const std::string b = kVmB;
      // Never reported inaccessible, or reported by a peer: nothing.
      h.Post(AccessChange(true));
      h.Post(AccessChange(false, "host-3"));
      h.Post(AccessChange(true, "host-3"));
      EXPECT_TRUE(h.requests->Take().empty());
      h.Post(AccessChange(false));
      EXPECT_TRUE(h.requests->Take().empty());
      // Only the step from inaccessible to accessible counts. kVmB has application state 2 and is
      // reset; kVmA is healthy and reported as ok. The reset is expected first although kVmA sorts
      // before kVmB.
      h.Post(AccessChange(true));
      EXPECT_EQ(h.requests->Take(), (Calls{"reset " + b, a + " guest ok"}));
      // The previous change used up the inaccessible state, so the same report again finds nothing
      // to do.
      h.Post(AccessChange(true));
      EXPECT_TRUE(h.requests->Take().empty());
      // The storage-failure policy resets VMs whose reaction is "reset": they are left alone.
      h.Start({"vmAndAppMonitoring", true, "reset"});
      h.Post(AccessChange(false));
      h.Post(AccessChange(true));
      EXPECT_TRUE(h.requests->Take().empty());
      // Protection stays enabled here and just the reaction changes to "none". That the VMs are
      // evaluated again shows that the reaction decides, not the protection switch.
      h.Post(MonitoringConfig({"vmAndAppMonitoring", true, "none"}));
      h.requests->Take();
      h.Post(AccessChange(false));
      h.Post(AccessChange(true));
      EXPECT_EQ(h.requests->Take(), (Calls{"reset " + b, a + " guest ok"}));
   });
}

TEST(LocalVmMonitoringPolicy, QuickStatsSamplesDecideTheGuestHeartbeat) {
   QorTest::RunInApp([] {
      struct Case {
         const char* name;
         Ref<Inventory::QuickStats> sample;
         // Null means that no request is expected; a null logged text means that the log is not
         // checked for the case.
         const char* sent;
         const char* logged;
      };
      // A sample that is incomplete or has an interval of zero or less is reported as ok, so
      // missing data does not lead to a reset. With a minimum of 120, no heartbeats at 100 seconds
      // give no report, at 120 seconds they give red, and any counted heartbeat, here 3, gives ok.
      const Case cases[] = {
          {"no VM record", Sample(0, 500, 20, false), "guest ok", "incomplete (vmStats)"},
          {"no heartbeat count", Sample({}, 500), "guest ok", "incomplete (hbValue)"},
          {"no sample interval", Sample(0, 500, {}), "guest ok", "incomplete (sampleInterval)"},
          {"zero sample interval", Sample(0, 500, 0), "guest ok", "invalid sampleInterval"},
          {"negative sample interval", Sample(0, 500, -20), "guest ok", "invalid sampleInterval"},
          {"no uptime", Sample(0, {}), "guest ok", "incomplete (uptime)"},
          {"up less than the minimum", Sample(0, 100), nullptr, "Insufficient uptime (100 sec)"},
          {"up the minimum, no heartbeat", Sample(0, 120), "guest red", "Guest heartbeat is lost"},
          {"heartbeats counted", Sample(3, 500), "guest ok", nullptr},
      };
      VmMonHarness h;
      h.inventory->AddVm(kVmA, kRed);
      h.Start();
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         // A new capture for each case, so a message logged by an earlier one cannot satisfy this
         // check.
         KelTest::DefaultLogCapture log;
         // The subscription has to outlive every report, ok as well as red, because each later
         // case needs the callback to be there still.
         h.Deliver(kVmA, c.sample);
         const Calls expected =
             c.sent != nullptr ? Calls{std::string(kVmA) + " " + c.sent} : Calls{};
         EXPECT_EQ(h.requests->Take(), expected);
         if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
         }
      }
      // An error leaves the last report standing.
      KelTest::DefaultLogCapture log;
      Inventory::StatsProvider::NotConnectedException error;
      // With an error the sample is null, so the callback has to look at the error before it
      // touches the sample.
      EXPECT_TRUE(h.inventory->stats->Deliver(kVmA, nullptr, &error));
      h.Settle();
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(log.Contains("No heartbeat quick stats are available for VM:" +
                               std::string(kVmA) + ", Stats provider is not connected"))
          << log.Text();
      // Gone from the inventory between the sample and its processing.
      h.inventory->vms.clear();
      h.Deliver(kVmA, Sample(0, 500));
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(log.Contains("is no longer in inventory. Skip processing quickstats"));
   });
}

TEST(LocalVmMonitoringPolicy, SubscriptionsAreMadeOnceAndSamplesAfterTheirEndIgnored) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA, kRed);
      h.Start();
      const std::string a = kVmA;
      // Start has already subscribed the red VM. The recorder would list a second "sub", so an
      // empty list shows that the policy stopped the repeat itself.
      h.policy->SubscribeForQuickStats(kVmA);
      EXPECT_TRUE(h.inventory->stats->Take().empty());
      // The result is false because the policy held no subscription, yet the request is still
      // passed on to the provider, as the next check shows.
      EXPECT_FALSE(h.policy->UnsubscribeFromQuickStats(kVmB));
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"unsub " + std::string(kVmB)});
      // The green change is queued, then the provider hands over a red sample it made
      // before that change ended the subscription.
      std::atomic<bool> release{false};
      // Keeps the queue busy until released, so the change and the sample both wait behind it in a
      // known order. The flag is captured by reference, which holds because Settle drains the
      // queue before the flag goes out of scope.
      h.queue->Enqueue(Pelion::Functor<void>([&release] {
         while (!release) {
            std::this_thread::yield();
         }
      }));
      // Post cannot be used here: it would wait for a queue that is blocked until release is set
      // further down.
      Notification<VmHeartbeatStateChange>::Notify(Ref<Notification<VmHeartbeatStateChange>>(
          new Notification<VmHeartbeatStateChange>(GuestChange(kVmA, kGreen))));
      Ref<Inventory::QuickStats> red = Sample(0, 500);
      // The callback is still registered, since the green change has not been processed, so the
      // delivery succeeds. The sample has to be discarded later, when the queue gets to it and the
      // subscription is gone; otherwise "guest red" would follow "guest ok".
      EXPECT_TRUE(h.inventory->stats->Deliver(kVmA, red.Get()));
      release = true;
      h.Settle();
      EXPECT_EQ(h.requests->Take(), Calls{a + " guest ok"});
      EXPECT_EQ(h.inventory->stats->Take(), Calls{"unsub " + a});
   });
}

TEST(LocalVmMonitoringPolicy, TheDumpListsTheRedVmsWhileTheQueueChangesThem) {
   QorTest::RunInApp([] {
      VmMonHarness h;
      h.inventory->AddVm(kVmA, kRed);
      h.Start();
      auto dump = [&](int32_t reason) {
         Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
         Ref<Csi::Notifications::DumpStateChange> request(
             new Csi::Notifications::DumpStateChange(writer.Get(), reason));
         h.policy->Dump(*request, 4);
         return writer->GetString();
      };
      const std::string full = dump(Csi::Notifications::DumpStateChange::kReasonUser);
      // Each search begins where the previous piece was found, so the pieces must appear in this
      // order while other text may stand between them. The text minUptime=120 comes from the
      // default of VmMonConfig, and isAppMonitoringEnabled=true from "vmAndAppMonitoring".
      size_t at = 0;
      for (const std::string& line :
           {std::string("\nMODULE=VMAPPMONITORING\nMaxIoStatsSamples = 10\nIoStatsInterval = "),
            std::string("1 VMs have a red heartbeat\n***\nVMId = ") + kVmA + "\n",
            std::string("isAppMonitoringEnabled=true                   failureInterval=30 "
                        "minUptime=120 maxFailures=3 maxFailureWindow=-1\n"),
            std::string("    LocalVmMonitoringPolicy = object\n        _workQueue = "),
            std::string("        _isEnabled = true\n        _isConnected = true\n"),
            std::string("        base class = QueueingListener<ClusterConfigChange>\n"),
            std::string("        base class = QueueingListener<VmHeartbeatStateChange>\n"),
            std::string("        base class = QueueingListener<HostAgentCnxChange>\n"),
            std::string("        base class = QueueingListener<VmStateChange>\n"),
            std::string("        base class = QueueingListener<DsStateChange>\n"),
            std::string("        base class = Policy\n"),
            std::string("        _clusterConfigCache = ")}) {
         SCOPED_TRACE(line);
         at = full.find(line, at);
         ASSERT_NE(at, std::string::npos) << full;
      }
      // The dump for a failover start leaves out the listing of the base classes that the dump for
      // a user contains.
      const std::string brief = dump(Csi::Notifications::DumpStateChange::kReasonFailoverStart);
      EXPECT_EQ(brief.find("base class"), std::string::npos) << brief;
      // Dumps on this thread while the queue subscribes and unsubscribes many VMs.
      std::atomic<bool> done{false};
      // The texts of these dumps are not checked. What counts is that reading the policy's records
      // from one thread while the queue changes them on another neither crashes nor hangs.
      std::thread dumper([&] {
         while (!done) {
            dump(Csi::Notifications::DumpStateChange::kReasonUser);
            std::this_thread::yield();
         }
      });
      for (int round = 0; round < 50; ++round) {
         // The round is captured by value because the loop moves on before the item runs. Even
         // rounds subscribe the twenty VMs and odd rounds unsubscribe them, so the fifty rounds
         // end, after round 49, with none of them subscribed.
         h.queue->Enqueue(Pelion::Functor<void>([&h, round] {
            for (int vm = 0; vm < 20; ++vm) {
               const std::string path = "/orfs/volumes/ds1/v" + std::to_string(vm) + ".cfg";
               if (round % 2 == 0) {
                  h.policy->SubscribeForQuickStats(path);
               } else {
                  h.policy->UnsubscribeFromQuickStats(path);
               }
            }
         }));
      }
      h.Settle();
      // Set after Settle, so the dumps go on for as long as the queue has work. The join has to
      // come before done, dump and the harness leave scope, as the thread uses them by reference.
      done = true;
      dumper.join();
   });
}

// The real statistics provider polling the stand-in host agent on the manual clock.
class LocalVmMonitoringStandinTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      // The manual clock is put in place before the provider is created and connected, so its
      // polling follows the time that the test advances.
      useClock = std::make_unique<Pelion::System::ScopedMonotonicClock>(clock);
      StartStandin(HalTest::HostJson(R"(, "refreshRate": 5)"));
      ASSERT_TRUE(Connect()) << log->Text();
      provider = new Csi::StatsProviderImpl(
          Csi::StatsProviderImpl::ConnectionPeers([](const std::string& key, std::string& moId) {
             if (key != kStandinVm) {
                return false;
             }
             moId = "vm-1";
             return true;
          }));
      provider->Connect();
   }
   void TearDown() override {
      // The provider is retired while the base fixture it talks to still exists, and the clock is
      // given back last, after everything that may read it has been torn down.
      provider->Retire();
      HalTestBase::TearDown();
      useClock.reset();
   }

   static constexpr char kStandinVm[] = "[ds1] a/a.cfg";
   // The scheduler counts in microseconds, so this is one second of its time.
   static constexpr int64_t kStandinSecond = 1000000;
   std::unique_ptr<Pelion::System::ScopedMonotonicClock> useClock;
   Ref<Csi::StatsProviderImpl> provider;
};

TEST_F(LocalVmMonitoringStandinTest, AGuestWithoutHeartbeatsIsConfirmedRedUntilItTurnsGreen) {
   VmMonHarness h;
   // Advancing by zero runs what is due without moving the time, so draining the policy queue
   // cannot set off a poll. It has to be set before the first Post, because Settle would otherwise
   // wait for a queue that nobody steps.
   h.pump = [this] { scheduler->Advance(0); };
   // Has to be set before Start, since enabling subscribes the red VM with whichever provider the
   // inventory returns at that moment.
   h.inventory->realStats = provider.Get();
   h.inventory->AddVm(kStandinVm, kRed);
   ASSERT_EQ(standin->Command("hb-stop a"), ::Calls{"ok"});
   VmMonConfig config;
   config.minUpTime = 0;
   h.Start(config);
   const std::string vm = kStandinVm;
   // The first poll comes after twenty seconds and counts no heartbeat.
   scheduler->Advance(20 * kStandinSecond - 1);
   h.Settle();
   EXPECT_TRUE(h.requests->Take().empty());
   scheduler->Advance(1);
   h.Settle();
   EXPECT_EQ(h.requests->Take(), ::Calls{vm + " guest red"}) << log->Text();
   // Green again in the inventory: the subscription ends and later polls report nothing.
   h.Post(GuestChange(kStandinVm, kGreen));
   EXPECT_EQ(h.requests->Take(), ::Calls{vm + " guest ok"});
   scheduler->Advance(60 * kStandinSecond);
   h.Settle();
   EXPECT_TRUE(h.requests->Take().empty());
}

} // namespace
