// The policy manager's local policies: made in their slots with their managers, started, and
// enabled and disabled with the cluster state after the global policy; and the dump section.
#include "qor/csi/kel/policies/PolicyManager.h"

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualClock.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Csi::Policies::LocalPolicyContext;
using Csi::Policies::LocalPolicyMaker;
using Csi::Policies::LocalPolicySlot;
using Csi::Policies::Policy;
using Csi::Policies::PolicyManager;
using Csi::Policies::VmOperations::VmOperationsManager;
using Pelion::Ref;

// What the fake policies saw, in order, across the test.
std::vector<std::string>& Journal() {
   static std::vector<std::string> journal;
   return journal;
}

bool queuedAtStartRan = false;
bool queuedAfterStartRan = false;

PolicyManager*& Manager() {
   static PolicyManager* manager = nullptr;
   return manager;
}

class JournalPolicy : public Policy, public Pelion::ObjectImpl {
public:
   JournalPolicy(std::string name, Csi::WorkQueue* queue, VmOperationsManager* vmOpManager)
       : name(std::move(name)), queue(queue), vmOpManager(vmOpManager) {
      Journal().push_back(this->name + " made");
   }

   void Start() { Journal().push_back(name + " start"); }

   const std::string name;
   Csi::WorkQueue* const queue;
   VmOperationsManager* const vmOpManager;

protected:
   bool OnEnable() override { return Record("enable"); }
   bool OnDisable() override { return Record("disable"); }

private:
   bool Record(const char* what) {
      const bool global = Manager() != nullptr && Manager()->GetGlobalPolicy().IsEnabled();
      Journal().push_back(name + " " + what + (global ? " (global on)" : ""));
      return true;
   }
};

// Made with the queue and the cache alone.
class IsolationLike : public JournalPolicy {
public:
   IsolationLike(Csi::WorkQueue* queue, Csi::Policies::ClusterConfigCache*)
       : JournalPolicy("isolation", queue, nullptr) {}
};

class MonitoringLike : public JournalPolicy {
public:
   MonitoringLike(Csi::WorkQueue* queue, VmOperationsManager* vmOpManager,
                  Csi::Policies::ClusterConfigCache*)
       : JournalPolicy("monitoring", queue, vmOpManager) {}

   // Work queued before the queue starts is dropped.
   void Start() {
      JournalPolicy::Start();
      queue->Enqueue(Pelion::Functor<void>([] { queuedAtStartRan = true; }));
   }
};

// Publishes its instance through Create, as the storage-failure policy does.
class VmcpLike : public JournalPolicy {
public:
   static VmcpLike* Create(Csi::WorkQueue* queue, VmOperationsManager* vmOpManager,
                           Csi::Policies::ClusterConfigCache*) {
      VmcpLike* made = new VmcpLike(queue, vmOpManager);
      Journal().push_back("vmcp published");
      return made;
   }

private:
   VmcpLike(Csi::WorkQueue* queue, VmOperationsManager* vmOpManager)
       : JournalPolicy("vmcp", queue, vmOpManager) {}
};

std::vector<LocalPolicyMaker> AllThree() {
   using namespace Csi::Policies;
   // Listed out of slot order: the slots decide the order.
   return {
       {LocalPolicySlot::kVmcp, CreateLocalPolicy<VmcpLike>, StartLocalPolicy<VmcpLike>},
       {LocalPolicySlot::kIsolation, NewLocalPolicy<IsolationLike>},
       {LocalPolicySlot::kVmMonitoring, NewLocalPolicy<MonitoringLike>,
        StartLocalPolicy<MonitoringLike>},
   };
}

class PolicyManagerSlotsTest : public ::testing::Test {
protected:
   void SetUp() override {
      Csi::Notifications::Init();
      Csi::Inventory::SetInventoryManagerForTests(inventory.Get());
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      Journal().clear();
   }
   void TearDown() override {
      if (started) {
         policies->Stop();
      }
      Manager() = nullptr;
      Csi::Cluster::ClusterManagerHolder() = nullptr;
      Csi::Inventory::SetInventoryManagerForTests(nullptr);
   }

