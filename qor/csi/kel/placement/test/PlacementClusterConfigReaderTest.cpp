// The cluster configuration object as placement reads it: each field, set or not.
#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"

#include "gen/csi/RuvoVmConfigInfo.h"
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
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/VmGroup.h"
#include "gen/tovan/cluster/VmHostRuleInfo.h"
#include "gen/tovan/cluster/VmReadiness.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Csi::Placement::PlacementClusterConfig;
using Pelion::Ref;

std::string Text(const Pelion::Optional<bool>& value) {
   return value.IsSet() ? (*value ? "true" : "false") : "<unset>";
}

std::string Text(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? *value : "<unset>";
}

std::string Text(const Pelion::Optional<int32_t>& value) {
   return value.IsSet() ? std::to_string(*value) : "<unset>";
}

std::string Text(const Csi::Placement::VmReadiness& readiness) {
   return "(" + Text(readiness.readyCondition) + ", " + Text(readiness.postReadyDelay) + ")";
}

std::string Join(const std::vector<std::string>& items) {
   std::string out;
   for (const std::string& item : items) {
      out += (out.empty() ? "" : ",") + item;
   }
   return "[" + out + "]";
}

std::string Text(const Csi::Placement::ClusterRule& rule) {
   using Csi::Placement::ClusterRule;
   static const char* const kKinds[] = {"affinity", "antiAffinity", "vmHost", "dependency",
                                        "other"};
   std::string out = std::string(kKinds[rule.kind]) + "(enabled=" + Text(rule.enabled);
   switch (rule.kind) {
   case ClusterRule::kAffinity:
   case ClusterRule::kAntiAffinity:
      out += " vms=" + Join(rule.vms);
      break;
   case ClusterRule::kVmHost:
      out += " mandatory=" + Text(rule.mandatory) + " vmGroup=" + rule.vmGroupName +
             " affine=" + Text(rule.affineHostGroupName) +
             " antiAffine=" + Text(rule.antiAffineHostGroupName);
      break;
   case ClusterRule::kDependency:
      out += " " + rule.vmGroup + " on " + rule.dependsOnVmGroup;
      break;
   case ClusterRule::kOther:
      break;
   }
   return out + ")";
}

// One line for the whole configuration placement read; empty parts are left out.
std::string Describe(const PlacementClusterConfig& config) {
   std::string out =
       std::string("ruvo=") + (config.hasRuvoConfig ? "yes" : "no") +
       " enabled=" + Text(config.enabled) + " hostMonitoring=" + Text(config.hostMonitoring) +
       " defaults=" +
       (config.defaultVmSettings.IsSet() ? config.defaultVmSettings->ToString() : "<unset>");
   for (const auto& [vm, settings] : config.vmSettings) {
      out += " " + vm + "=" + (settings.IsSet() ? settings->ToString() : "<unset>");
   }
   if (config.admissionControlEnabled.IsSet() ||
       config.admissionControlPolicy != PlacementClusterConfig::kNoPolicy) {
      static const char* const kPolicies[] = {"none", "failoverHosts", "other"};
      out += std::string(" admission=") + Text(config.admissionControlEnabled) +
             " policy=" + kPolicies[config.admissionControlPolicy];
   }
   if (!config.failoverHosts.empty()) {
      out += " failoverHosts=" + Join(config.failoverHosts);
   }
   if (config.orchestrationDefaults.IsSet()) {
      out += " readiness=" + Text(*config.orchestrationDefaults);
   }
   for (const auto& [vm, readiness] : config.vmOrchestration) {
      out += " " + vm + "=" + (readiness.IsSet() ? Text(*readiness) : "<unset>");
   }
   if (config.hasGroups) {
      out += " groups:";
   }
   for (const Csi::Placement::ClusterGroup& group : config.groups) {
      out += std::string(" ") + (group.isHostGroup ? "hosts " : "vms ") + group.name + "=" +
             Join(group.members);
   }
   for (const Csi::Placement::ClusterRule& rule : config.rules) {
      out += " " + Text(rule);
   }
   return out;
}

Ref<Ostra::MoRef> Vm(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::VirtualMachine>()), id);
}

