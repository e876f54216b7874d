// Each kind of rule as the management server sends it: the configuration object read by the
// reader, applied to the settings and the engine, and a dead host's VMs placed on a small model.
#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/cluster/AffinityRuleSpec.h"
#include "gen/tovan/cluster/AntiAffinityRuleSpec.h"
#include "gen/tovan/cluster/DependencyRuleInfo.h"
#include "gen/tovan/cluster/FailoverHostAdmissionControlPolicy.h"
#include "gen/tovan/cluster/HostGroup.h"
#include "gen/tovan/cluster/OrchestrationInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/VmGroup.h"
#include "gen/tovan/cluster/VmHostRuleInfo.h"
#include "gen/tovan/cluster/VmReadiness.h"
#include "ostra/TypedMoRefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using namespace PlacementTest;
using Ostra::MakeRefs;

// host-1 is dead; its three VMs fit on any live host, all three on one.
const char* const kModel = "host host-1 state=2\nhost host-2\nhost host-3\nhost host-4\n"
                           "vm vm-1 host=host-1 power=off mem=512\n"
                           "vm vm-2 host=host-1 power=off mem=512\n"
                           "vm vm-3 host=host-1 power=off mem=512\n";

// Rules refer to a group by its name, so `name` has to match the string that the rule is given.
// VMs and hosts share the one group list of the configuration.
void AddVmGroup(Csi::ConfigInfoEx& config, const std::string& name,
                const std::vector<std::string>& vms) {
   Ref<Tovan::Cluster::VmGroup> group(new Tovan::Cluster::VmGroup());
   group->SetName(name);
   group->SetVm(MakeRefs<Tovan::VirtualMachine>(vms).Get());
   config.GetGroup()->Append(group.Get());
}

void AddHostGroup(Csi::ConfigInfoEx& config, const std::string& name,
                  const std::vector<std::string>& hosts) {
   Ref<Tovan::Cluster::HostGroup> group(new Tovan::Cluster::HostGroup());
   group->SetName(name);
   group->SetHost(MakeRefs<Tovan::HostSystem>(hosts).Get());
   config.GetGroup()->Append(group.Get());
}

// A soft rule over the three VMs.
void AddVmHostRule(Csi::ConfigInfoEx& config, bool affine, const std::vector<std::string>& hosts) {
   // The group names are fixed, so a second call on the same configuration would add two more
   // groups under the same names.
   AddVmGroup(config, "vms", {"vm-1", "vm-2", "vm-3"});
   AddHostGroup(config, "hosts", hosts);
   Ref<Tovan::Cluster::VmHostRuleInfo> rule(new Tovan::Cluster::VmHostRuleInfo());
   rule->SetMandatory(false);
   rule->SetVmGroupName("vms");
   // The direction of the rule lies in which of the two names is set; the other stays unset, and
   // both point at the same host group.
   if (affine) {
      rule->SetAffineHostGroupName("hosts");
   } else {
      rule->SetAntiAffineHostGroupName("hosts");
   }
   config.GetRule()->Append(rule.Get());
}

// The cluster's RuvoConfigInfo has to be set already, as the policy is stored inside it; the loop
// at the end of the test does so before it calls `build`.
void SetFailoverHost(Csi::ConfigInfoEx& config, const std::string& host) {
   Ref<Tovan::Cluster::FailoverHostAdmissionControlPolicy> policy(
       new Tovan::Cluster::FailoverHostAdmissionControlPolicy());
   policy->SetFailoverHosts(MakeRefs<Tovan::HostSystem>({host}).Get());
   config.GetRuvoConfig()->SetAdmissionControlPolicy(policy.Get());
}

using Placed = std::map<std::string, std::string>;

// Reduces a placement to its distinct hosts, so a size of 1 means that all placed VMs share a
// host. A VM that was not placed leaves no trace here, which is why the checks also compare
// placed.size().
std::set<std::string> HostsOf(const Placed& placed) {
   std::set<std::string> hosts;
   for (const auto& [vm, host] : placed) {
      hosts.insert(host);
   }
   return hosts;
}

