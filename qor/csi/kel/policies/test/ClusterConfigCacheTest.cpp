// The policies' copy of the cluster configuration and the two per-VM settings providers.
#include "qor/csi/kel/policies/ClusterConfigCache.h"

#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/TpxtoolsMonitoringSettings.h"
#include "gen/tovan/option/OptionValue.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Policies::ClusterConfigCache;
using Pelion::Ref;
using Tovan::Cluster::RuvoVmSettings;
using Tovan::Cluster::TpxtoolsMonitoringSettings;
using Tovan::Cluster::VmComponentProtectionSettings;

constexpr char kVmA[] = "/orfs/volumes/ds1/a/a.cfg";
constexpr char kVmB[] = "/orfs/volumes/ds1/b/b.cfg";

// A null text or a delay of -1 leaves that field unset rather than storing it, which lets a test
// tell "unset" from a value that asks for the default.
Ref<VmComponentProtectionSettings> Vmcp(const char* apd, const char* pdl, int delay = -1,
                                        const char* cleared = nullptr) {
   Ref<VmComponentProtectionSettings> settings(new VmComponentProtectionSettings());
   if (apd != nullptr) {
      settings->SetVmStorageProtectionForAPD(apd);
   }
   if (pdl != nullptr) {
      settings->SetVmStorageProtectionForPDL(pdl);
   }
   if (delay != -1) {
      settings->SetVmTerminateDelayForAPDSec(delay);
   }
   if (cleared != nullptr) {
      settings->SetVmReactionOnAPDCleared(cleared);
   }
   return settings;
}

// A cluster configuration with HA settings, built up by the tests.
struct Config {
   // Starts with HA, host monitoring and component protection all on, so a test states only what
   // it changes. The HA record is attached first and filled in afterwards, here and in the tests,
   // so both references have to reach the same object.
   Config() : config(new Csi::ConfigInfoEx()), ruvo(new Tovan::Cluster::RuvoConfigInfo()) {
      config->SetRuvoConfig(ruvo.Get());
      ruvo->SetEnabled(true);
      ruvo->SetHostMonitoring("enabled");
      ruvo->SetVmComponentProtecting("enabled");
   }
   // Creates the record on first use and returns the same one later, so repeated calls add to one
   // set of defaults. The temporary Ref ends with its statement; from then on the configuration's
   // own reference keeps the record alive.
   RuvoVmSettings& Defaults() {
      if (ruvo->GetDefaultVmSettings() == nullptr) {
         ruvo->SetDefaultVmSettings(Ref<RuvoVmSettings>(new RuvoVmSettings()).Get());
      }
      return *ruvo->GetDefaultVmSettings();
   }
   // Appends a new entry on each call, even for a path already present. A test that sets several
   // things on one VM has to keep the returned reference, not call this again.
   RuvoVmSettings& Vm(const std::string& path) {
      Ref<Csi::RuvoVmConfigInfo> entry(new Csi::RuvoVmConfigInfo());
      entry->SetCfgFilePath(path);
      entry->SetRuvoSettings(Ref<RuvoVmSettings>(new RuvoVmSettings()).Get());
      if (config->GetRuvoVmConfig() == nullptr) {
         config->SetRuvoVmConfig(new Ostra::DataArray<Tovan::Cluster::RuvoVmConfigInfo>());
      }
      config->GetRuvoVmConfig()->Append(entry.Get());
      return *entry->GetRuvoSettings();
   }
   // The value is wrapped in a string Primitive, so numbers are passed as text too, and a case can
   // hand over one that does not parse.
   void Option(const std::string& key, const std::string& value) {
      if (ruvo->GetOption() == nullptr) {
         ruvo->SetOption(new Ostra::DataArray<Tovan::Option::OptionValue>());
      }
      Ref<Tovan::Option::OptionValue> option(new Tovan::Option::OptionValue());
      option->SetKey(key);
      option->SetValue(Ostra::Primitive<std::string>::Create(value).Get());
      ruvo->GetOption()->Append(option.Get());
   }
   // Does not look for duplicates, so a test can list the same agent twice.
   void AgentVm(const std::string& path) {
      if (config->GetAgentVmList() == nullptr) {
         config->SetAgentVmList(new Ostra::DataArray<Csi::AgentVmInfo>());
      }
      Ref<Csi::AgentVmInfo> agent(new Csi::AgentVmInfo());
      agent->SetVmCfgFilePath(path);
      config->GetAgentVmList()->Append(agent.Get());
   }
   // Passes on the configuration object itself, so edits made to this Config after the call can
   // show in the change already created.
   Ref<ClusterConfigChange> Change(QorRuvo::ClusterAdvancedSettings settings = {}) const {
      return new ClusterConfigChange(config.Get(), settings);
   }

