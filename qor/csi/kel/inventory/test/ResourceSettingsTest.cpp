// The agent's pool limit and the flattened shares, against the stand-in host agent through the
// real adapter.
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/host/SystemResourceInfo.h"

#include <limits>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;
using Node = Tovan::Host::SystemResourceInfo;

// Only the memory side carries numbers: the limit given here and a reservation of 0. The CPU
// allocation is attached but left without values, so a reader of the node finds an object there
// and no limit in it.
Ref<Node> PoolNode(const std::string& key, int64_t limit) {
   Ref<Node> node(new Node());
   node->SetKey(key);
   Ref<Tovan::ResourceConfigSpec> config(new Tovan::ResourceConfigSpec());
   Ref<Tovan::ResourceAllocationInfo> memory(new Tovan::ResourceAllocationInfo());
   memory->SetLimit(limit);
   memory->SetReservation(0);
   config->SetMemoryAllocation(memory.Get());
   Ref<Tovan::ResourceAllocationInfo> cpu(new Tovan::ResourceAllocationInfo());
   config->SetCpuAllocation(cpu.Get());
   node->SetConfig(config.Get());
   return node;
}

// host -> host/tovan -> host/tovan/oblvisor -> host/tovan/oblvisor/ukk, the agent's pool
// limited to `agentLimit`.
Ref<Node> SystemTree(int64_t agentLimit) {
   // The limits shrink on the way down (16000, 4000, 500, then agentLimit), and each key repeats
   // its parent's key as a prefix. The nodes are linked from the bottom up, so every subtree is
   // complete before it is appended to its parent.
   Ref<Node> root = PoolNode("host", 16000);
   Ref<Node> tovan = PoolNode("host/tovan", 4000);
   Ref<Node> system = PoolNode("host/tovan/oblvisor", 500);
   system->GetChild()->Append(PoolNode("host/tovan/oblvisor/ukk", agentLimit).Get());
   tovan->GetChild()->Append(system.Get());
   root->GetChild()->Append(tovan.Get());
   return root;
}

// Gives a JSON fragment, not a document. It starts with a comma because HostJson puts it after
// members of its own, and it closes both objects it opens. For ("embeddedQuelt", "5.5.0") it
// yields , "host": {"about": {"productLineId": "embeddedQuelt", "version": "5.5.0"}}. The
// arguments go in unescaped, so they must hold no quotes or backslashes.
std::string About(const std::string& productLine, const std::string& version) {
   return R"(, "host": {"about": {"productLineId": ")" + productLine + R"(", "version": ")" +
          version + R"("}})";
}

class ResourceSettingsTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      CreateHalObjects();
   }
   // Undoes SetUp in reverse: the objects registered on top of the base fixture go first, then the
   // base itself.
   void TearDown() override {
      HalTest::UnregisterHalObjects();
      HalTestBase::TearDown();
   }
   void Start(const std::string& json) {
      StartStandin(json);
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
      manager = InventoryTest::MakeManager(agent);
   }
   void AddLocalVm(const std::string& id, const std::string& moId, int32_t power) {
      Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm(id));
      vm->localKovdMoId = moId;
      vm->powerState = power;
      QorLocker hold(manager->GetLock());
      manager->AddVmLocked(vm, Csi::Inventory::kLocalHostId, moId);
   }
   // Hands the manager a cluster configuration change directly, without a notification queue in
   // between, so the new setting is in force when this returns. The configuration sets this one
   // flag and nothing else, and the advanced settings are default ones.
   void SetFlattening(bool enabled) {
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      config->SetLodarFlattenSharesEnabled(enabled);
      using Notice = Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>;
      manager->Handle(Ref<Notice>(new Notice(
          Ref<Csi::Notifications::ClusterConfigChange>(new Csi::Notifications::ClusterConfigChange(
              config.Get(), QorRuvo::ClusterAdvancedSettings{})))));
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
};

// The table needs both parts to match: the product line decides whether the host is considered at
// all, the version whether it is then configured. "5.5" is skipped with a line although "5.5.0" is
// configured, so the version is not judged by its leading numbers alone. Another product line is
// passed over without that line.
TEST_F(ResourceSettingsTest, OnlyAnEmbeddedHostOfVersionFiveHasItsPoolConfigured) {
   struct Case {
      const char* productLine;
      const char* version;
      bool configured;
      bool skipLogged;
   };
   const Case cases[] = {
       {"embeddedQuelt", "5.5.0", true, false},
       {"embeddedQuelt", "6.0.0", false, true},
       {"embeddedQuelt", "5.5", false, true},
       {"embeddedOther", "5.5.0", false, false},
   };
   for (const Case& c : cases) {
      Start(HalTest::HostJson(About(c.productLine, c.version)));
      // A tree must be there before the first call. Without one the configuration fails, as the
      // next test shows, and the check for the failure line further down would not hold.
      HalHost::GetInstance()->UpdateSystemResources(SystemTree(200).Get());
      manager->ConfigureResources();
      // The second call must not reach the host agent again, which is why two calls are expected
      // to leave one GetSystemResources and not two.
      manager->ConfigureResources();
      EXPECT_EQ(Calls("GetSystemResources").size(), c.configured ? 1u : 0u)
          << c.productLine << " " << c.version << "\n"
          << log->Text();
      EXPECT_EQ(log->Contains(std::string("[InventoryManagerImpl::ConfigureResources] Skipping "
                                          "config of kel resource pool for host version ") +
                              c.version),
                c.skipLogged)
          << c.version;
      EXPECT_FALSE(log->Contains("Failed to configure system RP settings"));
      HalCnx::Disconnected();
      standin.reset();
      log->Clear();
   }
}

