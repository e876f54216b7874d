// The resource-pool proxy: which children of the root count towards the shares (on built
// child configurations), and the proxy against the stand-in's root pool.
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/SharesInfo/Level.h"
#include "gen/tovan/VirtualMachine.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <optional>

namespace HalTest {
namespace {

// One allocation: which fields are set ("-" for none at all, the allocation absent).
struct Allocation {
   bool absent = false;
   std::optional<int32_t> shares;
   std::optional<int64_t> reservation;
   std::optional<int64_t> limit;
   bool expandable = false;
   bool overheadOnly = false;
};

Ref<Tovan::ResourceAllocationInfo> Make(const Allocation& given) {
   if (given.absent) {
      return nullptr;
   }
   Ref<Tovan::ResourceAllocationInfo> made(new Tovan::ResourceAllocationInfo());
   if (given.shares) {
      Ref<Tovan::SharesInfo> shares(new Tovan::SharesInfo());
      shares->SetShares(*given.shares);
      shares->SetLevel(Tovan::SharesInfo::Level::custom);
      made->SetShares(shares.Get());
   }
   if (given.reservation) {
      made->SetReservation(*given.reservation);
   }
   if (given.limit) {
      made->SetLimit(*given.limit);
   }
   if (given.expandable) {
      made->SetExpandableReservation(true);
   }
   if (given.overheadOnly) {
      made->SetOverheadLimit(64);
   }
   return made;
}

enum class Entity { kPool, kVm, kNone };

struct Child {
   Entity entity;
   Allocation cpu;
   Allocation memory;
};

Ref<Tovan::ResourceConfigSpec> Make(const Child& child) {
   Ref<Tovan::ResourceConfigSpec> spec(new Tovan::ResourceConfigSpec());
   if (child.entity == Entity::kPool) {
      spec->SetEntity(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                               Ostra::GetType<Tovan::ResourcePool>()),
                                           "pool-1")
                          .Get());
   } else if (child.entity == Entity::kVm) {
      spec->SetEntity(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                               Ostra::GetType<Tovan::VirtualMachine>()),
                                           "vm-1")
                          .Get());
   }
   spec->SetCpuAllocation(Make(child.cpu).Get());
   spec->SetMemoryAllocation(Make(child.memory).Get());
   return spec;
}

Allocation Shares(int32_t value) {
   Allocation made;
   made.shares = value;
   return made;
}

TEST(HalResourcePoolShares, OnlyChildPoolsWithBothAllocationsCountAndAZeroSumZeroesBoth) {
   Ostra::InitTypes();
   Allocation reservationOnly;
   reservationOnly.reservation = 100;
   Allocation limitOnly;
   limitOnly.limit = 100;
   Allocation expandableOnly;
   expandableOnly.expandable = true;
   Allocation overheadOnly;
   overheadOnly.overheadOnly = true;
   Allocation absent;
   absent.absent = true;
   struct Case {
      const char* name;
      std::vector<Child> children;
      int64_t cpu;
      int64_t memory;
   };
   const Case cases[] = {
       {"two pools add up",
        {{Entity::kPool, Shares(1000), Shares(2000)}, {Entity::kPool, Shares(500), Shares(4000)}},
        1500,
        6000},
       {"a zero memory sum zeroes the CPU sum", {{Entity::kPool, Shares(1000), Shares(0)}}, 0, 0},
       {"VMs under the root are skipped", {{Entity::kVm, Shares(1000), Shares(2000)}}, 0, 0},
       {"a child without an entity is skipped",
        {{Entity::kNone, Shares(1000), Shares(2000)}, {Entity::kPool, Shares(10), Shares(20)}},
        10,
        20},
       {"an empty memory allocation skips the whole child",
        {{Entity::kPool, reservationOnly, Allocation()}, {Entity::kPool, Shares(10), Shares(20)}},
        10,
        20},
       {"an absent allocation is empty",
        {{Entity::kPool, Shares(99), absent}, {Entity::kPool, Shares(10), Shares(20)}},
        10,
        20},
       {"an overhead limit alone leaves an allocation empty",
        {{Entity::kPool, Shares(99), overheadOnly}, {Entity::kPool, Shares(10), Shares(20)}},
        10,
        20},
       // Set but without shares: the child counts, that allocation adds nothing.
       {"a limit or expandable flag without shares adds nothing",
        {{Entity::kPool, limitOnly, Shares(300)},
         {Entity::kPool, Shares(10), expandableOnly},
         {Entity::kPool, Shares(5), Shares(7)}},
        15,
        307},
       {"shares add with their sign",
        {{Entity::kPool, Shares(-100), Shares(50)}, {Entity::kPool, Shares(300), Shares(-20)}},
        200,
        30},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Ostra::DataArray<Tovan::ResourceConfigSpec>> children(
          new Ostra::DataArray<Tovan::ResourceConfigSpec>());
      for (const Child& child : c.children) {
         children->Append(Make(child).Get());
      }
      int64_t cpu = -1;
      int64_t memory = -1;
      SumChildPoolShares(*children, cpu, memory);
      EXPECT_EQ(cpu, c.cpu);
      EXPECT_EQ(memory, c.memory);
   }
}