   void Start(std::vector<LocalPolicyMaker> makers) {
      policies = new PolicyManager(std::move(makers));
      Manager() = policies.Get();
      policies->Start();
      started = true;
   }
   bool State(uint32_t state) {
      using Notice = Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>;
      return policies->Handle(Ref<Notice>(new Notice(Ref<Csi::Notifications::ClusterStateChange>(
          new Csi::Notifications::ClusterStateChange(state)))));
   }
   JournalPolicy& Local(LocalPolicySlot slot) {
      return dynamic_cast<JournalPolicy&>(*policies->GetLocalPolicy(slot));
   }
   std::string DumpText() {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      using Dump = Csi::Notifications::DumpStateChange;
      using Notice = Csi::Notifications::Notification<Dump>;
      EXPECT_TRUE(policies->Handle(
          Ref<Notice>(new Notice(Ref<Dump>(new Dump(writer.Get(), Dump::kReasonUser))))));
      return writer->GetString();
   }

   QorTest::StringConfig settings{""};
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<Pelion::System::Testing::ManualScheduler> scheduler{
       new Pelion::System::Testing::ManualScheduler(clock)};
   Csi::ScopedWorkItemTarget target{*scheduler};
   Ref<InventoryTest::NullInventoryManager> inventory{new InventoryTest::NullInventoryManager()};
   Ref<CsiTest::NullClusterManager> cluster{new CsiTest::NullClusterManager()};
   Ref<PolicyManager> policies;
   bool started = false;
};

TEST_F(PolicyManagerSlotsTest, LocalPoliciesAreMadeInSlotOrderWithTheirManagersThenStarted) {
   Start(AllThree());
   EXPECT_EQ(Journal(),
             (std::vector<std::string>{"isolation made", "monitoring made", "vmcp made",
                                       "vmcp published", "monitoring start", "vmcp start"}));
   EXPECT_EQ(Local(LocalPolicySlot::kIsolation).vmOpManager, nullptr);
   EXPECT_EQ(Local(LocalPolicySlot::kVmMonitoring).vmOpManager, &policies->GetLocalVmOpManager());
   EXPECT_EQ(Local(LocalPolicySlot::kVmcp).vmOpManager, &policies->GetVmcpVmOpManager());
   for (LocalPolicySlot slot :
        {LocalPolicySlot::kIsolation, LocalPolicySlot::kVmMonitoring, LocalPolicySlot::kVmcp}) {
      EXPECT_EQ(Local(slot).queue, &policies->GetWorkQueue());
      EXPECT_FALSE(Local(slot).IsEnabled());
   }

   // What a start hook queued never runs; what comes after the start does.
   scheduler->Advance(0);
   policies->GetWorkQueue().Enqueue(Pelion::Functor<void>([] { queuedAfterStartRan = true; }));
   scheduler->Advance(0);
   EXPECT_TRUE(queuedAfterStartRan);
   EXPECT_FALSE(queuedAtStartRan);
}

TEST_F(PolicyManagerSlotsTest, TwoPoliciesForOneSlotFailTheStart) {
   std::vector<LocalPolicyMaker> makers = AllThree();
   makers.push_back({LocalPolicySlot::kIsolation, Csi::Policies::NewLocalPolicy<IsolationLike>});
   policies = new PolicyManager(std::move(makers));
   EXPECT_THROW(policies->Start(), Pelion::Exception);
}

