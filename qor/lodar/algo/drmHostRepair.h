// Repairing hosts left in violation after VMs were put on them: VMs kept apart sharing the
// host, or reservations beyond its capacity, by moving VMs away.
#pragma once

#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmRebalVm;

// The VM's new host with the move applied, or all ones.
uint64_t MoveVmAway(DrmRebalanceAlgorithm& algorithm, int32_t reason, int32_t stars, DrmRebalVm& vm,
                    const DrmIdSet& candidates, int32_t depth);
// True when no VM of the host is left beside one it must be kept apart from.
bool MoveAntiAffinityViolatorsOff(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                                  const DrmIdSet& candidates, int32_t depth);
// True when the host's reservations fit (at the end).
bool FixHostReservationViolation(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                                 const DrmIdSet& candidates, bool mandatory, int32_t depth);
// True when every host with a spare VM and a reservation violation was repaired.
bool FixHostAdmissionViosSpares(DrmRebalanceAlgorithm& algorithm);
bool RepairHostAdmission(DrmRebalanceAlgorithm& algorithm, bool strict, int32_t reason);

} // namespace Lodar
