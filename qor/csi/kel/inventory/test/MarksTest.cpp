// The FT and storage-migration marks on a manual clock: renewal, the clean-up at the time-out
// and the VM's re-announcement.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;
const char kVmPath[] = "/vol/a/one.tpx";

class MarksTest : public ::testing::Test {
protected:
   void SetUp() override { manager = InventoryTest::MakeManager(agent); }
   // Emplacing puts the one before back first: the one this test found stays the one kept.
   void Configure(const std::string& kelMembers) {
      config.emplace("<kel>" + kelMembers + "</kel>");
   }
   uint32_t Queued() { return manager->GetUpdateQueue().GetSize(); }
   bool IsSLumoing(const std::string& path) {
      QorLocker hold(manager->GetLock());
      return manager->IsMarkedSLumoLocked(path);
   }

   CsiTest::ManualWorkItems items;
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   KelTest::DefaultLogCapture log;
   // Last, so that the configuration before is back before the others go.
   std::optional<QorTest::StringConfig> config;
};

TEST_F(MarksTest, ARenewedFtMarkEndsOneTimeOutAfterTheLastMarkAndIsThenReannounced) {
   Configure("");
   manager->MarkFT(kVmPath);
   EXPECT_TRUE(manager->IsMarkedFt(kVmPath));
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::MarkFT] cleanup timeout is 900 seconds for vm "
                            "/vol/a/one.tpx"));
   items.Advance(100 * kSecond);
   manager->MarkFT(kVmPath);
   const uint32_t before = Queued();
   items.Advance(899 * kSecond);
   EXPECT_TRUE(manager->IsMarkedFt(kVmPath)) << "the first clean-up was cancelled";
   EXPECT_EQ(Queued(), before);
   items.Advance(kSecond);
   EXPECT_FALSE(manager->IsMarkedFt(kVmPath));
   EXPECT_EQ(Queued(), before + 1);
   EXPECT_EQ(items.Pending(), 0);

   // The management server's "done" re-announces even a VM it never marked.
   manager->MarkFTDone("/vol/a/other.tpx");
   EXPECT_EQ(Queued(), before + 2);
}

TEST_F(MarksTest, AStorageMigrationMarkEndsAtItsOwnTimeOutAndAnUnmarkedDoneDoesNothing) {
   Configure("<storageLumoCleanupTimeout>60</storageLumoCleanupTimeout>");
   const uint32_t before = Queued();
   manager->MarkSLumoDone(kVmPath);
   EXPECT_EQ(Queued(), before);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::MarkSLumoDone] Skip vm /vol/a/one.tpx as it's "
                            "not in sLumoing map"));

   manager->MarkSLumo(kVmPath);
   items.Advance(30 * kSecond);
   manager->MarkSLumo(kVmPath);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::MarkSLumo] Cancel scheduled workItem for "
                            "/vol/a/one.tpx"));
   items.Advance(59 * kSecond);
   EXPECT_TRUE(IsSLumoing(kVmPath));
   EXPECT_FALSE(manager->IsMarkedFt(kVmPath)) << "the two kinds are apart";
   items.Advance(kSecond);
   EXPECT_FALSE(IsSLumoing(kVmPath));
   EXPECT_EQ(Queued(), before + 1);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::MarkSLumoDone] Erase /vol/a/one.tpx from "
                            "sLumoing map"));

   // Ended by the server before the time-out: its clean-up does not run again.
   manager->MarkSLumo(kVmPath);
   manager->MarkSLumoDone(kVmPath);
   EXPECT_EQ(Queued(), before + 2);
   EXPECT_EQ(items.Pending(), 0);
}

} // namespace