Ref<Ostra::MoRef> Host(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::HostSystem>()), id);
}

Ref<Tovan::Cluster::VmReadiness> Readiness(const char* condition, int32_t delay) {
   Ref<Tovan::Cluster::VmReadiness> readiness(new Tovan::Cluster::VmReadiness());
   if (condition != nullptr) {
      readiness->SetReadyCondition(condition);
   }
   if (delay >= -1) {
      readiness->SetPostReadyDelay(delay);
   }
   return readiness;
}

void AddOrchestration(Csi::ConfigInfoEx& config, const std::string& path,
                      Tovan::Cluster::VmReadiness* readiness) {
   Ref<Csi::VmOrchestrationInfo> vm(new Csi::VmOrchestrationInfo());
   vm->SetCfgFilePath(path);
   vm->SetVm(Vm(path).Get());
   vm->SetVmReadiness(readiness);
   config.GetVmOrchestration()->Append(vm.Get());
}

Tovan::Cluster::RuvoConfigInfo& Ruvo(Csi::ConfigInfoEx& config) {
   if (config.GetRuvoConfig() == nullptr) {
      config.SetRuvoConfig(new Tovan::Cluster::RuvoConfigInfo());
   }
   return *config.GetRuvoConfig();
}

Ref<Tovan::Cluster::RuvoVmSettings> Settings(const char* priority, int32_t timeout) {
   Ref<Tovan::Cluster::RuvoVmSettings> settings(new Tovan::Cluster::RuvoVmSettings());
   if (priority != nullptr) {
      settings->SetRestartPriority(priority);
   }
   if (timeout >= -1) {
      settings->SetRestartPriorityTimeout(timeout);
   }
   return settings;
}

void AddVm(Csi::ConfigInfoEx& config, const std::string& path,
           Tovan::Cluster::RuvoVmSettings* settings) {
   Ref<Csi::RuvoVmConfigInfo> vm(new Csi::RuvoVmConfigInfo());
   vm->SetCfgFilePath(path);
   vm->SetRuvoSettings(settings);
   config.GetRuvoVmConfig()->Append(vm.Get());
}

