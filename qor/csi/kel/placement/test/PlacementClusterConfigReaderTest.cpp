// The cluster configuration object as placement reads it: each field, set or not.
#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"

#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Csi::Placement::PlacementClusterConfig;
using Pelion::Ref;

std::string Text(const Pelion::Optional<bool>& value) {
   return value.IsSet() ? (*value ? "true" : "false") : "<unset>";
}

std::string Text(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? *value : "<unset>";
}

// One line per field the reader fills; the fields it cannot fill must stay empty.
std::string Describe(const PlacementClusterConfig& config) {
   std::string out =
       std::string("ruvo=") + (config.hasRuvoConfig ? "yes" : "no") +
       " enabled=" + Text(config.enabled) + " hostMonitoring=" + Text(config.hostMonitoring) +
       " defaults=" +
       (config.defaultVmSettings.IsSet() ? config.defaultVmSettings->ToString() : "<unset>");
   for (const auto& [vm, settings] : config.vmSettings) {
      out += " " + vm + "=" + (settings.IsSet() ? settings->ToString() : "<unset>");
   }
   EXPECT_FALSE(config.admissionControlEnabled.IsSet());
   EXPECT_EQ(config.admissionControlPolicy, PlacementClusterConfig::kNoPolicy);
   EXPECT_FALSE(config.orchestrationDefaults.IsSet());
   EXPECT_FALSE(config.hasGroups);
   EXPECT_TRUE(config.rules.empty());
   return out;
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
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      c.build(*config);
      EXPECT_EQ(Describe(Csi::Placement::ReadPlacementClusterConfig(*config)), c.want);
   }
}

} // namespace