TEST(LocalEngineConfiguredRules, EachRuleKindPlacesTheDeadHostsVms) {
   // `build` adds one kind of rule to an otherwise empty configuration; `check` gets the
   // VM-to-host placement and the VMs reported as not placed, each with its reason text.
   struct Case {
      const char* name;
      std::function<void(Csi::ConfigInfoEx&)> build;
      std::function<void(const Placed&, const std::map<std::string, std::string>&)> check;
   };
   const Case kCases[] = {
       {"affinity keeps the three together",
        [](Csi::ConfigInfoEx& config) {
           // Any live host can take all three, so the check asks only that they share one and does
           // not name it.
           Ref<Tovan::Cluster::AffinityRuleSpec> rule(new Tovan::Cluster::AffinityRuleSpec());
           rule->SetVm(MakeRefs<Tovan::VirtualMachine>({"vm-1", "vm-2", "vm-3"}).Get());
           config.GetRule()->Append(rule.Get());
        },
        [](const Placed& placed, const auto&) {
           EXPECT_EQ(placed.size(), 3u);
           EXPECT_EQ(HostsOf(placed).size(), 1u);
        }},
       {"anti-affinity keeps two apart that the failover host would take together",
        [](Csi::ConfigInfoEx& config) {
           // Without a failover host the VMs might be spread by chance and the rule would prove
           // nothing. With host-2 preferred, all three would land there, as the failover case
           // below shows, so only the rule can move vm-1 or vm-2 away.
           SetFailoverHost(config, "host-2");
           Ref<Tovan::Cluster::AntiAffinityRuleSpec> rule(
               new Tovan::Cluster::AntiAffinityRuleSpec());
           rule->SetVm(MakeRefs<Tovan::VirtualMachine>({"vm-1", "vm-2"}).Get());
           config.GetRule()->Append(rule.Get());
        },
        [](const Placed& placed, const auto&) {
           // An ASSERT inside the lambda leaves the lambda alone, but that is enough to keep the
           // at() calls below from throwing on a missing VM.
           ASSERT_EQ(placed.size(), 3u);
           EXPECT_NE(placed.at("vm-1"), placed.at("vm-2"));
           // vm-3 is in no rule, so it has to stay on the failover host; which of the other two
           // gives way is left open.
           EXPECT_EQ(placed.at("vm-3"), "host-2");
        }},
       {"a soft VM-host rule keeps them on the host group",
        [](Csi::ConfigInfoEx& config) { AddVmHostRule(config, true, {"host-3"}); },
        [](const Placed& placed, const auto&) {
           EXPECT_EQ(placed.size(), 3u);
           EXPECT_EQ(HostsOf(placed), std::set<std::string>{"host-3"});
        }},
       {"a soft anti-affine VM-host rule keeps them off the host group",
        [](Csi::ConfigInfoEx& config) {
           // With host-1 dead and host-2 and host-3 in the avoided group, host-4 is the one host
           // left. The rule is soft, but it is expected to hold because host-4 has room for all
           // three.
           AddVmHostRule(config, false, {"host-2", "host-3"});
        },
        [](const Placed& placed, const auto&) {
           EXPECT_EQ(placed.size(), 3u);
           EXPECT_EQ(HostsOf(placed), std::set<std::string>{"host-4"});
        }},
       {"the failover host takes them first",
        [](Csi::ConfigInfoEx& config) { SetFailoverHost(config, "host-2"); },
        [](const Placed& placed, const auto&) {
           EXPECT_EQ(placed.size(), 3u);
           EXPECT_EQ(HostsOf(placed), std::set<std::string>{"host-2"});
        }},
       {"a dependency holds the dependent VMs until the others are ready",
        [](Csi::ConfigInfoEx& config) {
           // vm-1 is the group depended on; vm-2 and vm-3 wait for it. All three are requested in
           // one pass, and vm-1 is merely placed in it, not yet powered on, so the ready condition
           // set below is not met.
           AddVmGroup(config, "db", {"vm-1"});
           AddVmGroup(config, "app", {"vm-2", "vm-3"});
           Ref<Tovan::Cluster::DependencyRuleInfo> rule(new Tovan::Cluster::DependencyRuleInfo());
           rule->SetEnabled(true);
           rule->SetVmGroup("app");
           rule->SetDependsOnVmGroup("db");
           config.GetRule()->Append(rule.Get());
           Ref<Tovan::Cluster::VmReadiness> readiness(new Tovan::Cluster::VmReadiness());
           readiness->SetReadyCondition("poweredOn");
           // With no delay after readiness, the wait checked here comes from the condition alone.
           readiness->SetPostReadyDelay(0);
           Ref<Tovan::Cluster::OrchestrationInfo> orchestration(
               new Tovan::Cluster::OrchestrationInfo());
           orchestration->SetDefaultVmReadiness(readiness.Get());
           config.SetOrchestration(orchestration.Get());
        },
        [](const Placed& placed, const std::map<std::string, std::string>& notPlaced) {
           EXPECT_EQ(placed.size(), 1u);
           EXPECT_EQ(placed.count("vm-1"), 1u);
           // The whole map is compared, so this also fails if vm-1 is reported as not placed in
           // addition to being placed.
           EXPECT_EQ(notPlaced, (std::map<std::string, std::string>{
                                    {"vm-2", "WaitingForDependencies InvalidState"},
                                    {"vm-3", "WaitingForDependencies InvalidState"}}));
        }},
   };
   // Each case builds its own fixture and configuration, so no rule or placement carries over to
   // the next; the trace names the failing case.
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      LocalEngineFixture f(kModel);
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      config->SetRuvoConfig(new Tovan::Cluster::RuvoConfigInfo());
      c.build(*config);
      // The order matters: the configuration object is read into placement's own form, the
      // settings take that form and fill in `wait`, and the source is told of `wait` before the
      // request runs. Without the last step the dependency case would not apply its ready
      // condition.
      f.clusterConfig = Csi::Placement::ReadPlacementClusterConfig(*config);
      bool wait = false;
      f.state->settings->ApplyClusterConfig(f.clusterConfig, f.state->settings->advancedSettings,
                                            wait);
      f.source->SetWaitForReadyCondition(wait);
      const Placed placed =
          f.PlaceOne({{"vm-1", "VmFailover"}, {"vm-2", "VmFailover"}, {"vm-3", "VmFailover"}});
      // Exactly one update is expected, and the next line reads the first. Being an ASSERT in the
      // test body, a failure here ends the test and skips the remaining cases.
      ASSERT_EQ(f.updates.size(), 1u);
      c.check(placed, NotPlaced(*f.updates[0]));
   }
}

} // namespace
