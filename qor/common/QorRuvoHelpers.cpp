// Component-protection limits and HA directory names.
#include "qor/common/QorRuvoHelpers.h"

#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "pelion/core/Optional.h"

namespace QorRuvo {

namespace {

// IsSet is tested before GetValue is reached, so an absent response gives "disabled". With
// keepWarnings, any other present text becomes "warning"; the comparison is case-sensitive.
std::string LimitedResponse(bool keepWarnings, const Pelion::Optional<std::string>& response) {
   return keepWarnings && response.IsSet() && response.GetValue() != "disabled" ? "warning"
                                                                                : "disabled";
}

} // namespace

void LimitVmcpSettings(bool keepWarnings,
                       Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>& settings) {
   // The reference is the caller's own, so the new record is handed back through it. An existing
   // record is changed in place, visible to everyone who holds it.
   if (settings.Get() == nullptr) {
      settings = new Tovan::Cluster::VmComponentProtectionSettings();
   }
   Tovan::Cluster::VmComponentProtectionSettings& s = *settings.Get();
   s.SetVmStorageProtectionForAPD(LimitedResponse(keepWarnings, s.GetVmStorageProtectionForAPD()));
   s.SetVmStorageProtectionForPDL(LimitedResponse(keepWarnings, s.GetVmStorageProtectionForPDL()));
   s.SetVmReactionOnAPDCleared("none");
   // With keepWarnings both fields keep what they had, or stay absent in a record created above.
   if (!keepWarnings) {
      s.SetVmTerminateDelayForAPDSec(180);
      s.SetEnableAPDTimeoutForHosts(false);
   }
}

std::string GetHaDirectory(const std::string& datastorePath) {
   return datastorePath + "/" + ".Ambrine-HA";
}

// "/vols/ds1" and "c42" give "/vols/ds1/.Ambrine-HA/KEL-c42"; a path that already ends in a slash
// gets a second one.
std::string GetClusterDirectory(const std::string& datastorePath, const std::string& clusterId) {
   return GetHaDirectory(datastorePath) + "/" + "KEL-" + clusterId;
}

} // namespace QorRuvo
