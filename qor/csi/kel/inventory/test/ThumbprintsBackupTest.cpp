// Thumbprints pushed in the form of the host agent's API version, and the state backup's
// spacing and write quota, against the stand-in host agent through the real adapter.
#include "qor/csi/kel/inventory/HostThumbprintPushes.h"
#include "qor/csi/kel/inventory/hal/HalCnx.h"
#include "qor/csi/kel/inventory/hal/HalDatastore.h"
#include "qor/csi/kel/inventory/hal/HalHost.h"
#include "qor/csi/kel/inventory/hal/HalObjects.h"
#include "qor/csi/kel/inventory/hal/HalResourcePool.h"
#include "qor/csi/kel/inventory/hal/HalVm.h"
#include "qor/csi/kel/inventory/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "pelion/system/Clock.h"

#include <memory>
#include <set>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Strings = std::vector<std::string>;

constexpr int64_t kSecond = 1000000;

class ThumbprintsBackupTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      useClock = std::make_unique<Pelion::System::ScopedMonotonicClock>(clock);
      CreateHalObjects();
      manager = InventoryTest::MakeManager(agent);
   }
   void TearDown() override {
      HalCnx::UnregisterListener(HalHost::GetInstance().Get());
      HalCnx::UnregisterListener(HalVm::GetInstance().Get());
      HalCnx::UnregisterListener(HalDatastore::GetInstance().Get());
      HalCnx::UnregisterListener(HalResourcePool::GetInstance().Get());
      HalTestBase::TearDown();
      useClock.reset();
   }
   void Start(const std::string& apiVersion = "6.5") {
      StartStandin(HalTest::HostJson(R"(, "apiVersion": ")" + apiVersion + "\""));
      ASSERT_TRUE(StartInventory()) << log->Text();
   }
   // Each thumbprint call's action and list, as the stand-in recorded them.
   Strings Pushes() {
      Strings pushes;
      for (const std::string& call : Calls("updateSslThumbprintInfo")) {
         const size_t list = call.find("sslThumbprints = ");
         const size_t end = call.find("]", list);
         const size_t action = call.find("operation=");
         pushes.push_back(call.substr(action) + " " + call.substr(list, end + 1 - list));
      }
      return pushes;
   }
   size_t Syncs() { return Calls("syncConfiguration").size(); }
   void Advance(int64_t us) { scheduler->Advance(us); }

   std::unique_ptr<Pelion::System::ScopedMonotonicClock> useClock;
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
};

TEST(HostThumbprintPushes, TheVersionDecidesBetweenTheWholeListAndAdditionsAndRemovalsApart) {
   struct Case {
      const char* version;
      std::set<std::string> add;
      std::set<std::string> remove;
      Strings pushes;
   };
   const Case cases[] = {
       {"tovan.version.version5", {"a"}, {"c"}, {":<unset>:a"}},
       {"tovan.version.version6", {"a", "b"}, {"c"}, {":<unset>:a,b"}},
       {"tovan.version.version6", {}, {"c"}, {":<unset>:"}},
       {"tovan.version.version7",
        {"a", "b"},
        {"c"},
        {"add:Zembla.Ruvo.Ft:a,b", "remove:Zembla.Ruvo.Ft:c"}},
       {"tovan.version.version11", {}, {"c"}, {"remove:Zembla.Ruvo.Ft:c"}},
       {"tovan.version.version11", {}, {}, {}},
   };
   for (const Case& c : cases) {
      Strings made;
      for (const auto& push : Csi::Inventory::HostThumbprintPushes(c.version, c.add, c.remove)) {
         EXPECT_EQ(push.info->GetPrincipal(), "qoruser");
         const auto& owner = push.info->GetOwnerTag();
         std::string text =
             push.action + ":" + (owner.IsSet() ? owner.GetValue() : std::string("<unset>")) + ":";
         for (const std::string& thumbprint : push.info->GetSslThumbprints()->GetElements()) {
            text += (text.back() == ':' ? "" : ",") + thumbprint;
         }
         made.push_back(text);
      }
      EXPECT_EQ(made, c.pushes) << c.version;
   }
}

