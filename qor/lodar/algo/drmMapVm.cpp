// Initial placement: the entry, its retry loop and one run.
#include "qor/lodar/algo/drmMapVm.h"

#include "qor/lodar/algo/drmAdmission.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDumpFiles.h"
#include "qor/lodar/algo/drmGroupPlacement.h"
#include "qor/lodar/algo/drmHostRepair.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmRuleCorrections.h"
#include "qor/lodar/algo/drmSpi.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include <cstdint>
#include <string>

namespace Lodar {

namespace {

// The correction state moves forward on every run that reaches the corrections: 0 to 3.
constexpr int kMaxRuns = 4;

// Turns list order into positions that the order check and later steps can compare. If group 0 has
// group 2 as a dependent, group 2 gets 0 in its _prereqPos. The sets are only added to, never
// cleared.
void NumberInput(const DrmInitPlaceGroupList& groups) {
   int32_t pos = 0;
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      group->_pos = pos;
      for (DrmInitPlaceGroup* dependent : group->_dependents) {
         dependent->_prereqPos.insert(pos);
      }
      ++pos;
   }
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      // Entry positions restart at 0 in each group, so they can be compared only between entries
      // of the same group.
      int32_t entryPos = 0;
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         entry->_pos = entryPos;
         for (DrmInitPlaceVm* dependent : entry->_dependents) {
            dependent->_prereqPos.insert(entryPos);
         }
         ++entryPos;
      }
   }
}

// The class of the first object out of order, or null.
const char* CheckTopologicalOrder(const DrmInitPlaceGroupList& groups) {
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceGroup>& prereq : group->_prerequisites) {
         // Equality counts as out of order too, which catches a group that lists itself. A
         // prerequisite at position 2 for a group at position 1 fails here.
         if (prereq->_pos >= group->_pos) {
            return "DrmInitPlaceGroup";
         }
      }
   }
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         for (const Pelion::Ref<DrmInitPlaceVm>& prereq : entry->_prerequisites) {
            if (prereq->_pos >= entry->_pos) {
               return "DrmInitPlaceVm";
            }
         }
      }
   }
   return nullptr;
}

// Reads the outcome of admission control from the power state: an entry no longer powering on was
// rejected. One such entry fails its whole group.
void FailAdmissionRejects(const DrmInitPlaceGroupList& groups, DrmFaultMap& faults) {
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         const DrmVm& vm = *entry->_vm;
         if (vm._powerState == kDrmPoweringOn) {
            continue;
         }
         // A fault already recorded for the VM is kept, since it is more specific than the general
         // lack of resources added here.
         if (FindVmFaults(faults, kDrmReasonPowerOnVm, vm.GetId()) == nullptr) {
            AddFault(faults, kDrmReasonPowerOnVm, vm.GetId(), kDrmNoId,
                     {new DrmFault(DrmFaultType::InsufficientResources), nullptr});
         }
         FailGroup(nullptr, *group, faults);
      }
   }
}

void MergeAlgorithmFaults(const DrmRebalanceAlgorithm& algorithm, DrmFaultMap& faults) {
   MergeFaults(faults, algorithm._faults);
}

// Points each placed group's entries at their actions in the first recommendation, after
// those of the groups and entries they wait for.
void LinkPlaceActions(const DrmRebalanceAlgorithm& algorithm, const DrmInitPlaceGroupList& groups,
                      const DrmRecommendation& first) {
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      const DrmInitPlaceVmList& entries = group->GetVms();
      if (entries.empty()) {
         continue;
      }
      // The first entry's view stands for the group: if it is missing or not powering on, none of
      // the group's entries are linked.
      const DrmRebalVm* view = algorithm.FindVm(entries.front()->_vm->GetId());
      if (view == nullptr || !view->IsPoweringOn()) {
         continue;
      }
      if (view->GetHostId() == kDrmNoId) {
         DrmLog(Pelion::Service::kLogError, "Group %1 first VM %2 could not be placed",
                group->ToString(), view->GetId());
         continue;
      }
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : entries) {
         DrmActionList found;
         first.FindActionsInvolving(first._actions.end(), kDrmKindPlacedVm, entry->_vm->GetId(),
                                    found);
         // An entry without an action of its own is left as it was.
         if (found.empty()) {
            continue;
         }
         DrmActionBase* action = found.front().Get();
         entry->_placeAction = action;
         // A prerequisite without an action adds no link, and one sharing this action is skipped
         // so that an action never waits for itself.
         const auto follow = [action](const DrmInitPlaceVm& prereq) {
            if (prereq._placeAction && prereq._placeAction.Get() != action) {
               AddPrerequisite(action, prereq._placeAction.Get());
            }
         };
         // The prerequisites' actions are already set at this point, because CheckTopologicalOrder
         // made sure that they come earlier in the lists.
         for (const Pelion::Ref<DrmInitPlaceGroup>& prereqGroup : group->_prerequisites) {
            for (const Pelion::Ref<DrmInitPlaceVm>& prereq : prereqGroup->GetVms()) {
               follow(*prereq);
            }
         }
         for (const Pelion::Ref<DrmInitPlaceVm>& prereq : entry->_prerequisites) {
            follow(*prereq);
         }
      }
   }
}

