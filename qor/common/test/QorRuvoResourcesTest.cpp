// Sizing of the HA agent's pool against a fake system resource tree, the component-protection
// limits and the HA directory names.
#include "qor/common/QorRuvoResources.h"
#include "qor/common/QorRuvoHelpers.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLoggers.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;
using Node = Tovan::Host::SystemResourceInfo;

// Limits and reservations; absent ones as std::nullopt.
using Amount = std::optional<int64_t>;

Ref<Node> MakeNode(const std::string& key, bool withConfig, Amount limit, Amount reservation) {
   Ref<Node> node(new Node());
   node->SetKey(key);
   if (withConfig) {
      Ref<Tovan::ResourceConfigSpec> config(new Tovan::ResourceConfigSpec());
      Ref<Tovan::ResourceAllocationInfo> memory(new Tovan::ResourceAllocationInfo());
      if (limit) {
         memory->SetLimit(*limit);
      }
      if (reservation) {
         memory->SetReservation(*reservation);
      }
      config->SetMemoryAllocation(memory.Get());
      node->SetConfig(config.Get());
   }
   return node;
}

void AddChild(Node* parent, Node* child) {
   parent->GetChild()->Append(child);
}

// host -> host/sys, host/tovan -> host/tovan/oblvisor -> host/tovan/oblvisor/kovd,
// host/tovan/oblvisor/ukk -> host/tovan/oblvisor/ukk/worker.
struct Tree {
   Ref<Node> root = MakeNode("host", true, 16000, std::nullopt);
   Ref<Node> grandparent = MakeNode("host/tovan", true, 4000, std::nullopt);
   Ref<Node> parent = MakeNode("host/tovan/oblvisor", true, 500, 100);
   Ref<Node> agent = MakeNode("host/tovan/oblvisor/ukk", true, std::nullopt, 50);

   Tree() {
      AddChild(root.Get(), MakeNode("host/sys", true, 10, 10).Get());
      AddChild(root.Get(), grandparent.Get());
      AddChild(grandparent.Get(), parent.Get());
      AddChild(parent.Get(), MakeNode("host/tovan/oblvisor/kovd", true, 1, 1).Get());
      AddChild(parent.Get(), agent.Get());
      AddChild(agent.Get(), MakeNode("host/tovan/oblvisor/ukk/worker", true, 1, 1).Get());
   }
};

// What the updater saw of each node when it was called.
struct Update {
   std::string key;
   Amount limit;
   Amount reservation;
   uint32_t children;

   bool operator==(const Update&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Update& u) {
   return out << u.key << " limit=" << (u.limit ? std::to_string(*u.limit) : "-")
              << " res=" << (u.reservation ? std::to_string(*u.reservation) : "-")
              << " children=" << u.children;
}

Amount Get(const Pelion::Optional<long long>& value) {
   return value.IsSet() ? Amount(value.GetValue()) : std::nullopt;
}

class QorRuvoResourcesTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      QorGetModuleLogger("qorRuvo")->level = Pelion::Service::kLogVerbose;
   }

   // An updater that records its calls and throws at the call numbered `failAt` (from 1).
   QorRuvo::ResourceUpdater Recorder(int failAt = 0, bool pelionFailure = true) {
      return [this, failAt, pelionFailure](Node* node) {
         Tovan::ResourceAllocationInfo* memory = node->GetConfig()->GetMemoryAllocation();
         updates.push_back({node->GetKey(), Get(memory->GetLimit()), Get(memory->GetReservation()),
                            node->GetChild()->GetLength()});
         if (int(updates.size()) == failAt) {
            if (pelionFailure) {
               throw Pelion::InvalidStateException("host agent refused");
            }
            throw std::runtime_error("other");
         }
      };
   }

   // The reason of the SystemError that ConfigureResources throws.
   std::string FailureReason(Node* root, int64_t required, const QorRuvo::ResourceUpdater& update) {
      try {
         QorRuvo::ConfigureResources(root, required, update);
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         return static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason();
      }
      return "(no failure)";
   }

   std::vector<Update> updates;
   KelTest::DefaultLogCapture capture;
};

TEST_F(QorRuvoResourcesTest, AgentPoolWithEnoughLimitIsLeftAlone) {
   for (int64_t limit : {1024, 2048}) {
      Tree tree;
      tree.agent->GetConfig()->GetMemoryAllocation()->SetLimit(limit);
      QorRuvo::ConfigureResources(tree.root.Get(), 1024, Recorder());
      EXPECT_TRUE(updates.empty());
      EXPECT_EQ(tree.agent->GetChild()->GetLength(), 1u);
      EXPECT_NE(capture.Text().find("[QorRuvo::ConfigureResources] ukk RP has correct memory "
                                    "limit (" +
                                    std::to_string(limit) +
                                    "). Parent RP (host/tovan/oblvisor: 500)"),
                std::string::npos);
   }
}

