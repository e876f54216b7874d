// The per-VM HA settings of the newest cluster configuration, by VM configuration path.
#pragma once

#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "pelion/core/Ref.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace Csi::Policies {

using PerVmSettingsMap =
    std::unordered_map<std::string, Pelion::Ref<Tovan::Cluster::RuvoVmSettings>>;
// Replaced whole by every configuration; a reader keeps using the map it took.
using SharedPerVmSettings = std::shared_ptr<const PerVmSettingsMap>;

} // namespace Csi::Policies