// Each step: the state, what it answers, and what the local policies saw.
TEST_F(PolicyManagerSlotsTest, LocalPoliciesFollowTheClusterStateAfterTheGlobalPolicy) {
   Start(AllThree());
   struct Step {
      uint32_t state;
      bool result;
      std::vector<std::string> seen;
      bool globalEnabled;
   };
   const Step steps[] = {
       {1, true, {"isolation enable", "monitoring enable", "vmcp enable"}, false},
       {2, true, {}, false},
       {3, true, {}, true},
       {3, true, {}, true},
       {5, false, {}, true},
       {2, true, {}, false},
       {4, true, {}, false},
       {3, true, {}, true},
       {0, true, {"isolation disable", "monitoring disable", "vmcp disable"}, false},
       {0, true, {}, false},
       {3,
        true,
        {"isolation enable (global on)", "monitoring enable (global on)",
         "vmcp enable (global on)"},
        true},
   };
   KelTest::DefaultLogCapture log;
   Journal().clear();
   for (const Step& step : steps) {
      SCOPED_TRACE("state " + std::to_string(step.state));
      EXPECT_EQ(State(step.state), step.result);
      EXPECT_EQ(Journal(), step.seen);
      EXPECT_EQ(policies->GetGlobalPolicy().IsEnabled(), step.globalEnabled);
      Journal().clear();
   }
   EXPECT_EQ(log.Count("[GlobalPolicy::OnEnable] Enabling global failure processing policy."), 3);
   EXPECT_EQ(log.Count("[PolicyManager::Handle(ClusterStateNotification)] Received unknown "
                       "cluster state value: (5)"),
             1);
}

// The lines at the section's own indents (0, 4 and 8), in order.
std::vector<std::string> OwnLines(const std::string& text) {
   std::vector<std::string> own;
   std::istringstream lines(text);
   std::string line;
   while (std::getline(lines, line)) {
      const size_t indent = line.find_first_not_of(' ');
      if (indent != std::string::npos && indent <= 8 && line.find(" = ") != std::string::npos) {
         own.push_back(line);
      }
   }
   return own;
}

std::string Hex(const void* object) {
   char text[32];
   std::snprintf(text, sizeof text, "%p", object);
   return text;
}

TEST_F(PolicyManagerSlotsTest, TheDumpListsTheFourPoliciesTheQueueAndTwoManagers) {
   Start(AllThree());
   const std::string text = DumpText();
   const auto at8 = [](const std::string& name) { return "        " + name + " = "; };
   const std::vector<std::string> own = OwnLines(text);
   const std::vector<std::string> names = {"MODULE = Policy Management",
                                           "    PolicyManager = (object)",
                                           at8("_localIsolationPolicy"),
                                           at8("_localVmMonitoringPolicy"),
                                           at8("_localVmcpPolicy"),
                                           at8("_globalPolicy"),
                                           at8("_workQueue"),
                                           at8("_globalVmOpManager"),
                                           at8("_localVmOpManager"),
                                           "END MODULE = Policy Management"};
   ASSERT_EQ(own.size(), names.size()) << text;
   for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(own[i].rfind(names[i], 0), 0u) << own[i];
   }
   EXPECT_NE(
       text.find("_localVmcpPolicy = " + Hex(policies->GetLocalPolicy(LocalPolicySlot::kVmcp)) +
                 "\n            Policy = (object)\n                _state = DISABLED\n"),
       std::string::npos)
       << text;
   EXPECT_EQ(text.find("_vmcpVmOpManager"), std::string::npos);
   EXPECT_EQ(text.find("_clusterConfigCache"), std::string::npos);
}

TEST_F(PolicyManagerSlotsTest, AnEmptySlotIsDumpedAsNullAndLeftOutOfTheStates) {
   Start({{LocalPolicySlot::kVmMonitoring, Csi::Policies::NewLocalPolicy<MonitoringLike>}});
   EXPECT_EQ(policies->GetLocalPolicy(LocalPolicySlot::kIsolation), nullptr);
   EXPECT_TRUE(State(2));
   EXPECT_TRUE(State(0));
   EXPECT_EQ(Journal(), (std::vector<std::string>{"monitoring made", "monitoring enable",
                                                  "monitoring disable"}));
   const std::string text = DumpText();
   EXPECT_NE(text.find("        _localIsolationPolicy = NULL\n        _localVmMonitoringPolicy = "),
             std::string::npos)
       << text;
   EXPECT_NE(text.find("        _localVmcpPolicy = NULL\n        _globalPolicy = "),
             std::string::npos);
}

} // namespace
