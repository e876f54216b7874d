// Small HA helpers: the component-protection settings the agent enforces and the names of
// the HA directories on a datastore.
#pragma once

#include "pelion/core/Ref.h"

#include <string>

namespace Tovan::Cluster {
class VmComponentProtectionSettings;
}

namespace QorRuvo {

// Rewrites the settings to what the agent enforces: storage responses "disabled" (or "warning"
// for a present response other than "disabled" when keepWarnings is set), no reaction when
// the path comes back, and without keepWarnings the 180-second delay with the host timeout
// off. An empty reference first receives a record with every field absent.
void LimitVmcpSettings(bool keepWarnings,
                       Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>& settings);

// datastorePath + "/.Ambrine-HA"; nothing is normalised.
std::string GetHaDirectory(const std::string& datastorePath);
// datastorePath + "/.Ambrine-HA/KEL-" + clusterId.
std::string GetClusterDirectory(const std::string& datastorePath, const std::string& clusterId);

} // namespace QorRuvo