   Ref<Csi::ConfigInfoEx> config;
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo;
};

// Milliseconds; bounds the wait so that a stuck queue fails the test and does not hang it.
constexpr int kIdleLimitMs = 10000;

// The using declarations make WaitIdle callable from the tests and inherit the base constructors.
class TestQueue : public Csi::WorkQueue {
public:
   using Csi::WorkQueue::WaitIdle;
   using Csi::WorkQueue::WorkQueue;
};

// As the storage-failure policy reads it.
bool VmcpEnabledIn(ClusterConfigCache& cache) {
   Ref<Csi::Policies::VmcpConfigProviderImpl> provider;
   cache.GetVmcpConfigProvider(provider);
   // A failed EXPECT does not leave the function, so the return below has to test the pointer
   // again before using it.
   EXPECT_TRUE(provider);
   return provider && provider->IsVmcpEnabled();
}

// The tests on this fixture feed changes straight into ProcessQueuedChanges on their own thread
// and never start the queue, so results can be read at once. The last test of the file covers the
// way through a running queue.
class ClusterConfigCacheTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   // A list of one change, carrying default advanced settings.
   void Apply(const Config& config) { cache->ProcessQueuedChanges({config.Change()}); }
   bool VmcpEnabled() { return VmcpEnabledIn(*cache); }
   // Asks the cache for the provider each time, so after a second Apply it answers from the newer
   // configuration.
   Ref<VmComponentProtectionSettings> VmcpOf(const std::string& vm) {
      Ref<Csi::Policies::VmcpConfigProviderImpl> provider;
      cache->GetVmcpConfigProvider(provider);
      EXPECT_TRUE(provider);
      Ref<VmComponentProtectionSettings> settings;
      provider->GetVmcpSettings(vm, settings);
      return settings;
   }
   std::shared_ptr<Csi::Policies::VmOperations::VmMonitoringConfigProvider::VmMonitoringSettings>
   MonitoringOf(const std::string& vm) {
      Ref<Csi::Policies::VmMonitoringConfigProviderImpl> provider;
      cache->GetVmMonitoringConfigProvider(provider);
      std::shared_ptr<Csi::Policies::VmOperations::VmMonitoringConfigProvider::VmMonitoringSettings>
          settings;
      provider->GetVmMonitoringSettings(vm, settings);
      return settings;
   }

   // Sets one of the three monitor periods. Declared before the cache, so it is in place when the
   // cache is built and is destroyed after it.
   QorTest::StringConfig settings{
       "<kel><policy><unknownStateMonitorPeriod>25</unknownStateMonitorPeriod></policy></kel>"};
   // The lookup given to the cache reads this map through the fixture, so it has to be declared
   // before the cache and so outlive it.
   std::map<std::string, Ref<Csi::Inventory::Vm>> inventory;
   Ref<TestQueue> queue{new TestQueue("ClusterConfigCacheTest", 1)};
   // The lookup searches the map at the time of the call, so a VM that a test adds after the cache
   // was built is found too. For an unknown id it returns false and leaves out as it was.
   Ref<ClusterConfigCache> cache{new ClusterConfigCache(
       queue.Get(), [this](const std::string& id, Ref<Csi::Inventory::Vm>& out) {
          const auto found = inventory.find(id);
          if (found == inventory.end()) {
             return false;
          }
          out = found->second;
          return true;
       })};
};

