// Thumbprints pushed in the form of the host agent's API version, and the state backup's
// spacing and write quota, against the stand-in host agent through the real adapter.
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/HostThumbprintPushes.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "pelion/core/Clock.h"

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
      clock.Advance(int64_t(InventoryTest::ClockOldEnoughForABackupUs() - clock.Now()));
      CreateHalObjects();
      manager = InventoryTest::MakeManager(agent);
   }
   void TearDown() override {
      HalTest::UnregisterHalObjects();
      HalTestBase::TearDown();
      useClock.reset();
   }
   void Start() {
      StartStandin();
      ASSERT_TRUE(StartInventory()) << log->Text();
   }
   // Logged in without the update loop.
   void Login() {
      StartStandin();
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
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
   // As the cluster manager hands them over.
   Csi::Inventory::RegisterInventoryClusterView();
   Csi::Cluster::GetClusterInventory()->UpdateHostSslThumbprints({"aa"}, {"cc"});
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

// Over the quota at the real host agent: a warning and a new attempt ten minutes on.
TEST_F(ThumbprintsBackupTest, TheHostAgentsQuotaRefusalIsCountedAndRearmed) {
   Login();
   agent.syncConfiguration = [] { HalHost::GetInstance()->SyncConfiguration(); };
   manager = InventoryTest::MakeManager(agent);
   ASSERT_TRUE(manager->ConnectToHostAgent());
   ASSERT_EQ(standin->Command("fault syncConfiguration tovan.fault.TooManyWrites"), Strings{"ok"});
   const int armed = scheduler->Pending();
   manager->ScheduleStateBackup();
   Advance(30 * kSecond);
   EXPECT_EQ(Syncs(), 1u);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::BackupStateCB] State backup request "
                             "exceeded write quota (tovan.fault.TooManyWrites),state will be saved "
                             "within one hour"))
       << log->Text();
   EXPECT_EQ(scheduler->Pending(), armed + 1) << "the next attempt";
}

} // namespace