TEST(PlacementClusterConfigReader, ReadsEachFieldSetOrNot) {
   Ostra::InitTypes();
   struct Case {
      const char* name;
      std::function<void(Csi::ConfigInfoEx&)> build;
      std::string want;
   };
   const std::string unsetDefaults =
       "(restartPriority = <unset>, restartPriorityTimeout = <unset>, isolationResponse = "
       "<unset>)";
   const Case cases[] = {
       {"no HA part", [](Csi::ConfigInfoEx&) {},
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset>"},
       {"an empty HA part",
        [](Csi::ConfigInfoEx& config) {
           config.SetRuvoConfig(new Tovan::Cluster::RuvoConfigInfo());
        },
        "ruvo=yes enabled=<unset> hostMonitoring=<unset> defaults=<unset>"},
       {"switches and defaults",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
           ruvo->SetEnabled(false);
           ruvo->SetHostMonitoring("disabled");
           Ref<Tovan::Cluster::RuvoVmSettings> defaults = Settings("high", 120);
           defaults->SetIsolationResponse("powerOff");
           ruvo->SetDefaultVmSettings(defaults.Get());
           config.SetRuvoConfig(ruvo.Get());
        },
        "ruvo=yes enabled=false hostMonitoring=disabled defaults=(restartPriority = high, "
        "restartPriorityTimeout = 120, isolationResponse = powerOff)"},
       {"defaults with nothing set",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
           ruvo->SetEnabled(true);
           ruvo->SetDefaultVmSettings(new Tovan::Cluster::RuvoVmSettings());
           config.SetRuvoConfig(ruvo.Get());
        },
        "ruvo=yes enabled=true hostMonitoring=<unset> defaults=" + unsetDefaults},
       {"per-VM entries in order, without settings kept unset, without a key dropped",
        [](Csi::ConfigInfoEx& config) {
           AddVm(config, "/orfs/volumes/ds1/b/b.tpx", Settings("disabled", -1).Get());
           AddVm(config, "/orfs/volumes/ds1/a/a.tpx", nullptr);
           Ref<Tovan::Cluster::RuvoVmConfigInfo> keyless(new Tovan::Cluster::RuvoVmConfigInfo());
           keyless->SetRuvoSettings(Settings("high", 5).Get());
           config.GetRuvoVmConfig()->Append(keyless.Get());
           AddVm(config, "/orfs/volumes/ds2/c/c.tpx", Settings(nullptr, 30).Get());
        },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset> "
        "/orfs/volumes/ds1/b/b.tpx=(restartPriority = disabled, restartPriorityTimeout = -1, "
        "isolationResponse = <unset>) /orfs/volumes/ds1/a/a.tpx=<unset> "
        "/orfs/volumes/ds2/c/c.tpx=(restartPriority = <unset>, restartPriorityTimeout = 30, "
        "isolationResponse = <unset>)"},
       {"admission control off with a failover-host policy",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::FailoverHostAdmissionControlPolicy> policy(
               new Tovan::Cluster::FailoverHostAdmissionControlPolicy());
           policy->GetFailoverHosts()->Append(Host("host-8").Get());
           policy->GetFailoverHosts()->Append(nullptr);
           policy->GetFailoverHosts()->Append(Host("host-2").Get());
           Ruvo(config).SetAdmissionControlEnabled(false);
           Ruvo(config).SetAdmissionControlPolicy(policy.Get());
        },
        "ruvo=yes enabled=<unset> hostMonitoring=<unset> defaults=<unset> admission=false "
        "policy=failoverHosts failoverHosts=[host-8,host-2]"},
       {"a failover-host policy without hosts, and admission control unset",
        [](Csi::ConfigInfoEx& config) {
           Ruvo(config).SetAdmissionControlPolicy(
               new Tovan::Cluster::FailoverHostAdmissionControlPolicy());
        },
        "ruvo=yes enabled=<unset> hostMonitoring=<unset> defaults=<unset> admission=<unset> "
        "policy=failoverHosts"},
       {"a policy of another kind",
        [](Csi::ConfigInfoEx& config) {
           Ruvo(config).SetAdmissionControlEnabled(true);
           Ruvo(config).SetAdmissionControlPolicy(new Tovan::Cluster::AdmissionControlPolicy());
        },
        "ruvo=yes enabled=<unset> hostMonitoring=<unset> defaults=<unset> admission=true "
        "policy=other"},
       {"admission control on without a policy",
        [](Csi::ConfigInfoEx& config) { Ruvo(config).SetAdmissionControlEnabled(true); },
        "ruvo=yes enabled=<unset> hostMonitoring=<unset> defaults=<unset> admission=true "
        "policy=none"},
       {"orchestration: the cluster's readiness and per-VM entries",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::OrchestrationInfo> cluster(new Tovan::Cluster::OrchestrationInfo());
           cluster->SetDefaultVmReadiness(Readiness("guestHbStatusGreen", 30).Get());
           config.SetOrchestration(cluster.Get());
           AddOrchestration(config, "/orfs/volumes/ds1/db/db.tpx",
                            Readiness("poweredOn", -1).Get());
           AddOrchestration(config, "/orfs/volumes/ds1/app/app.tpx", nullptr);
           // The management API's own form names no configuration path.
           Ref<Tovan::Cluster::VmOrchestrationInfo> plain(
               new Tovan::Cluster::VmOrchestrationInfo());
           plain->SetVm(Vm("vm-9").Get());
           plain->SetVmReadiness(Readiness("appHbStatusGreen", 5).Get());
           config.GetVmOrchestration()->Append(plain.Get());
           AddOrchestration(config, "/orfs/volumes/ds1/web/web.tpx", Readiness(nullptr, -2).Get());
        },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset> "
        "readiness=(guestHbStatusGreen, 30) /orfs/volumes/ds1/db/db.tpx=(poweredOn, -1) "
        "/orfs/volumes/ds1/app/app.tpx=<unset> /orfs/volumes/ds1/web/web.tpx=(<unset>, "
        "<unset>)"},
       {"orchestration settings without a default readiness",
        [](Csi::ConfigInfoEx& config) {
           config.SetOrchestration(new Tovan::Cluster::OrchestrationInfo());
        },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset>"},
       {"groups of each kind, one of neither kind dropped",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::VmGroup> vms(new Tovan::Cluster::VmGroup());
           vms->SetName("db");
           vms->GetVm()->Append(Vm("/orfs/volumes/ds1/db1/db1.tpx").Get());
           vms->GetVm()->Append(Vm("/orfs/volumes/ds1/db2/db2.tpx").Get());
           Ref<Tovan::Cluster::HostGroup> hosts(new Tovan::Cluster::HostGroup());
           hosts->SetName("rack1");
           hosts->GetHost()->Append(Host("host-1").Get());
           Ref<Tovan::Cluster::GroupInfo> neither(new Tovan::Cluster::GroupInfo());
           neither->SetName("neither");
           Ref<Tovan::Cluster::VmGroup> empty(new Tovan::Cluster::VmGroup());
           empty->SetName("empty");
           config.GetGroup()->Append(vms.Get());
           config.GetGroup()->Append(neither.Get());
           config.GetGroup()->Append(hosts.Get());
           config.GetGroup()->Append(empty.Get());
        },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset> groups: vms "
        "db=[/orfs/volumes/ds1/db1/db1.tpx,/orfs/volumes/ds1/db2/db2.tpx] hosts "
        "rack1=[host-1] vms empty=[]"},
       {"an empty group array is no groups", [](Csi::ConfigInfoEx& config) { config.GetGroup(); },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset>"},
       {"rules of every kind in order, and one of another kind",
        [](Csi::ConfigInfoEx& config) {
           Ref<Tovan::Cluster::AffinityRuleSpec> affinity(new Tovan::Cluster::AffinityRuleSpec());
           affinity->GetVm()->Append(Vm("a").Get());
           affinity->GetVm()->Append(Vm("b").Get());
           Ref<Tovan::Cluster::AntiAffinityRuleSpec> anti(
               new Tovan::Cluster::AntiAffinityRuleSpec());
           anti->SetEnabled(false);
           anti->GetVm()->Append(Vm("c").Get());
           Ref<Tovan::Cluster::VmHostRuleInfo> mandatory(new Tovan::Cluster::VmHostRuleInfo());
           mandatory->SetEnabled(true);
           mandatory->SetMandatory(true);
           mandatory->SetVmGroupName("db");
           mandatory->SetAffineHostGroupName("rack1");
           Ref<Tovan::Cluster::VmHostRuleInfo> soft(new Tovan::Cluster::VmHostRuleInfo());
           soft->SetAntiAffineHostGroupName("rack2");
           Ref<Tovan::Cluster::DependencyRuleInfo> dependency(
               new Tovan::Cluster::DependencyRuleInfo());
           dependency->SetEnabled(true);
           dependency->SetVmGroup("app");
           dependency->SetDependsOnVmGroup("db");
           Ref<Tovan::Cluster::RuleInfo> other(new Tovan::Cluster::RuleInfo());
           other->SetEnabled(true);
           for (Tovan::Cluster::RuleInfo* rule :
                {static_cast<Tovan::Cluster::RuleInfo*>(affinity.Get()),
                 static_cast<Tovan::Cluster::RuleInfo*>(anti.Get()),
                 static_cast<Tovan::Cluster::RuleInfo*>(mandatory.Get()),
                 static_cast<Tovan::Cluster::RuleInfo*>(soft.Get()),
                 static_cast<Tovan::Cluster::RuleInfo*>(dependency.Get()), other.Get()}) {
              config.GetRule()->Append(rule);
           }
        },
        "ruvo=no enabled=<unset> hostMonitoring=<unset> defaults=<unset> "
        "affinity(enabled=<unset> vms=[a,b]) antiAffinity(enabled=false vms=[c]) "
        "vmHost(enabled=true mandatory=true vmGroup=db affine=rack1 antiAffine=<unset>) "
        "vmHost(enabled=<unset> mandatory=<unset> vmGroup= affine=<unset> antiAffine=rack2) "
        "dependency(enabled=true app on db) other(enabled=true)"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      c.build(*config);
      EXPECT_EQ(Describe(Csi::Placement::ReadPlacementClusterConfig(*config)), c.want);
   }
}

} // namespace