// The count of GetSystemResources calls tells attempts from calls that had nothing to do. The
// failed first attempt asks once, the next one asks again and succeeds, and the third call asks
// nothing, which makes 2. A larger configured limit then brings the third question.
TEST_F(ResourceSettingsTest, AFailedConfigurationIsTriedAgainAndASuccessfulOneOnlyForALargerLimit) {
   Start(HalTest::HostJson(About("embeddedQuelt", "5.0.1")));
   manager->ConfigureResources();
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::ConfigureResources] Failed to configure "
                             "system RP settings for kel: "))
       << log->Text();

   HalHost::GetInstance()->UpdateSystemResources(SystemTree(50).Get());
   manager->ConfigureResources();
   manager->ConfigureResources();
   EXPECT_EQ(Calls("GetSystemResources").size(), 2u);
   // The tree this test stores goes through the same adapter and is recorded like the manager's
   // own updates, hence 4 and not 3. The agent's pool is written last, and its limit has gone from
   // the seeded 50 to 100.
   const std::vector<std::string> updates = Calls("updateSystemResources");
   ASSERT_EQ(updates.size(), 4u) << "the seed, then the three pools";
   EXPECT_NE(updates.back().find("key = \"host/tovan/oblvisor/ukk\""), std::string::npos);
   EXPECT_NE(updates.back().find("limit = 100,"), std::string::npos) << updates.back();

   // 300 is above the 100 applied before, so the pool counts as unconfigured again and the next
   // call both asks and writes.
   Configure("<parentRPMemoryLimit>300</parentRPMemoryLimit>");
   ASSERT_TRUE(manager->ConnectToHostAgent());
   HalHost::GetInstance()->UpdateSystemResources(SystemTree(100).Get());
   manager->ConfigureResources();
   EXPECT_EQ(Calls("GetSystemResources").size(), 3u);
   EXPECT_NE(Calls("updateSystemResources").back().find("limit = 300,"), std::string::npos);
}

// The root's pools hold 4000 CPU and 163840 memory shares; "a" runs with 2 vCPUs, 2048 MB,
// 2000 and 20480 shares; "b" (powered off) has 4 vCPUs and 1000 MB; "c" has no shares.
const char kSharesHost[] = R"(, "pool": {"name": "root", "children": [
       {"name": "p1", "cpuAllocation": {"shares": 1000}, "memoryAllocation": {"shares": 100000}},
       {"name": "p2", "cpuAllocation": {"shares": 3000}, "memoryAllocation": {"shares": 63840}}]},
    "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn", "numCPU": 2,
             "memoryMB": 2048, "cpuAllocation": {"shares": 2000},
             "memoryAllocation": {"shares": 20480}},
            {"name": "b", "cfgPath": "[ds1] b/b.cfg", "numCPU": 4, "memoryMB": 1000,
             "cpuAllocation": {"shares": 1000}, "memoryAllocation": {"shares": 10}},
            {"name": "c", "cfgPath": "[ds1] c/c.cfg", "power": "poweredOn", "numCPU": 1,
             "memoryMB": 1}])";

// Gives -1 when either the allocation or its shares object is absent, so that a side FlattenShares
// left alone can be told from one it set.
int32_t SharesIn(const Tovan::ResourceAllocationInfo* allocation) {
   return allocation && allocation->GetShares() ? allocation->GetShares()->GetShares() : -1;
}