// Shows an unset value as a word of its own, so a comparison can tell it from an empty or a
// "disabled" one.
std::string Text(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? value.GetValue() : "(unset)";
}

// The first change turns host monitoring off and the second turns HA off; neither may show in the
// result, which has to match the third alone.
TEST_F(ClusterConfigCacheTest, OnlyTheLastChangeOfAListCounts) {
   Config first, second, last;
   first.ruvo->SetHostMonitoring("disabled");
   second.ruvo->SetEnabled(false);
   last.ruvo->SetVmMonitoring("vmMonitoringOnly");
   cache->ProcessQueuedChanges({first.Change(), second.Change(), last.Change()});
   EXPECT_TRUE(cache->IsHostMonitoringEnabled());
   EXPECT_TRUE(VmcpEnabled());
   Ref<Csi::Policies::VmMonitoringConfigProviderImpl> provider;
   cache->GetVmMonitoringConfigProvider(provider);
   EXPECT_TRUE(provider->IsVmOrAppMonitoringEnabled());
   // 25 comes from the fixture's configuration text. The text does not name the next two periods,
   // so 30 and 60 are what holds without a setting.
   EXPECT_EQ(cache->GetUnknownStateMonitorPeriod(), 25);
   EXPECT_EQ(cache->GetUncleanPowerOffMonitorPeriod(), 30);
   EXPECT_EQ(cache->GetUnknownStateMonitorPeriodForKessaVm(), 60);
}

// Each row gives a monitoring state with an interval option and what has to come out. "60" is
// taken as it is, "-1" and "x" fall back to 120 as if no option were there, and the unknown state
// "someday" counts as disabled.
TEST_F(ClusterConfigCacheTest, MonitoringStatesAndTheIoStatsInterval) {
   struct Case {
      const char* state;
      const char* iostats; // null: no option
      bool vm, app;
      int32_t interval;
   };
   const Case cases[] = {
       {"vmMonitoringDisabled", nullptr, false, false, 120},
       {"vmMonitoringOnly", "60", true, false, 60},
       {"vmAndAppMonitoring", "-1", true, true, 120},
       {"someday", "x", false, false, 120},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      // A new capture for each row, so the count below covers that row's Apply only.
      KelTest::DefaultLogCapture log;
      Config config;
      config.ruvo->SetVmMonitoring(c.state);
      if (c.iostats != nullptr) {
         config.Option("ruvo.iostatsInterval", c.iostats);
      }
      Apply(config);
      const auto settings = MonitoringOf(kVmA);
      EXPECT_EQ(settings->vmMonitoring, c.vm);
      EXPECT_EQ(settings->appMonitoring, c.app);
      Ref<Csi::Policies::VmMonitoringConfigProviderImpl> provider;
      cache->GetVmMonitoringConfigProvider(provider);
      EXPECT_EQ(provider->GetIoStatsInterval(), c.interval);
      // An option that still ended at 120 must have been refused, and then exactly one log line is
      // due. A new row with a valid "120" would break this shortcut.
      const bool rejected = c.iostats != nullptr && c.interval == 120;
      EXPECT_EQ(log.Count("[ClusterConfigCache::ParseVmMonitoringConfiguration] Failed to parse "
                          "advanced VM monitoring settings"),
                rejected ? 1 : 0);
   }
}