// Sets entries found powered off back to powering on, so that a VM rejected in one run is
// considered again in the next and the caller's input does not keep the rejection.
void RestorePowerStates(const DrmInitPlaceGroupList& groups) {
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      const DrmInitPlaceVmList& entries = group->GetVms();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
         DrmVm& vm = *(*it)->_vm;
         if (vm._powerState == kDrmPoweredOff) {
            vm._powerState = kDrmPoweringOn;
         }
      }
   }
}

// Does one run from order check to linked actions. The recommendations are filled in only at the
// end, so each early return leaves them as they came in, while faults may already have been added.
// Setting correctionState to 3 tells MapVmWithCorrections that another run is pointless.
int32_t RunSteps(DrmRebalanceModule& module, DrmDomainConfig& domain, DrmDomainStats* statistics,
                 const DrmInitPlaceGroupList& groups, int32_t makeRoomLevel,
                 int8_t& correctionState, DrmIdSet& softSet, DrmRecommendationList& recommendations,
                 DrmFaultMap& faults) {
   if (const char* type = CheckTopologicalOrder(groups)) {
      DrmLog(Pelion::Service::kLogError, "CheckTopologicalOrder on %1 failed", type);
      FailAllGroups(groups, faults);
      correctionState = 3;
      return kDrmMapVmNothingPlaced;
   }
   domain.AdjustMemOverheads();
   bool admitted = false;
   AdmissionControl(module, groups, faults, admitted);
   if (!admitted) {
      DrmLog(Pelion::Service::kLogError, "MapVm: All VMs failed admission control");
      correctionState = 3;
      return kDrmMapVmNothingPlaced;
   }
   const int32_t check = CheckDomain(module, domain, statistics, faults, true, false, true);
   if (check != 0) {
      DrmLog(Pelion::Service::kLogError, "CheckDomain failed, MapVm not run");
      // The correction state has not changed yet, which also makes the retry loop stop after this
      // run.
      return check;
   }
   FailAdmissionRejects(groups, faults);
   // Without the power option, levels 2 and 3 drop to 1, so the host repair for level 3 below is
   // skipped; level 0 stays 0.
   if (!module.GetOptions().GetBoolOption(kOptPower) && makeRoomLevel > 0) {
      makeRoomLevel = 1;
   }

   Pelion::Ref<DrmRebalanceAlgorithm> algorithm;
   CreateRebalanceAlgorithm(&module, &domain, statistics, true, algorithm);
   // Moves correctionState and softSet on through their references; the next run starts from what
   // this one leaves there.
   CorrectRuleViolations(*algorithm, correctionState, softSet);
   PromoteStandbyHosts(*algorithm, nullptr);

   Pelion::Ref<DrmRecommendation> previous;
   if (makeRoomLevel == 3) {
      // A failed repair ends the run only under _relaxRules; otherwise placement goes on with the
      // hosts as they are and the faults are kept.
      if (!RepairHostAdmission(*algorithm, module._relaxRules, kDrmReasonPowerOnVm) &&
          module._relaxRules) {
         RecordFailoverFaultsForGroups(*algorithm, kDrmReasonPowerOnVm, groups);
         MergeAlgorithmFaults(*algorithm, faults);
         return kDrmMapVmNothingPlaced;
      }
      MergeAlgorithmFaults(*algorithm, faults);
      MergeRecommendations(*algorithm, 5, kDrmReasonPowerOnVm);
      // Remembers the repair recommendation before placement adds its own, so that the two can be
      // compared and linked later.
      if (!algorithm->_recommendations.empty()) {
         previous = algorithm->_recommendations.front();
      }
   } else if (!IsStandbyCapacitySufficient(*algorithm)) {
      // Too little standby capacity stops the run under _relaxRules; otherwise it is reported as a
      // fault and placement continues.
      if (module._relaxRules) {
         RecordFailoverResourcesFault(*algorithm, kDrmReasonPowerOnVm, kDrmNoId);
         RecordFailoverFaultsForGroups(*algorithm, kDrmReasonPowerOnVm, groups);
         MergeAlgorithmFaults(*algorithm, faults);
         return kDrmMapVmNothingPlaced;
      }
      RecordStandbyCapacityFault(*algorithm, kDrmReasonPowerOnVm);
      MergeAlgorithmFaults(*algorithm, faults);
   }

   PlaceGroups(module, groups, *algorithm, makeRoomLevel, faults);
   DrmActionList placements;
   GetActionsOfType(algorithm->_recommendations, kDrmActionInitPlace, placements);
   // Repairs alone do not count as a result: without a placement action their recommendations are
   // not handed out.
   if (placements.empty()) {
      return kDrmMapVmNothingPlaced;
   }
   MergeRecommendations(*algorithm, 5, kDrmReasonPowerOnVm);
   const Pelion::Ref<DrmRecommendation> first = algorithm->_recommendations.front();
   // The merged recommendation has to cover the earlier repair one before their actions are
   // linked; if it does not, the run ends as an error and returns no recommendations.
   if (module._relaxRules && previous) {
      if (!RecommendationCovered(1, first.Get(), previous.Get())) {
         DrmLog(Pelion::Service::kLogError, "CheckUpdateParentRec detectedbad state");
         return kDrmMapVmError;
      }
      LinkRecommendationActions(kDrmActionInitPlace, *first, *previous, false);
   }
   recommendations = algorithm->_recommendations;
   LinkPlaceActions(*algorithm, groups, *first);
   return check;
}

} // namespace

