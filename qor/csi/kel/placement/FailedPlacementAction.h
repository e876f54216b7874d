// What to do with a VM whose restart attempt failed: retry (when, how), wait for storage, or
// give up.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace Csi::Placement {

class PlacementPolicySettings;
class RecordRepository;

struct FailedPlacementAction {
   bool giveUp = false;
   bool exponentialBackoff = false;
   bool maxCountReached = false;
   bool countAttempt = true;
   bool abort = false;
   bool waitForStorageAccess = false;
   // Seconds.
   int32_t delay = 0;
   int32_t maxDelay = 0;
};

// `faultTypeName` is the dotted name of the fault that ended the attempt. The caller holds the
// manager's request and engine-config locks; the failed attempt is still on the record.
FailedPlacementAction GetActionForFailedPlacementLocked(const PlacementPolicySettings& settings,
                                                        const RecordRepository& repository,
                                                        int32_t type, const std::string& vm,
                                                        const std::set<std::string>& kessaVms,
                                                        const std::set<std::string>& ftVms,
                                                        const std::string& faultTypeName);

} // namespace Csi::Placement
