// The VM proxy as a listener: what of each batch its cache and the VM monitor get, the cached
// configuration, and the version gates of its filter and guest state, on built batches and
// against the stand-in.
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/RuntimeInfo.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/hal/test/HalVmTestSupport.h"

namespace HalVmTest {
namespace {

using Kind = PC::ObjectUpdate::Kind;

// Keeps each batch it is given, untouched.
class RecordingCache : public Ostra::PropertyCache, public Pelion::ObjectImpl {
public:
   void Update(Ostra::DataArray<PC::ObjectUpdate>* objectSet) override {
      batches.emplace_back(objectSet);
   }
   void GetProperty(const std::string&, const std::string&, Ref<Ostra::Any>& result) override {
      result = nullptr;
   }
   void AddListener(const Ostra::PropertyCacheListener&) override {}

   std::vector<Batch> batches;
};

class HalVmUpdatesTest : public HalTest::HalTestBase {
protected:
   Ref<RecordingVmMonitor> monitor{new RecordingVmMonitor()};
   ScopedVmMonitor installed{monitor};
};

TEST_F(HalVmUpdatesTest, TheCacheNeverSeesTheDatastoreUsageAndTheMonitorSeesEverything) {
   struct Case {
      const char* name;
      Kind kind;
      std::vector<std::string> paths;
      bool missing;
      bool reachesCache;
      // The update itself, not a copy.
      bool asReceived;
      std::vector<std::string> kept;
   };
   const Case cases[] = {
       {"usage only", Kind::modify, {"storage.perDatastoreUsage"}, false, false, false, {}},
       {"usage and a missing property",
        Kind::modify,
        {"storage.perDatastoreUsage"},
        true,
        true,
        false,
        {}},
       {"usage of a leaving VM",
        Kind::leave,
        {"storage.perDatastoreUsage"},
        false,
        true,
        false,
        {}},
       {"below the usage",
        Kind::enter,
        {"config", "storage.perDatastoreUsage[0]", "storage.perDatastoreUsage.datastore", "guest"},
        false,
        true,
        false,
        {"config", "guest"}},
       {"same letters, another property",
        Kind::modify,
        {"storage.perDatastoreUsageX", "storage.perDatastoreUsage_1", "storage"},
        false,
        true,
        true,
        {"storage.perDatastoreUsageX", "storage.perDatastoreUsage_1", "storage"}},
       {"nothing to remove",
        Kind::enter,
        {"config", "runtime"},
        false,
        true,
        true,
        {"config", "runtime"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<RecordingCache> cache(new RecordingCache());
      Ref<HalVm> vm(new HalVm(cache.Get()));
      std::vector<std::pair<std::string, Ref<Ostra::Any>>> changes;
      for (const std::string& path : c.paths) {
         changes.emplace_back(path, nullptr);
      }
      Ref<PC::ObjectUpdate> update = VmUpdate("vm-1", c.kind, changes, c.missing);
      Batch batch = MakeBatch({update});
      const size_t before = monitor->Batches().size();
      vm->ProcessUpdates(batch);

      ASSERT_EQ(monitor->Batches().size(), before + 1);
      EXPECT_EQ(monitor->Batches().back().Get(), batch.Get());
      EXPECT_EQ(ChangeNames(update.Get()), c.paths);
      ASSERT_EQ(cache->batches.size(), c.reachesCache ? 1u : 0u);
      if (!c.reachesCache) {
         continue;
      }
      ASSERT_EQ(cache->batches[0]->GetLength(), 1u);
      PC::ObjectUpdate* applied = cache->batches[0]->Get(0);
      EXPECT_EQ(applied == update.Get(), c.asReceived);
      EXPECT_EQ(applied->GetKind(), c.kind);
      EXPECT_EQ(applied->GetObj(), update->GetObj());
      EXPECT_EQ(ChangeNames(applied), c.kept);
      EXPECT_EQ(applied->GetMissingSet()->GetLength(), c.missing ? 1u : 0u);
   }
}

TEST_F(HalVmUpdatesTest, ABatchKeepsItsOrderWithoutTheUpdatesLeftEmpty) {
   Ref<RecordingCache> cache(new RecordingCache());
   Ref<HalVm> vm(new HalVm(cache.Get()));
   Ref<PC::ObjectUpdate> first = VmUpdate("vm-1", Kind::modify, {{"runtime", nullptr}});
   Ref<PC::ObjectUpdate> emptied =
       VmUpdate("vm-2", Kind::modify, {{"storage.perDatastoreUsage", nullptr}});
   Ref<PC::ObjectUpdate> last = VmUpdate("vm-3", Kind::enter, {{"guest", nullptr}});
   vm->ProcessUpdates(MakeBatch({first, emptied, last}));
   ASSERT_EQ(cache->batches.size(), 1u);
   ASSERT_EQ(cache->batches[0]->GetLength(), 2u);
   EXPECT_EQ(cache->batches[0]->Get(0), first.Get());
   EXPECT_EQ(cache->batches[0]->Get(1), last.Get());
   EXPECT_EQ(monitor->Objects(), 3u);

   // Without a monitor the cache is still fed.
   HalVm::SetMonitor(nullptr);
   vm->ProcessUpdates(MakeBatch({first}));
   EXPECT_EQ(cache->batches.size(), 2u);
}

TEST_F(HalVmUpdatesTest, TheCachedConfigIsTheLastOneAppliedAndOfItsType) {
   Ref<HalVm> vm(new HalVm());
   Ref<Tovan::Vm::ConfigInfo> config(new Tovan::Vm::ConfigInfo());
   config->SetName("a");
   vm->ProcessUpdates(MakeBatch({VmUpdate("vm-1", Kind::enter, {{"config", config.Get()}})}));
   Ref<Tovan::Vm::ConfigInfo> out;
   vm->GetCachedConfig("vm-1", out);
   ASSERT_TRUE(out);
   EXPECT_EQ(out->GetName(), "a");
   // A copy: the cache keeps its own.
   EXPECT_NE(out.Get(), config.Get());

   // Nothing cached leaves the out argument as it was.
   Ref<Tovan::Vm::ConfigInfo> held(new Tovan::Vm::ConfigInfo());
   Ref<Tovan::Vm::ConfigInfo> kept = held;
   vm->GetCachedConfig("vm-9", kept);
   EXPECT_EQ(kept.Get(), held.Get());
   vm->ProcessUpdates(MakeBatch({VmUpdate("vm-2", Kind::enter, {{"runtime", nullptr}})}));
   vm->GetCachedConfig("vm-2", kept);
   EXPECT_EQ(kept.Get(), held.Get());

   // The usage never reaches the cache, the config beside it does.
   Ref<Tovan::Vm::ConfigInfo> renamed(new Tovan::Vm::ConfigInfo());
   renamed->SetName("a2");
   vm->ProcessUpdates(
       MakeBatch({VmUpdate("vm-1", Kind::modify,
                           {{"storage.perDatastoreUsage", nullptr}, {"config", renamed.Get()}})}));
   vm->GetCachedConfig("vm-1", out);
   EXPECT_EQ(out->GetName(), "a2");

   Ref<Tovan::Vm::RuntimeInfo> notAConfig(new Tovan::Vm::RuntimeInfo());
   vm->ProcessUpdates(MakeBatch({VmUpdate("vm-3", Kind::enter, {{"config", notAConfig.Get()}})}));
   EXPECT_THROW(vm->GetCachedConfig("vm-3", out), Pelion::TypeMismatchException);
   EXPECT_EQ(out->GetName(), "a2");
}

TEST_F(HalVmUpdatesTest, TheInstanceIsTheOneOfTheLastCreationRound) {
   Ref<HalVm> first;
   {
      HalObjectSwap swap;
      first = swap.Replace<HalVm>();
   }
   EXPECT_EQ(HalVm::GetInstance().Get(), first.Get());
   {
      HalObjectSwap swap;
      swap.Replace<HalVm>();
   }
   EXPECT_NE(HalVm::GetInstance().Get(), first.Get());
   HalInstance<HalVm>::Replace(nullptr);
}

TEST_F(HalVmUpdatesTest, WithoutANegotiatedVersionNoGateHoldsAndNoFilterIsMade) {
   Ref<HalVm> vm(new HalVm());
   EXPECT_FALSE(vm->WantsPartialUpdates());
   Ref<PC::FilterSpec> spec;
   EXPECT_THROW(vm->GetFilterSpec(spec), Ostra::Fault::HostCommunication::Exception);
}

std::string GuestVm(const std::string& apiVersion) {
   return R"(, "apiVersion": ")" + apiVersion + R"(",
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn",
               "guest": {"appHeartbeatStatus": "appStatusGreen", "appState": "appStateOk",
                         "guestKernelCrashed": true}},
              {"name": "b", "cfgPath": "[ds1] b/b.cfg"}])";
}

std::vector<std::string> WatchedPaths(PC::FilterSpec* spec) {
   std::vector<std::string> paths;
   for (const Ostra::PropertyPath& path : spec->GetPropSet()->Get(0)->GetPathSet()->GetElements()) {
      paths.push_back(path.GetText());
   }
   return paths;
}

TEST_F(HalVmUpdatesTest, TheNegotiatedVersionChoosesTheWatchedPathsAndTheGuestFields) {
   const std::vector<std::string> base = {
       "runtime", "config", "capability", "guestHeartbeatStatus", "storage.perDatastoreUsage",
       "guest"};
   struct Case {
      const char* apiVersion;
      bool partial;
      std::vector<std::string> gated;
      bool appHeartbeat, toolsStatus, appState, kernelCrashed;
   };
   const Case cases[] = {
       {"2.5u2", false, {"guest.toolsStatus"}, false, true, false, false},
       {"4.0", true, {"guest.toolsStatus"}, false, true, false, false},
       {"4.1", true, {"guest.appHeartbeatStatus", "guest.toolsStatus"}, true, true, false, false},
       {"5.0", true, {"guest.appHeartbeatStatus"}, true, false, false, false},
       {"5.1",
        true,
        {"guest.appHeartbeatStatus", "runtime.onlineStandby"},
        true,
        false,
        false,
        false},
       {"5.5",
        true,
        {"guest.appHeartbeatStatus", "runtime.onlineStandby", "guest.appState"},
        true,
        false,
        true,
        false},
       {"6.0",
        true,
        {"guest.appHeartbeatStatus", "runtime.onlineStandby", "guest.appState",
         "guest.guestKernelCrashed"},
        true,
        false,
        true,
        true},
   };
   Ref<HalVm> vm(new HalVm());
   for (const Case& c : cases) {
      SCOPED_TRACE(c.apiVersion);
      StartStandin(HalTest::HostJson(GuestVm(c.apiVersion)));
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
      EXPECT_EQ(vm->WantsPartialUpdates(), c.partial);
      // The setting is read on every call, and only where the version allows.
      Configure("<partialVmUpdates>false</partialVmUpdates>");
      EXPECT_FALSE(vm->WantsPartialUpdates());
      Configure("");

      Ref<PC::FilterSpec> spec;
      vm->GetFilterSpec(spec);
      std::vector<std::string> want = base;
      want.insert(want.end(), c.gated.begin(), c.gated.end());
      EXPECT_EQ(WatchedPaths(spec.Get()), want);

      Tovan::ManagedEntity::Status heartbeat = Tovan::ManagedEntity::Status::gray;
      Pelion::Optional<std::string> appHeartbeat("before");
      Pelion::Optional<Tovan::Vm::GuestInfo::ToolsStatus> tools(
          Tovan::Vm::GuestInfo::ToolsStatus::toolsNotInstalled);
      Pelion::Optional<std::string> appState("before");
      Ostra::OptionalBool crashed;
      crashed = false;
      vm->GetGuestState("vm-1", heartbeat, appHeartbeat, tools, appState, crashed);
      EXPECT_EQ(heartbeat, Tovan::ManagedEntity::Status::green);
      EXPECT_EQ(*appHeartbeat, c.appHeartbeat ? "appStatusGreen" : "before");
      EXPECT_EQ(*tools, c.toolsStatus ? Tovan::Vm::GuestInfo::ToolsStatus::toolsOk
                                      : Tovan::Vm::GuestInfo::ToolsStatus::toolsNotInstalled);
      EXPECT_EQ(*appState, c.appState ? "appStateOk" : "before");
      ASSERT_TRUE(crashed.IsSet());
      EXPECT_EQ(crashed.GetValue(), c.kernelCrashed);
      HalCnx::Disconnected();
   }
}

TEST_F(HalVmUpdatesTest, AsAListenerItFeedsTheMonitorAndTheCacheFromTheHostAgent) {
   StartStandin(HalTest::HostJson(GuestVm("6.0")));
   Ref<HalVm> vm(new HalVm());
   HalCnx::RegisterListener(vm.Get());
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(HalTest::Eventually([&] { return monitor->Objects() >= 2; })) << log->Text();

   std::string filter;
   for (const std::string& line : standin->Command("filters")) {
      filter += line.find("childEntity") != std::string::npos ? line : "";
   }
   EXPECT_NE(filter.find("guest.guestKernelCrashed"), std::string::npos) << filter;
   EXPECT_NE(filter.find("partialUpdates=true"), std::string::npos) << filter;
   Ref<Tovan::Vm::ConfigInfo> config;
   ASSERT_TRUE(HalTest::Eventually([&] {
      vm->GetCachedConfig("vm-2", config);
      return config;
   }));
   EXPECT_EQ(config->GetName(), "b");

   const size_t seen = monitor->Batches().size();
   ASSERT_EQ(standin->Command("vm-kill a"), std::vector<std::string>{"ok"});
   EXPECT_TRUE(HalTest::Eventually([&] { return monitor->Batches().size() > seen; }));
   HalCnx::UnregisterListener(vm.Get());
}

// The host agent's updates and the mirror's copy of a VM gone apart: the update the cache
// cannot apply drops the VM, which is read again from the host agent in the same cycle, so its
// configuration is the host agent's at once and its later partial updates apply again.
TEST_F(HalVmUpdatesTest, AVmWhoseUpdateCannotBeAppliedIsReadAgainFromTheHostAgent) {
   StartStandin(HalTest::HostJson(GuestVm("6.0")));
   Ref<HalVm> vm(new HalVm());
   HalCnx::RegisterListener(vm.Get());
   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<Tovan::Vm::ConfigInfo> config;
   ASSERT_TRUE(HalTest::Eventually([&] {
      vm->GetCachedConfig("vm-2", config);
      return config;
   })) << log->Text();
   const auto numCpu = [&] {
      vm->GetCachedConfig("vm-2", config);
      return config ? config->GetHardware()->GetNumCPU() : -1;
   };
   const auto rereads = [&] {
      size_t count = 0;
      for (const std::string& line : standin->Command("calls")) {
         count +=
             line.rfind("retrievePropertiesEx ", 0) == 0 && line.find("vm-2") != std::string::npos;
      }
      return count;
   };
   const size_t before = rereads();

   ASSERT_EQ(standin->Command("bad-partial b config.hardware.device[99999].key"),
             std::vector<std::string>{"ok"});
   ASSERT_EQ(standin->Command("set b config.hardware.numCPU 6"), std::vector<std::string>{"ok"});
   // The stand-in counts the read when it answers it, before the cache holds the answer.
   EXPECT_TRUE(HalTest::Eventually([&] { return numCpu() == 6; })) << log->Text();
   EXPECT_EQ(rereads(), before + 1) << log->Text();

   ASSERT_EQ(standin->Command("set b config.hardware.numCPU 3"), std::vector<std::string>{"ok"});
   EXPECT_TRUE(HalTest::Eventually([&] { return numCpu() == 3; })) << log->Text();
   EXPECT_EQ(rereads(), before + 1);
   HalCnx::UnregisterListener(vm.Get());
}

} // namespace
} // namespace HalVmTest