// Wraps RunSteps so that the power states are restored whichever of its returns was taken.
int32_t MapVmOnce(DrmRebalanceModule& module, DrmDomainConfig& domain, DrmDomainStats* statistics,
                  const DrmInitPlaceGroupList& groups, int32_t makeRoomLevel,
                  int8_t& correctionState, DrmIdSet& softSet,
                  DrmRecommendationList& recommendations, DrmFaultMap& faults) {
   const int32_t result = RunSteps(module, domain, statistics, groups, makeRoomLevel,
                                   correctionState, softSet, recommendations, faults);
   RestorePowerStates(groups);
   return result;
}

// Repeats the run with advancing corrections and keeps the one that placed the most. Each run
// fills its own lists, so a worse run cannot spoil the kept result. As best starts at -1, the
// first run is kept even if it placed nothing.
int32_t MapVmWithCorrections(DrmRebalanceModule& module, DrmDomainConfig& domain,
                             DrmDomainStats* statistics, const DrmInitPlaceGroupList& groups,
                             int32_t makeRoomLevel, DrmRecommendationList& recommendations,
                             DrmFaultMap& faults) {
   int32_t best = -1;
   int32_t result = 0;
   int8_t correctionState = 0;
   DrmIdSet softSet;
   for (int run = 0; run < kMaxRuns; ++run) {
      const int8_t stateBefore = correctionState;
      DrmRecommendationList runRecommendations;
      DrmFaultMap runFaults;
      const int32_t r = MapVmOnce(module, domain, statistics, groups, makeRoomLevel,
                                  correctionState, softSet, runRecommendations, runFaults);
      const int32_t n = CountPlacements(runRecommendations);
      bool again = true;
      // A tie keeps the earlier run: with 2, 3 and 3 placements the second run's result is
      // returned.
      if (n > best) {
         recommendations.swap(runRecommendations);
         faults.swap(runFaults);
         result = r;
         best = n;
         // Evaluated only for a run that improved on the best; one that did not leaves again true,
         // and the correction state decides whether to go on.
         again = CountFaults(faults, kDrmReasonInvalid) > 0 && r != 6 && r != 7;
      }
      // A run that left the correction state where it found it would only repeat itself.
      if (correctionState == 3 || !again || !domain._vmForkChild2Parents.empty() ||
          correctionState == stateBefore) {
         break;
      }
   }
   return result;
}

int32_t MapVm(DrmRebalanceModule& module, const DrmInitPlaceGroupList& groups,
              int32_t makeRoomLevel, DrmRecommendationList& recommendations, DrmFaultMap& faults) {
   // Has to come before the runs, because the order check compares the positions set here; once is
   // enough for all of them.
   NumberInput(groups);
   DrmDomainConfig& domain = *module._spi->_domain;
   DrmDomainStats* statistics = module._spi->_statsCache.Get();
   std::string name;
   // Without statistics no dump is written, and the empty name then switches off the input, result
   // and trimming steps.
   if (statistics != nullptr) {
      name = WriteDrmdump(module, kDrmDumpMapVm, domain, *statistics);
   }
   // A file whose input could not be written gets no results either.
   if (!name.empty() && !AppendInputMapVm(name, groups, makeRoomLevel)) {
      name.clear();
   }
   // The input is dumped before this call because the runs change the domain, for example its
   // memory overheads.
   const int32_t result = MapVmWithCorrections(module, domain, statistics, groups, makeRoomLevel,
                                               recommendations, faults);
   if (!name.empty()) {
      AppendResults(name, result, recommendations);
      TrimDrmdumpDirectory(module, name);
   }
   return result;
}

} // namespace Lodar
