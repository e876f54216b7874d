// The MetroHA switch and rules follow the configuration changes posted to the lists; the
// placement-set callback adds nothing.
#include "qor/csi/kel/policies/MetroHAManager.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/cluster/MetroHASettings.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::Notification;
using Pelion::Ref;

// Keeps the callback that Init hands over, so that a test can call it directly with a host set of
// its own.
class RecordingSource : public Csi::MetroHA::PlacementSetSource {
public:
   void SetNotificationCallback(PlacementSetCallback given) override { callback = given; }
   PlacementSetCallback callback;
};

// `enabled`: 0 false, 1 true, -1 settings without the field, -2 no settings, -3 no HA part.
Ref<Csi::ConfigInfoEx> Config(int enabled, int rules) {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   if (enabled != -3) {
      Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
      if (enabled != -2) {
         Ref<Tovan::Cluster::MetroHASettings> settings(new Tovan::Cluster::MetroHASettings());
         // With -1 the settings object is there but its field stays unset, which is not the same
         // as false: unset leaves the switch as it was.
         if (enabled >= 0) {
            settings->SetEnabled(enabled == 1);
         }
         ruvo->SetMetroHASettings(settings.Get());
      }
      config->SetRuvoConfig(ruvo.Get());
   }
   // With 0 no rule list is set at all, so the manager is given a missing list and not an empty
   // one.
   if (rules > 0) {
      Ref<Ostra::DataArray<Tovan::Cluster::RuleInfo>> list(
          new Ostra::DataArray<Tovan::Cluster::RuleInfo>());
      for (int i = 0; i < rules; ++i) {
         list->Append(Ref<Tovan::Cluster::RuleInfo>(new Tovan::Cluster::RuleInfo()).Get());
      }
      config->SetRule(list.Get());
   }
   return config;
}

// Nothing is waited for here, so the tests count on the listener having run by the time Notify
// returns.
void Post(int enabled, int rules) {
   Notification<ClusterConfigChange>::Notify(new Notification<ClusterConfigChange>(
       Ref<ClusterConfigChange>(new ClusterConfigChange(Config(enabled, rules).Get(), {}))));
}

class MetroHAManagerTest : public ::testing::Test {
protected:
   void SetUp() override {
      Csi::Notifications::Init();
      // Init creates the manager and registers it, so it has to come before the manager is
      // fetched.
      ASSERT_TRUE(Csi::MetroHA::Init(source));
      manager = Csi::MetroHA::GetMetroHAManager();
   }
   // The listener list outlives the fixture; a manager left on it would also hear the changes
   // posted by later tests.
   void TearDown() override { Notification<ClusterConfigChange>::RemoveListener(manager.Get()); }

   RecordingSource source;
   Ref<Csi::MetroHA::MetroHAManagerImpl> manager;
};

TEST_F(MetroHAManagerTest, FollowsTheSwitchAndKeepsTheRulesOnlyWhileEnabled) {
   KelTest::DefaultLogCapture log;
   struct Step {
      int enabled, rules;
      bool wantEnabled;
      int wantRules; // -1: none kept
   };
   // One manager goes through all steps, so their order matters. After {1, 2} turns the switch on,
   // {-2, 3} has no settings: it stays on and the three rules are taken. The last step turns it
   // off, so its four rules are not taken and the one from the step before remains.
   const Step steps[] = {
       {-3, 2, false, -1}, {-2, 2, false, -1}, {-1, 2, false, -1},
       {0, 2, false, -1},  {1, 2, true, 2},    {-2, 3, true, 3},
       {-1, 0, true, 0},   {1, 1, true, 1},    {0, 4, false, 1},
   };
   for (const Step& step : steps) {
      SCOPED_TRACE(std::to_string(step.enabled) + " with " + std::to_string(step.rules));
      Post(step.enabled, step.rules);
      EXPECT_EQ(manager->IsEnabled(), step.wantEnabled);
      if (step.wantRules < 0) {
         EXPECT_EQ(manager->GetRules(), nullptr);
      } else {
         ASSERT_NE(manager->GetRules(), nullptr);
         EXPECT_EQ(manager->GetRules()->GetLength(), uint32_t(step.wantRules));
      }
   }
   // Logged on a change alone: once to true at the fifth step and once to false at the last. The
   // early steps find the switch already off, and the repeated true adds nothing.
   EXPECT_EQ(log.Count("[MetroHA::ClusterConfigListener] Enabled value changed to true"), 1);
   EXPECT_EQ(log.Count("[MetroHA::ClusterConfigListener] Enabled value changed to false"), 1);
}

TEST_F(MetroHAManagerTest, ThePlacementSetCallbackAddsNothing) {
   ASSERT_TRUE(source.callback);
   std::set<std::string> hosts{"host-1"};
   source.callback("/orfs/volumes/ds1/vm1/vm1.cfg", hosts);
   EXPECT_EQ(hosts, std::set<std::string>{"host-1"});
}

TEST_F(MetroHAManagerTest, ASecondInitReplacesTheListener) {
   RecordingSource other;
   ASSERT_TRUE(Csi::MetroHA::Init(other));
   Ref<Csi::MetroHA::MetroHAManagerImpl> second = Csi::MetroHA::GetMetroHAManager();
   ASSERT_NE(second, manager);
   Post(1, 0);
   EXPECT_TRUE(second->IsEnabled());
   // The first manager no longer hears changes, so it keeps its initial false although the posted
   // configuration turns the switch on.
   EXPECT_FALSE(manager->IsEnabled());
   // TearDown removes the fixture's manager, which is the first one, so the second has to be
   // removed here.
   Notification<ClusterConfigChange>::RemoveListener(second.Get());
}

} // namespace