// The VM defers to the cluster for APD, the delay and the reaction, and sets only PDL itself, so
// each field of the result shows which layer it came from.
TEST_F(ClusterConfigCacheTest, VmSettingsTakeTheClusterDefaultsWhereTheyAskForThem) {
   Config config;
   config.Defaults().SetVmComponentProtectionSettings(
       Vmcp("restartConservative", nullptr, 90).Get());
   RuvoVmSettings& own = config.Vm(kVmA);
   own.SetVmComponentProtectionSettings(
       Vmcp("clusterDefault", "restartAggressive", -1, "useClusterDefault").Get());
   // Vmcp leaves a delay of -1 out, so it is set by hand here. A stored -1 also has to mean the
   // cluster's value, and 90 is expected below.
   own.GetVmComponentProtectionSettings()->SetVmTerminateDelayForAPDSec(-1);
   Apply(config);

   const Ref<VmComponentProtectionSettings> a = VmcpOf(kVmA);
   EXPECT_EQ(Text(a->GetVmStorageProtectionForAPD()), "restartConservative");
   EXPECT_EQ(Text(a->GetVmStorageProtectionForPDL()), "restartAggressive");
   EXPECT_EQ(a->GetVmTerminateDelayForAPDSec().GetValue(), 90);
   // Falls through two layers: the VM asks for the cluster's reaction, the cluster has none set,
   // and the built-in "none" remains.
   EXPECT_EQ(Text(a->GetVmReactionOnAPDCleared()), "none");
   // The cluster's own record is completed from the built-in values.
   const Ref<VmComponentProtectionSettings> b = VmcpOf(kVmB);
   // B has no record, so it reads the cluster's. The PDL response that was left unset there has to
   // arrive as "disabled", next to the cluster's own delay of 90.
   EXPECT_EQ(Text(b->GetVmStorageProtectionForPDL()), "disabled");
   EXPECT_EQ(b->GetVmTerminateDelayForAPDSec().GetValue(), 90);
   // The configuration every other listener reads is left as it came.
   EXPECT_EQ(Text(config.ruvo->GetDefaultVmSettings()
                      ->GetVmComponentProtectionSettings()
                      ->GetVmStorageProtectionForPDL()),
             "(unset)");
}

// Only the main switch is turned off; host monitoring and component protection stay "enabled".
// That alone has to switch VMCP off and keep the cluster's aggressive responses from being used.
TEST_F(ClusterConfigCacheTest, WithoutFailoverTheBuiltInSettingsHold) {
   Config config;
   config.ruvo->SetEnabled(false);
   config.Defaults().SetVmComponentProtectionSettings(
       Vmcp("restartAggressive", "restartAggressive").Get());
   Apply(config);
   EXPECT_FALSE(VmcpEnabled());
   const Ref<VmComponentProtectionSettings> a = VmcpOf(kVmA);
   // These values come from the built-in record and not from a downgrade, which would have turned
   // "restartAggressive" into "warning".
   EXPECT_EQ(Text(a->GetVmStorageProtectionForAPD()), "disabled");
   EXPECT_EQ(Text(a->GetVmStorageProtectionForPDL()), "disabled");
   EXPECT_EQ(Text(a->GetVmReactionOnAPDCleared()), "none");
   EXPECT_EQ(a->GetVmTerminateDelayForAPDSec().GetValue(), 180);
}

// Covers both reasons for a downgrade: first one VM whose restart priority is "disabled", then a
// cluster without host monitoring.
TEST_F(ClusterConfigCacheTest, AVmThatMayNotRestartGetsWarningsAndLeavesTheOthersAlone) {
   Config config;
   config.Defaults().SetVmComponentProtectionSettings(
       Vmcp("restartAggressive", "restartAggressive", 60, "reset").Get());
   // A's record holds only the priority, so the responses it gets are the cluster's, downgraded on
   // a copy.
   config.Vm(kVmA).SetRestartPriority("disabled");
   Apply(config);

   const Ref<VmComponentProtectionSettings> a = VmcpOf(kVmA);
   EXPECT_EQ(Text(a->GetVmStorageProtectionForAPD()), "warning");
   EXPECT_EQ(Text(a->GetVmStorageProtectionForPDL()), "warning");
   EXPECT_EQ(Text(a->GetVmReactionOnAPDCleared()), "none");
   // The downgrade touches the two responses and the reaction; the delay stays at the cluster's
   // 60.
   EXPECT_EQ(a->GetVmTerminateDelayForAPDSec().GetValue(), 60);
   // B shares the cluster's record, which A's downgrade must not have touched.
   const Ref<VmComponentProtectionSettings> b = VmcpOf(kVmB);
   EXPECT_EQ(Text(b->GetVmStorageProtectionForAPD()), "restartAggressive");
   EXPECT_EQ(Text(b->GetVmReactionOnAPDCleared()), "reset");

   // B has no priority of its own and was left alone above, yet here it is downgraded, because
   // host monitoring is off for the whole cluster. Its "disabled" response stays "disabled" and is
   // not raised to "warning".
   Config unmonitored;
   unmonitored.ruvo->SetHostMonitoring("disabled");
   unmonitored.Defaults().SetVmComponentProtectionSettings(
       Vmcp("disabled", "restartAggressive").Get());
   Apply(unmonitored);
   const Ref<VmComponentProtectionSettings> c = VmcpOf(kVmB);
   EXPECT_EQ(Text(c->GetVmStorageProtectionForAPD()), "disabled");
   EXPECT_EQ(Text(c->GetVmStorageProtectionForPDL()), "warning");
}

