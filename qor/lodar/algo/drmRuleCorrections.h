// Soft VM/host rules and quarantine mode: narrowing the VMs' candidate hosts to their
// preferred hosts before placement, or dropping the rules when the cluster is overutilized.
#pragma once

#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalVm;

// Correction states: 0 not evaluated, 1 quarantine corrections, 2 soft-rule corrections,
// 3 done. The caller keeps the state and the soft set across runs.
void CorrectRuleViolations(DrmRebalanceAlgorithm& algorithm, int8_t& state, DrmIdSet& softSet);
// True when no VM has more candidate hosts than preferred ones, nor (with infrastructure
// updates) more preferred than extra hosts.
bool CollectRuleViolators(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& softSet,
                          DrmIdSet& quarantineSet);
bool IsClusterOverutilized(const DrmRebalanceAlgorithm& algorithm);
// True also when the rules are dropped for an overutilized cluster.
bool CheckRuleViolations(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& softSet,
                         DrmIdSet& quarantineSet);
int8_t NextCorrectionState(const DrmRebalanceAlgorithm& algorithm, int8_t state, DrmIdSet& softSet,
                           DrmIdSet& quarantineSet);
void CorrectSoftRuleViolations(DrmRebalanceAlgorithm& algorithm, bool quarantineMode,
                               const DrmIdSet& vmSet, DrmIdSet& movedSet);
void CorrectQuarantineViolations(DrmRebalanceAlgorithm& algorithm, const DrmIdSet& vmSet,
                                 DrmIdSet& movedSet);
// The VM's affinity group keeps only the hosts the VM may still use.
void RefreshAffinityGroupHosts(DrmRebalVm& vm);

} // namespace Lodar
