// Placement rules in the scheduler's terms: VM-VM rules that touch the batch, FT VMs left out,
// and soft VM-host rules that narrow the preferred hosts.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace PlacementTest;
using Csi::Placement::ClusterGroup;
using Csi::Placement::ClusterRule;
using Csi::Placement::LocalDrmWrapperPlacementEngine;

// Drives the engine's steps one at a time instead of sending a request, so the scheduler's own
// objects can be read once the rules are in. vm-new and vm-new2 are the batch; the other VMs are
// already running on host-a.
struct RulesCase {
   LocalEngineFixture f{"local host-b\n"
                        "host host-a\nhost host-b\nhost host-c\n"
                        "vm vm-run1 host=host-a power=on\nvm vm-run2 host=host-a power=on\n"
                        "vm vm-ft host=host-a power=on ft=primary ftState=5\n"
                        "vm vm-new power=off\nvm vm-new2 power=off\n"};
   Ref<Lodar::DrmSpi> spi;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;

   // The order matters. The snapshot fills in the hosts, adding the batch fills in the list of new
   // VMs, and PopulateRules needs both: the first to resolve host groups, the second to tell which
   // rules touch the batch.
   void Run(const std::vector<ClusterRule>& rules, const std::vector<ClusterGroup>& groups = {}) {
      f.clusterConfig.rules = rules;
      f.clusterConfig.groups = groups;
      spi = f.engine->CreateAlgorithmContext();
      uint64_t next = 2000000;
      ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
      LocalDrmWrapperPlacementEngine::VmList toPowerOn;
      LocalDrmWrapperPlacementEngine::VmTypes types;
      LocalDrmWrapperPlacementEngine::AgentVmFlags agents;
      for (const char* key : {"vm-new", "vm-new2"}) {
         Csi::Placement::PlacementVm vm;
         f.inventory.FindVm(key, vm);
         toPowerOn.push_back(vm);
         types[key] = "VmFailover";
      }
      Csi::Placement::NotPlacedList notPlaced;
      LocalDrmWrapperPlacementEngine::DrmVmList added;
      f.engine->AddToBePlacedVmsToSnapshot(*spi, toPowerOn, types, hosts, agents, next, notPlaced,
                                           added);
      f.engine->PopulateRules(*spi->_domain, hosts, added);
   }
   // The key must name a VM of the snapshot, since the lookup's result is dereferenced unchecked.
   // Call it only after Run.
   Lodar::DrmVm& Vm(const char* key) { return *spi->_domain->GetVmByKey(key); }
   uint64_t Id(const char* key) { return Vm(key).GetId(); }
   uint64_t HostId(const char* key) { return hosts.at(key)->GetId(); }
};

ClusterRule VmVm(ClusterRule::Kind kind, std::vector<std::string> vms) {
   ClusterRule rule;
   rule.kind = kind;
   rule.vms = std::move(vms);
   return rule;
}

TEST(LocalEngineRules, VmVmRulesBindOnlyWhenTheyTouchTheBatch) {
   RulesCase c;
   ClusterRule disabled = VmVm(ClusterRule::kAffinity, {"vm-new", "vm-new2"});
   disabled.enabled = false;
   // The first rule joins two running VMs, so it is ignored. The second touches vm-new and is
   // recorded on both sides. The third loses its FT member and still binds vm-new2 to vm-run2. The
   // disabled one would have tied vm-new to vm-new2.
   c.Run({VmVm(ClusterRule::kAntiAffinity, {"vm-run1", "vm-run2"}),
          VmVm(ClusterRule::kAntiAffinity, {"vm-run1", "vm-new"}),
          VmVm(ClusterRule::kAffinity, {"vm-new2", "vm-ft", "vm-run2"}), disabled});
   EXPECT_TRUE(c.Vm("vm-run2")._incompatibleVMs.empty());
   EXPECT_EQ(c.Vm("vm-run1")._incompatibleVMs, Lodar::DrmIdSet{c.Id("vm-new")});
   EXPECT_EQ(c.Vm("vm-new")._incompatibleVMs, Lodar::DrmIdSet{c.Id("vm-run1")});
   EXPECT_EQ(c.Vm("vm-new2")._affineVMs, Lodar::DrmIdSet{c.Id("vm-run2")});
   EXPECT_TRUE(c.Vm("vm-ft")._affineVMs.empty());
   EXPECT_TRUE(c.Vm("vm-new")._affineVMs.empty());
   EXPECT_TRUE(c.f.log.Contains("Dropping vm-vm rule for FT vm vm-ft"));
}

TEST(LocalEngineRules, SoftVmHostRulesNarrowThePreferredHosts) {
   // The flag tells host groups (true) from VM groups (false).
   const std::vector<ClusterGroup> groups = {{"vms", false, {"vm-new", "vm-run1"}},
                                             {"ab", true, {"host-a", "cluster-1"}},
                                             {"a", true, {"host-a"}}};
   ClusterRule soft;
   soft.kind = ClusterRule::kVmHost;
   soft.vmGroupName = "vms";
   // Prefer group ab, avoid group a: {host-a, host-b} less {host-a} leaves host-b.
   soft.affineHostGroupName = std::string("ab");
   soft.antiAffineHostGroupName = std::string("a");
   // A mandatory copy that would prefer host-a. It must have no effect, as only soft rules narrow
   // the preferred hosts.
   ClusterRule mandatory = soft;
   mandatory.mandatory = true;
   mandatory.affineHostGroupName = std::string("a");
   mandatory.antiAffineHostGroupName.Reset();
   RulesCase c;
   c.Run({soft, mandatory}, groups);
   // "cluster-1" names this host, which the inventory calls host-b.
   EXPECT_EQ(c.Vm("vm-new")._preferredHosts, Lodar::DrmIdSet{c.HostId("host-b")});
   // Soft rules leave compatibility alone, so all three hosts stay usable for vm-new. vm-new2 is
   // outside the group and keeps all three as preferred.
   EXPECT_EQ(c.Vm("vm-new")._compatibleHosts.size(), 3u);
   EXPECT_EQ(c.Vm("vm-new2")._preferredHosts.size(), 3u);

   // Without the anti-affine option only the affine group applies.
   RulesCase d;
   d.f.state->settings->advancedSettings.respectVmHostSoftAntiAffinityRules = false;
   d.Run({soft}, groups);
   EXPECT_EQ(d.Vm("vm-new")._preferredHosts,
             (Lodar::DrmIdSet{d.HostId("host-a"), d.HostId("host-b")}));

   // No respect option at all: no rule.
   RulesCase e;
   auto& options = e.f.state->settings->advancedSettings;
   // All four options go off together, so neither the host rule nor the VM-VM rule that bound in
   // the earlier test may leave a trace.
   options.respectVmVmAntiAffinityRules = options.respectVmVmAffinityRules = false;
   options.respectVmHostSoftAffinityRules = options.respectVmHostSoftAntiAffinityRules = false;
   e.Run({soft, VmVm(ClusterRule::kAntiAffinity, {"vm-run1", "vm-new"})}, groups);
   EXPECT_EQ(e.Vm("vm-new")._preferredHosts.size(), 3u);
   EXPECT_TRUE(e.Vm("vm-new")._incompatibleVMs.empty());
}

} // namespace
