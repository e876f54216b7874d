// Soft-rule and quarantine corrections.
#include "qor/lodar/algo/drmRuleCorrections.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>

namespace Lodar {

namespace {

// Narrows the candidate hosts of VMs that still have hosts beyond their preferred or extra ones,
// as a small state machine driven by CorrectRuleViolations. State 0 scans the VM views and ends in
// state 3 if nothing is found or the rules are dropped. Otherwise a quarantine pass (1) or a
// soft-rule pass (2) updates the hosts of the collected views and shrinks their affinity groups.
// State and soft set belong to the caller, so a run that ended in state 1 can be followed by one
// in state 2.
constexpr int32_t kReasonSoftAffinity = 19;
constexpr int32_t kReasonHostInDegradation = 34;

void RecordFault(DrmRebalanceAlgorithm& algorithm, int32_t reason, const DrmRebalVm& vm,
                 uint64_t hostId, const Pelion::Ref<DrmFault>& fault) {
   fault->name = vm.GetName();
   AddFault(algorithm._faults, reason, vm.GetId(), hostId, {fault, nullptr});
}

} // namespace

// Only set sizes are compared, which takes the smaller set to lie inside the larger one. With
// infrastructure updates on, a VM with 4 candidate, 3 preferred and 2 extra hosts enters both
// sets.
bool CollectRuleViolators(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& softSet,
                          DrmIdSet& quarantineSet) {
   bool none = true;
   const bool infraUpdate = algorithm._domain->_isInfraUpdateHaEnabled;
   for (const auto& [id, vm] : algorithm._rebalVms) {
      if (vm->GetCandidateHosts().size() > vm->GetPreferredHosts().size()) {
         softSet.insert(id);
         none = false;
      }
      if (infraUpdate && vm->GetPreferredHosts().size() > vm->_extraHosts.size()) {
         quarantineSet.insert(id);
         none = false;
      }
   }
   return none;
}

// Needs the demand totals that SumVmFigures adds up. A ratio of exactly 1.0 does not count as
// overutilized.
bool IsClusterOverutilized(const DrmRebalanceAlgorithm& algorithm) {
   int32_t index = 0;
   return DrmMaxResourceRatio(algorithm._totalCapacity, algorithm._cappedDemandSum3, index) > 1.0f;
}

bool CheckRuleViolations(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& softSet,
                         DrmIdSet& quarantineSet) {
   const bool result = CollectRuleViolators(algorithm, softSet, quarantineSet);
   if (!algorithm.Options().GetBoolOption(kOptDropSoftVmHostRulesOverutilized) ||
       !IsClusterOverutilized(algorithm)) {
      return result;
   }
   DrmLog(Pelion::Service::kLogVerbose,
          "Dropping soft VM/host rules and quarantine mode rules because cluster is "
          "overutilized");
   return true;
}

// Only state 0 scans. A run entering in state 1 brings an empty quarantine set, so the soft set
// kept from the earlier run decides between 2 and 3. State 2 leads to 3, which ends the
// corrections.
int8_t NextCorrectionState(const DrmRebalanceAlgorithm& algorithm, int8_t state, DrmIdSet& softSet,
                           DrmIdSet& quarantineSet) {
   if (state == 0 && CheckRuleViolations(algorithm, softSet, quarantineSet)) {
      return 3;
   }
   if (!quarantineSet.empty()) {
      return 1;
   }
   if (softSet.empty() || state == 2) {
      return 3;
   }
   return 2;
}

void CorrectRuleViolations(DrmRebalanceAlgorithm& algorithm, int8_t& state, DrmIdSet& softSet) {
   if (state > 2) {
      return;
   }
   DrmIdSet quarantineSet;
   state = NextCorrectionState(algorithm, state, softSet, quarantineSet);
   if (state != 1 && state != 2) {
      return;
   }
   DrmIdSet movedSet;
   const bool quarantineMode = state == 1;
   CorrectSoftRuleViolations(algorithm, quarantineMode, softSet, movedSet);
   if (quarantineMode) {
      CorrectQuarantineViolations(algorithm, quarantineSet, movedSet);
   }
}

void CorrectSoftRuleViolations(DrmRebalanceAlgorithm& algorithm, bool quarantineMode,
                               const DrmIdSet& vmSet, DrmIdSet& movedSet) {
   for (uint64_t id : vmSet) {
      DrmRebalVm* vm = algorithm.FindVm(id);
      if (vm == nullptr) {
         continue;
      }
      const uint64_t cur = vm->GetHostId();
      uint64_t keep = kDrmNoId;
      // Example: candidates {1,2,3}, preferred {1,2}, VM on host 3. With _threshold 5 a fault is
      // recorded and keep becomes 3; with _threshold 3 keep stays kDrmNoId and the VM enters
      // movedSet.
      if (vm->GetPreferredHosts().count(cur) == 0 && vm->GetCandidateHosts().count(cur) != 0) {
         if (algorithm._domain->_threshold > 4) {
            const bool noPreferred = vm->GetPreferredHosts().empty();
            RecordFault(algorithm, kReasonSoftAffinity, *vm, cur,
                        new DrmFault(noPreferred ? DrmFaultType::NoCompatibleSoftAffinityHost
                                                 : DrmFaultType::SoftRuleVioCorrectionDisallowed));
            keep = cur;
         } else {
            movedSet.insert(id);
         }
      }
      if (quarantineMode) {
         vm->AddExtraHost(keep);
      } else {
         vm->RestrictToHost(keep);
      }
      RefreshAffinityGroupHosts(*vm);
   }
}

void CorrectQuarantineViolations(DrmRebalanceAlgorithm& algorithm, const DrmIdSet& vmSet,
                                 DrmIdSet& movedSet) {
   for (uint64_t id : vmSet) {
      DrmRebalVm* vm = algorithm.FindVm(id);
      if (vm == nullptr) {
         continue;
      }
      const uint64_t cur = vm->GetHostId();
      bool faulted = false;
      if (vm->_extraHosts.count(cur) == 0 && vm->GetPreferredHosts().count(cur) != 0) {
         if (algorithm._domain->_threshold > 4) {
            Pelion::Ref<DrmFault> fault(new DrmFault(DrmFaultType::QuarantineMode));
            fault->faultType =
                vm->_extraHosts.empty() ? "NoCompatibleNonQuarantinedHost" : "CorrectionDisallowed";
            RecordFault(algorithm, kReasonHostInDegradation, *vm, cur, fault);
            faulted = true;
         } else {
            movedSet.insert(id);
         }
      }
      // A VM already using its extra hosts gets no further host here, but a fault recorded above
      // still stands.
      if (!vm->_useExtraHosts) {
         vm->AddExtraHost(faulted ? cur : kDrmNoId);
         RefreshAffinityGroupHosts(*vm);
      }
   }
}

// Must run after the VM's own hosts have changed. The group can only shrink: a group on {1,2,3}
// and a VM on {2,3,4} leave {2,3}.
void RefreshAffinityGroupHosts(DrmRebalVm& vm) {
   if (!vm._affinityGroup) {
      return;
   }
   DrmIdSet hosts;
   IntersectIdSets(hosts, vm.GetCandidateHosts(), vm._affinityGroup->GetCandidateHosts());
   vm._affinityGroup->SetCandidateHosts(hosts);
}

} // namespace Lodar