// The rate is all shares under the root, pools and running VMs together, divided by the size of
// the running VMs. FlattenShares multiplies that rate by a VM's own size and writes the result to
// the spec only where it differs from the shares the VM has.
TEST_F(ResourceSettingsTest, ARestartedVmGetsTheSharesRateOfTheVmsRunningHere) {
   Start(HalTest::HostJson(kSharesHost));
   // Started at -1, so the zeros expected below can only have been written by the call.
   double perVcpu = -1;
   double perMb = -1;
   // "b" is known to the model but powered off, so neither its 4 vCPUs nor its 1000 shares count.
   // With no running size to divide by, both rates are 0.
   AddLocalVm("/vol/a/b.tpx", "vm-2", Csi::Inventory::kPoweredOff);
   manager->CalculateSharesPerRsc(perVcpu, perMb);
   EXPECT_EQ(perVcpu, 0.0) << "the pools' shares alone make no rate";
   EXPECT_EQ(perMb, 0.0);
   AddLocalVm("/vol/a/a.tpx", "vm-1", Csi::Inventory::kPoweredOn);
   manager->CalculateSharesPerRsc(perVcpu, perMb);
   // CPU: (4000 + 2000) / 2 vCPUs = 3000. Memory: (163840 + 20480) / 2048 MB = 90.
   EXPECT_EQ(perVcpu, 3000.0);
   EXPECT_EQ(perMb, 90.0);

   Ref<Tovan::Vm::ConfigSpec> spec(new Tovan::Vm::ConfigSpec());
   // "b" has 4 vCPUs and 1000 MB, so it gets 4 * 3000 = 12000 and 1000 * 90 = 90000 in place of
   // its 1000 and 10.
   EXPECT_TRUE(manager->FlattenShares("/vol/a/b.tpx", perVcpu, perMb, spec));
   EXPECT_EQ(SharesIn(spec->GetCpuAllocation()), 12000);
   EXPECT_EQ(SharesIn(spec->GetMemoryAllocation()), 90000);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::FlattenShares] Changing cpu shares from "
                             "1000 to 12000"));

   // Rates that a VM already has change nothing; a zero rate is not looked at.
   Ref<Tovan::Vm::ConfigSpec> same(new Tovan::Vm::ConfigSpec());
   // "a" already has 2000 / 2 = 1000 per vCPU and 20480 / 2048 = 10 per MB. The products equal its
   // present shares, so the result is false and neither allocation is created in the spec.
   EXPECT_FALSE(manager->FlattenShares("/vol/a/a.tpx", 1000.0, 10.0, same));
   EXPECT_EQ(same->GetCpuAllocation(), nullptr);
   EXPECT_EQ(same->GetMemoryAllocation(), nullptr);

   // Truncated toward zero, and clamped where the product leaves the 32-bit range.
   struct Case {
      double perVcpu;
      double perMb;
      int32_t cpu;
      int32_t memory;
   };
   // All cases are for "b". 4 * 2.99 = 11.96 becomes 11; 1000 * 3.0e6 = 3.0e9 exceeds 2147483647
   // and is held there, as is 4 * 1.0e300. The side with a zero rate stays unset and reads as -1,
   // while the call still returns true for the other side.
   const Case cases[] = {
       {2.99, 0.0, 11, -1},
       {0.0, 3.0e6, -1, std::numeric_limits<int32_t>::max()},
       {1.0e300, 0.0, std::numeric_limits<int32_t>::max(), -1},
   };
   for (const Case& c : cases) {
      Ref<Tovan::Vm::ConfigSpec> made(new Tovan::Vm::ConfigSpec());
      EXPECT_TRUE(manager->FlattenShares("/vol/a/b.tpx", c.perVcpu, c.perMb, made));
      EXPECT_EQ(SharesIn(made->GetCpuAllocation()), c.cpu) << c.perVcpu;
      EXPECT_EQ(SharesIn(made->GetMemoryAllocation()), c.memory) << c.perMb;
   }

   // A VM without shares adds its size but no shares; an unknown VM is logged, no change.
   AddLocalVm("/vol/a/c.tpx", "vm-3", Csi::Inventory::kPoweredOn);
   // "c" adds 1 vCPU and 1 MB to the divisors and nothing to the sums: 6000 / 3 = 2000, and 184320
   // / 2049 for memory.
   manager->CalculateSharesPerRsc(perVcpu, perMb);
   EXPECT_EQ(perVcpu, 2000.0);
   EXPECT_EQ(perMb, 184320.0 / 2049.0);
   Ref<Tovan::Vm::ConfigSpec> none(new Tovan::Vm::ConfigSpec());
   EXPECT_FALSE(manager->FlattenShares("/vol/a/c.tpx", 1.0, 1.0, none));
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::FlattenShares] cpu allocation is null "
                             "(vmid /vol/a/c.tpx)"));
   EXPECT_FALSE(manager->FlattenShares("/vol/a/gone.tpx", 1.0, 1.0, none));
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::FlattenShares] Failed to compute flattened "
                             "shares for VM id /vol/a/gone.tpx: "));

   // Flattening off: rates of 0 and no question to the host agent.
   SetFlattening(false);
   // Counted after the switch and before the calls under test, so an equal count at the end means
   // that neither of them asked the host agent. Nonzero rates are passed to FlattenShares to show
   // that the flag, not a zero rate, stops it.
   const size_t asked = standin->Command("calls").size();
   manager->CalculateSharesPerRsc(perVcpu, perMb);
   EXPECT_EQ(perVcpu, 0.0);
   EXPECT_EQ(perMb, 0.0);
   EXPECT_FALSE(manager->FlattenShares("/vol/a/b.tpx", 3000.0, 90.0, none));
   EXPECT_EQ(standin->Command("calls").size(), asked);
}

} // namespace
