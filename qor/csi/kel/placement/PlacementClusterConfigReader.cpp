// The cluster configuration as placement reads it.
#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"

#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"

namespace Csi::Placement {
namespace {

VmHaSettings ReadVmHaSettings(const Tovan::Cluster::RuvoVmSettings& settings) {
   VmHaSettings out;
   out.restartPriority = settings.GetRestartPriority();
   out.restartPriorityTimeout = settings.GetRestartPriorityTimeout();
   out.isolationResponse = settings.GetIsolationResponse();
   return out;
}

} // namespace

PlacementClusterConfig ReadPlacementClusterConfig(const Csi::ConfigInfoEx& config) {
   PlacementClusterConfig out;
   if (const Tovan::Cluster::RuvoConfigInfo* ruvo = config.GetRuvoConfig()) {
      out.hasRuvoConfig = true;
      if (ruvo->GetEnabled().IsSet()) {
         out.enabled = ruvo->GetEnabled().GetValue();
      }
      out.hostMonitoring = ruvo->GetHostMonitoring();
      if (ruvo->GetDefaultVmSettings() != nullptr) {
         out.defaultVmSettings = ReadVmHaSettings(*ruvo->GetDefaultVmSettings());
      }
   }
   if (config.GetRuvoVmConfig() != nullptr) {
      for (const auto& element : config.GetRuvoVmConfig()->GetElements()) {
         // Only the agent's own form names the VM.
         const auto* vm = dynamic_cast<const Csi::RuvoVmConfigInfo*>(element.Get());
         if (vm == nullptr) {
            continue;
         }
         Pelion::Optional<VmHaSettings> settings;
         if (vm->GetRuvoSettings() != nullptr) {
            settings = ReadVmHaSettings(*vm->GetRuvoSettings());
         }
         out.vmSettings.emplace_back(vm->GetCfgFilePath(), settings);
      }
   }
   return out;
}

} // namespace Csi::Placement