TEST_F(ThumbprintsBackupTest, ANewerHostAgentGetsTheAdditionsAndTheRemovalsApart) {
   manager->UpdateHostSslThumbprints({"aa"}, {});
   EXPECT_TRUE(log->Contains("[UpdateHostSslThumbprints] Connection to kovd is not ready yet, it "
                             "will be retried once the connection is established."));
   Start();
   manager->UpdateHostSslThumbprints({}, {});
   EXPECT_TRUE(Pushes().empty());
   manager->UpdateHostSslThumbprints({}, {"cc"});
   manager->UpdateHostSslThumbprints({"aa"}, {"cc"});
   const Strings pushes = Pushes();
   ASSERT_EQ(pushes.size(), 3u) << log->Text();
   EXPECT_NE(pushes[0].find("operation=\"remove\""), std::string::npos) << pushes[0];
   EXPECT_NE(pushes[0].find("[\"cc\"]"), std::string::npos) << pushes[0];
   EXPECT_NE(pushes[1].find("operation=\"add\""), std::string::npos) << pushes[1];
   EXPECT_NE(pushes[1].find("[\"aa\"]"), std::string::npos) << pushes[1];
   EXPECT_NE(pushes[2].find("operation=\"remove\""), std::string::npos) << pushes[2];
   EXPECT_NE(Calls("updateSslThumbprintInfo")[0].find("ownerTag = \"Zembla.Ruvo.Ft\""),
             std::string::npos);
   EXPECT_TRUE(log->Contains("[UpdateHostSslThumbprints] Push thumbprints using add(1)/remove(1) "
                             "semantic"));
}

TEST_F(ThumbprintsBackupTest, BackupsKeepTenMinutesApartAndAQuotaRefusalIsRetriedTenMinutesOn) {
   Start();
   ASSERT_TRUE(manager->ConnectToHostAgent());
   ASSERT_GE(int64_t(clock.Now()), 600 * kSecond) << "a clock this young delays the first backup";
   manager->RequestStateBackup();
   manager->RequestStateBackup();
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 1u) << "two requests, one backup";

   // Two minutes later: delayed once, to the ten-minute mark.
   Advance(120 * kSecond);
   manager->RequestStateBackup();
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 1u);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::BackupStateCB] Delaying state backup for "
                             "450000000 Usec"))
       << log->Text();
   Advance(450 * kSecond - 1);
   EXPECT_EQ(Syncs(), 1u);
   Advance(1);
   EXPECT_EQ(Syncs(), 2u);

   // Over the quota: counted, and tried again ten minutes later without a request.
   ASSERT_EQ(standin->Command("fault syncConfiguration tovan.fault.TooManyWrites"), Strings{"ok"});
   Advance(600 * kSecond);
   manager->RequestStateBackup();
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 3u);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::BackupStateCB] State backup request "
                             "exceeded write quota ("));
   Advance(600 * kSecond - 1);
   EXPECT_EQ(Syncs(), 3u);
   Advance(1);
   EXPECT_EQ(Syncs(), 4u);
}

TEST_F(ThumbprintsBackupTest, AFailedBackupWaitsForTheNextHostAgentConnection) {
   Start();
   ASSERT_TRUE(manager->ConnectToHostAgent());
   ASSERT_EQ(standin->Command("fault syncConfiguration nalva.fault.NotSupported"), Strings{"ok"});
   manager->RequestStateBackup();
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 1u);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::BackupStateCB] State backup request failed "))
       << log->Text();
   Advance(3600 * kSecond);
   EXPECT_EQ(Syncs(), 1u) << "not retried by time";

   manager->ProcessHostAgentCnxChange(1);
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 2u);
   manager->ProcessHostAgentCnxChange(0);
   manager->ProcessHostAgentCnxChange(1);
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 2u) << "the flag went with the attempt";
}

} // namespace