TEST_F(ClusterConfigCacheTest, AgentVmsAreNeverTerminated) {
   Config config;
   // Listed twice on purpose: a repeated path has to be accepted and still make one agent.
   config.AgentVm(kVmA);
   config.AgentVm(kVmA);
   Apply(config);
   // Kept for the whole test, because the last step checks that this same object is updated.
   Ref<Csi::Policies::VmcpConfigProviderImpl> provider;
   cache->GetVmcpConfigProvider(provider);
   // The reaction is "none", so IsAPDActionEnabled can be true only through the terminate check.
   const Ref<VmComponentProtectionSettings> aggressive =
       Vmcp("restartAggressive", "restartAggressive", -1, "none");
   KelTest::DefaultLogCapture log;
   EXPECT_FALSE(provider->IsAPDTerminateEnabled(kVmA, *aggressive));
   EXPECT_FALSE(provider->IsPDLTerminateEnabled(kVmA, *aggressive));
   EXPECT_FALSE(provider->IsAPDActionEnabled(kVmA, *aggressive));
   // One line comes from the direct call and one from IsAPDActionEnabled, which asks the same
   // check. The PDL refusal has a text of its own and is not counted.
   EXPECT_EQ(log.Count("VMCP APD termination disabled for agent VM " + std::string(kVmA)), 2);
   EXPECT_TRUE(provider->IsAPDTerminateEnabled(kVmB, *aggressive));
   EXPECT_TRUE(provider->IsPDLTerminateEnabled(kVmB, *aggressive));
   // A conservative APD response terminates; PDL only when aggressive.
   const Ref<VmComponentProtectionSettings> conservative =
       Vmcp("restartConservative", "restartConservative", -1, "reset");
   EXPECT_TRUE(provider->IsAPDTerminateEnabled(kVmB, *conservative));
   EXPECT_FALSE(provider->IsPDLTerminateEnabled(kVmB, *conservative));
   // A is still an agent VM and may not be terminated, but the "reset" reaction is enough for an
   // action.
   EXPECT_TRUE(provider->IsAPDActionEnabled(kVmA, *conservative));

   // A configuration without HA settings refreshes only the agent VMs.
   Ref<Csi::ConfigInfoEx> bare(new Csi::ConfigInfoEx());
   cache->ProcessQueuedChanges({new ClusterConfigChange(bare.Get(), {})});
   // The bare configuration lists no agents, so A loses its protection, and it does so in the
   // provider fetched before the change. VMCP staying on below shows that the settings were not
   // replaced.
   EXPECT_TRUE(provider->IsAPDTerminateEnabled(kVmA, *aggressive));
   EXPECT_TRUE(VmcpEnabled());
}