// Keeps each batch it is given.
class PoolMonitor : public Csi::HalMonitor {
public:
   void Notify(Csi::ObjectUpdates updates) override {
      std::lock_guard<std::mutex> hold(lock);
      for (size_t i = 0; i < updates->GetLength(); ++i) {
         PC::PropertyCollector::ObjectUpdate* update = updates->Get(i);
         for (size_t j = 0; j < update->GetChangeSet()->GetLength(); ++j) {
            paths.push_back(update->GetObj()->GetId() + " " +
                            update->GetChangeSet()->Get(j)->GetName().GetText());
         }
      }
   }
   std::vector<std::string> Paths() {
      std::lock_guard<std::mutex> hold(lock);
      return paths;
   }

private:
   std::mutex lock;
   std::vector<std::string> paths;
};

class HalResourcePoolTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      HalProxyAccess::Logger()->level = Pelion::Service::kLogVerbose;
      monitor = new PoolMonitor();
      HalResourcePool::SetMonitor(monitor);
      proxy = new HalResourcePool();
      HalInstance<HalResourcePool>::Replace(proxy);
   }
   void TearDown() override {
      HalCnx::UnregisterListener(proxy.Get());
      HalResourcePool::SetMonitor(nullptr);
      HalTestBase::TearDown();
   }

   Ref<PoolMonitor> monitor;
   Ref<HalResourcePool> proxy;
};

TEST_F(HalResourcePoolTest, TheRootsFiguresReachTheMonitorAndItsChildPoolsGiveTheShares) {
   StartStandin(HostJson(R"(, "pool": {
       "cpu": {"reservationUsedForVm": 700, "unreservedForVm": 300},
       "memory": {"reservationUsedForVm": 4096, "unreservedForVm": 9000},
       "children": [
          {"name": "p1", "cpuAllocation": {"shares": 1000}, "memoryAllocation": {"shares": 2000}},
          {"name": "v1", "vm": true, "cpuAllocation": {"shares": 500},
           "memoryAllocation": {"shares": 500}},
          {"name": "p2", "cpuAllocation": {"reservation": 10}, "memoryAllocation": {}},
          {"name": "p3", "cpuAllocation": {"shares": 4000, "limit": 9},
           "memoryAllocation": {"shares": 8000}}]})"));
   HalCnx::RegisterListener(proxy.Get());
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return monitor->Paths().size() == 4; })) << log->Text();
   const std::string root = HalCnx::Objects().resourcePool->GetMoRef()->GetId();
   std::vector<std::string> paths = monitor->Paths();
   std::sort(paths.begin(), paths.end());
   EXPECT_EQ(paths, (std::vector<std::string>{root + " summary.runtime.cpu.reservationUsedForVm",
                                              root + " summary.runtime.cpu.unreservedForVm",
                                              root + " summary.runtime.memory.reservationUsedForVm",
                                              root + " summary.runtime.memory.unreservedForVm"}));
   Ref<PC::PropertyCollector::FilterSpec> spec;
   proxy->GetFilterSpec(spec);
   PC::PropertyCollector::ObjectSpec* object = spec->GetObjectSet()->Get(0);
   EXPECT_FALSE(object->GetSkip().GetValue());
   EXPECT_EQ(object->GetSelectSet()->GetLength(), 0u);
   EXPECT_EQ(spec->GetPropSet()->Get(0)->GetTypeProperty().GetText(), "ResourcePool");
   EXPECT_FALSE(proxy->WantsPartialUpdates());

   int64_t cpu = -1;
   int64_t memory = -1;
   proxy->GetSumSharesUnderRoot(cpu, memory);
   EXPECT_EQ(cpu, 5000);
   EXPECT_EQ(memory, 10000);
   EXPECT_FALSE(log->Contains("has no children"));
}

TEST_F(HalResourcePoolTest, ARootWithoutChildrenGivesZerosAndAnUnreachableOneAFault) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   int64_t cpu = -1;
   int64_t memory = -1;
   proxy->GetSumSharesUnderRoot(cpu, memory);
   EXPECT_EQ(cpu, 0);
   EXPECT_EQ(memory, 0);
   EXPECT_TRUE(log->Contains(
       "[HalResourcePool::GetSumSharesUnderRoot] The root resource pool has no children."));

   standin->Command("stop");
   ASSERT_TRUE(Eventually([] { return !KelInvtHost::IsConnected(); })) << log->Text();
   cpu = memory = -1;
   EXPECT_THROW(proxy->GetSumSharesUnderRoot(cpu, memory), Pelion::Exception);
   EXPECT_EQ(cpu, 0);
   EXPECT_EQ(memory, 0);
}

} // namespace
} // namespace HalTest