TEST_F(QorRuvoResourcesTest, ShortfallLoosensThePoolsAboveInOrder) {
   Tree tree;
   QorRuvo::ConfigureResources(tree.root.Get(), 300, Recorder());
   const std::vector<Update> want = {
       {"host/tovan", -1, std::nullopt, 0},
       {"host/tovan/oblvisor", 800, 800, 0},
       {"host/tovan/oblvisor/ukk", 300, 50, 0},
   };
   EXPECT_EQ(updates, want);
   EXPECT_EQ(tree.root->GetChild()->GetLength(), 2u); // the root is never touched
   EXPECT_EQ(tree.root->GetConfig()->GetMemoryAllocation()->GetLimit().GetValue(), 16000);
   const std::string log = capture.Text();
   for (const char* text :
        {"Need to set memory limit for host/tovan as unlimited",
         "Need to increase memory res and limit for host/tovan/oblvisor from 500 to 800",
         "Need to increase memory limit for host/tovan/oblvisor/ukk from 0 to 300"}) {
      EXPECT_NE(log.find(text), std::string::npos) << text;
   }
}

// Removing the upper pools' child lists must not free the pools still to be updated when the
// caller holds only the root.
TEST_F(QorRuvoResourcesTest, CallerHoldingOnlyTheRoot) {
   Ref<Node> root;
   {
      Tree tree;
      root = tree.root;
   }
   QorRuvo::ConfigureResources(root.Get(), 300, Recorder());
   ASSERT_EQ(updates.size(), 3u);
   EXPECT_EQ(updates[2], (Update{"host/tovan/oblvisor/ukk", 300, 50, 0}));
}

TEST_F(QorRuvoResourcesTest, UnlimitedPoolsAndARootGrandparentStayAsTheyAre) {
   {
      Tree tree; // unlimited system pool and pool above it
      tree.parent->GetConfig()->GetMemoryAllocation()->SetLimit(-1);
      tree.grandparent->GetConfig()->GetMemoryAllocation()->SetLimit(-1);
      tree.agent->GetConfig()->GetMemoryAllocation()->SetLimit(100);
      QorRuvo::ConfigureResources(tree.root.Get(), 300, Recorder());
      EXPECT_EQ(updates, (std::vector<Update>{{"host/tovan/oblvisor/ukk", 300, 50, 0}}));
   }
   updates.clear();
   {
      Tree tree; // unlimited system pool only: the grandparent rule still applies
      tree.parent->GetConfig()->GetMemoryAllocation()->SetLimit(-1);
      tree.grandparent->GetConfig()->GetMemoryAllocation()->ResetLimit();
      QorRuvo::ConfigureResources(tree.root.Get(), 300, Recorder());
      EXPECT_EQ(updates, (std::vector<Update>{{"host/tovan", -1, std::nullopt, 0},
                                              {"host/tovan/oblvisor/ukk", 300, 50, 0}}));
   }
   updates.clear();
   {
      Tree tree; // the pool above the system pool is the root
      QorRuvo::ConfigureResources(tree.grandparent.Get(), 300, Recorder());
      EXPECT_EQ(updates, (std::vector<Update>{{"host/tovan/oblvisor", 800, 800, 0},
                                              {"host/tovan/oblvisor/ukk", 300, 50, 0}}));
      EXPECT_EQ(tree.grandparent->GetConfig()->GetMemoryAllocation()->GetLimit().GetValue(), 4000);
   }
}