// Each expected number shows its layer: 45 is set on the cluster, 7 on the VM, and 3, 120 and -1
// are set nowhere in the test and so are built in.
TEST_F(ClusterConfigCacheTest, MonitoringSettingsLayerDefaultsClusterAndVm) {
   Config config;
   config.ruvo->SetVmMonitoring("vmAndAppMonitoring");
   Ref<TpxtoolsMonitoringSettings> cluster(new TpxtoolsMonitoringSettings());
   cluster->SetFailureInterval(45);
   // Has no effect on VMs without a state of their own: the last row still expects both kinds of
   // monitoring, as the cluster-wide state says.
   cluster->SetVmMonitoring("vmMonitoringDisabled");
   config.Defaults().SetTpxtoolsMonitoringSettings(cluster.Get());
   Ref<TpxtoolsMonitoringSettings> own(new TpxtoolsMonitoringSettings());
   own->SetMaxFailures(7);
   // A state on the VM's own record does count, and narrows A to VM monitoring without application
   // monitoring.
   own->SetVmMonitoring("vmMonitoringOnly");
   config.Vm(kVmA).SetTpxtoolsMonitoringSettings(own.Get());
   Ref<TpxtoolsMonitoringSettings> ignored(new TpxtoolsMonitoringSettings());
   // With this flag the rest of the VM's record is passed over, so its 9 must not appear and B
   // ends with 3.
   ignored->SetClusterSettings(true);
   ignored->SetMaxFailures(9);
   config.Vm(kVmB).SetTpxtoolsMonitoringSettings(ignored.Get());
   // The FT secondary of A has no record of its own.
   Ref<Csi::Inventory::Vm> primary(new Csi::Inventory::Vm());
   // Ties the path under a2 to A as its fault-tolerance partner, so a lookup for a2 has to end at
   // A's record.
   primary->vmType = Csi::Inventory::kFtPrimary;
   primary->ftPairCfg = std::string("/orfs/volumes/ds1/a2/a.cfg");
   inventory[kVmA] = primary;
   Apply(config);

   struct Case {
      const char* vm;
      bool vmMonitoring, appMonitoring;
      int32_t failureInterval, maxFailures;
   };
   // The second row has to equal the first, because the secondary takes its primary's settings.
   // The third and fourth are equal because B's ignored record counts as none.
   const Case cases[] = {
       {kVmA, true, false, 45, 7},
       {"/orfs/volumes/ds1/a2/a.cfg", true, false, 45, 7},
       {kVmB, true, true, 45, 3},
       {"/orfs/volumes/ds1/c/c.cfg", true, true, 45, 3},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.vm);
      const auto settings = MonitoringOf(c.vm);
      EXPECT_EQ(settings->vmMonitoring, c.vmMonitoring);
      EXPECT_EQ(settings->appMonitoring, c.appMonitoring);
      EXPECT_EQ(settings->failureInterval, c.failureInterval);
      EXPECT_EQ(settings->maxFailures, c.maxFailures);
      EXPECT_EQ(settings->minUpTime, 120);
      EXPECT_EQ(settings->maxFailureWindow, -1);
   }
}

// Goes the whole way from a notification through a running queue to the cache. The lambda returns
// nothing, which the ASSERT macros need.
TEST(ClusterConfigCacheQueue, AConfigurationReachesItThroughThePolicyQueue) {
   QorTest::RunInApp([] {
      Csi::Notifications::Init();
      Ref<TestQueue> queue(new TestQueue("PolicyManager", 1));
      Ref<ClusterConfigCache> cache(new ClusterConfigCache(queue.Get()));
      ASSERT_TRUE(queue->Start(false));
      // Has to come before Notify, or the cache would not yet be listening when the configuration
      // is announced.
      cache->Start();
      Config config;
      using Notice = Csi::Notifications::Notification<ClusterConfigChange>;
      Notice::Notify(Ref<Notice>(new Notice(config.Change())));
      // The change is handled on the queue's thread, so the checks below may run only once the
      // queue is idle.
      ASSERT_TRUE(queue->WaitIdle(kIdleLimitMs));
      // Stopping ends the listening but not the answers: the checks after it still read the
      // configuration applied before.
      cache->Stop();
      EXPECT_TRUE(cache->IsHostMonitoringEnabled());
      EXPECT_TRUE(VmcpEnabledIn(*cache));
   });
}

} // namespace