TEST_F(QorRuvoResourcesTest, TreesWithoutTheHierarchyFail) {
   struct Case {
      const char* name;
      std::function<Ref<Node>(Tree&)> root; // the tree to hand in, after changes
      const char* reason;
      const char* logged;
   };
   const Case cases[] = {
       {"no root", [](Tree&) { return Ref<Node>(); }, "System resource is NULL",
        "[QorRuvo::ConfigureResources] System resource is NULL"},
       {"no path to the agent pool",
        [](Tree& t) {
           t.grandparent->SetChild(nullptr);
           return t.root;
        },
        "Cannot find system resource pool host/tovan/oblvisor/ukk",
        "System res pool host/tovan doesn't have child host/tovan/oblvisor/ukk"},
       {"root is the agent pool", [](Tree& t) { return t.agent; },
        "Could not find ukk memory hierarchy in system resource pool. parentRP is NULL "
        "grandparentRP is NULL",
        "Cannot find ukk memory hierarchy in system resource pool"},
       {"root is the system pool", [](Tree& t) { return t.parent; },
        "Could not find ukk memory hierarchy in system resource pool. grandparentRP is NULL",
        "Cannot find ukk memory hierarchy in system resource pool"},
       {"agent pool without config",
        [](Tree& t) {
           t.agent->SetConfig(nullptr);
           return t.root;
        },
        "Resource config spec is null for host/tovan/oblvisor/ukk",
        "Resource config spec is NULL for host/tovan/oblvisor/ukk or parent"},
       {"system pool without config",
        [](Tree& t) {
           t.parent->SetConfig(nullptr);
           return t.root;
        },
        "Resource config spec is null for host/tovan/oblvisor/ukk",
        "Resource config spec is NULL for host/tovan/oblvisor/ukk or parent"},
       {"pool above the system pool without config",
        [](Tree& t) {
           t.grandparent->SetConfig(nullptr);
           return t.root;
        },
        "Resource config spec is null for host/tovan",
        "Resource config spec is NULL for host/tovan or parent"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Tree tree;
      Ref<Node> root = c.root(tree);
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(FailureReason(root.Get(), 300, Recorder()), c.reason);
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
      EXPECT_TRUE(updates.empty());
   }
}

TEST_F(QorRuvoResourcesTest, UpdaterFailureStopsWithItsReasonAndKeepsEarlierUpdates) {
   const struct {
      int failAt;
      const char* reason;
      const char* logged;
   } cases[] = {
       {1, "Cannot set memory limit for host/tovan to unlimited. ",
        "Cannot set memory limitfor host/tovan to unlimited. HA may not configure on the host: "
        "host agent refused"},
       {2, "Cannot increase memory reservation and limit for host/tovan/oblvisor from 500 to 800",
        "Cannot increase memory reservation and limit for host/tovan/oblvisor from 500 to 800. HA "
        "may not configure on the host: host agent refused"},
       {3, "Cannot increase memory limit for host/tovan/oblvisor/ukk from 0 to 300",
        "Cannot increase memory limit for host/tovan/oblvisor/ukk from 0 to 300. HA may not "
        "configure on the host: host agent refused"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.failAt);
      updates.clear();
      Tree tree;
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(FailureReason(tree.root.Get(), 300, Recorder(c.failAt)), c.reason);
      EXPECT_EQ(updates.size(), size_t(c.failAt));
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
      EXPECT_EQ(tree.grandparent->GetConfig()->GetMemoryAllocation()->GetLimit().GetValue(), -1);
   }

   updates.clear();
   Tree tree;
   EXPECT_THROW(QorRuvo::ConfigureResources(tree.root.Get(), 300, Recorder(2, false)),
                std::runtime_error);
   EXPECT_EQ(updates.size(), 2u);
}

TEST(QorRuvoHelpers, LimitVmcpSettings) {
   using Settings = Tovan::Cluster::VmComponentProtectionSettings;
   struct Case {
      bool keepWarnings;
      std::optional<std::string> apd, pdl;
      const char* wantApd;
      const char* wantPdl;
   };
   const Case cases[] = {
       {true, "restartAggressive", "warning", "warning", "warning"},
       {true, "disabled", std::nullopt, "disabled", "disabled"},
       {true, std::nullopt, "restartConservative", "disabled", "warning"},
       {false, "restartAggressive", "warning", "disabled", "disabled"},
       {false, std::nullopt, std::nullopt, "disabled", "disabled"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.keepWarnings << " " << c.apd.value_or("-") << " " << c.pdl.value_or("-"));
      Ref<Settings> settings(new Settings());
      if (c.apd) {
         settings->SetVmStorageProtectionForAPD(*c.apd);
      }
      if (c.pdl) {
         settings->SetVmStorageProtectionForPDL(*c.pdl);
      }
      settings->SetVmTerminateDelayForAPDSec(60);
      settings->SetEnableAPDTimeoutForHosts(true);
      settings->SetVmReactionOnAPDCleared("reset");
      QorRuvo::LimitVmcpSettings(c.keepWarnings, settings);
      EXPECT_EQ(settings->GetVmStorageProtectionForAPD().GetValue(), c.wantApd);
      EXPECT_EQ(settings->GetVmStorageProtectionForPDL().GetValue(), c.wantPdl);
      EXPECT_EQ(settings->GetVmReactionOnAPDCleared().GetValue(), "none");
      EXPECT_EQ(settings->GetVmTerminateDelayForAPDSec().GetValue(), c.keepWarnings ? 60 : 180);
      EXPECT_EQ(settings->GetEnableAPDTimeoutForHosts().GetValue(), c.keepWarnings);
   }

   Ref<Settings> empty;
   QorRuvo::LimitVmcpSettings(true, empty);
   ASSERT_NE(empty.Get(), nullptr);
   EXPECT_EQ(empty->GetVmStorageProtectionForAPD().GetValue(), "disabled");
   EXPECT_FALSE(empty->GetVmTerminateDelayForAPDSec().IsSet());
   EXPECT_FALSE(empty->GetEnableAPDTimeoutForHosts().IsSet());
}

TEST(QorRuvoHelpers, HaDirectoryNames) {
   EXPECT_EQ(QorRuvo::GetHaDirectory("/ds"), "/ds/.Ambrine-HA");
   EXPECT_EQ(QorRuvo::GetClusterDirectory("/ds", "c1"), "/ds/.Ambrine-HA/KEL-c1");
   EXPECT_EQ(QorRuvo::GetClusterDirectory("/ds/", "c1"), "/ds//.Ambrine-HA/KEL-c1");
   EXPECT_EQ(QorRuvo::GetHaDirectory(""), "/.Ambrine-HA");
}

} // namespace
