// Shared placement routines.
#include "qor/lodar/algo/drmPlacementSupport.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmVm.h"

#include <cstdint>
#include <map>

namespace Lodar {

namespace {

constexpr int32_t kReasonInvalidState = 12;

const char* GroupStateName(int32_t state) {
   switch (state) {
   case 0:
      return "PLACED";
   case 1:
      return "SHOULD_PLACE";
   case 2:
      return "CANNOT_PLACE";
   default:
      return "SKIP";
   }
}

} // namespace

int32_t CheckDomain(DrmModule& module, DrmDomainConfig& domain, DrmDomainStats* statistics,
                    DrmFaultMap& faults, bool checkStatistics, bool adjustOverheads,
                    bool checkCapacity) {
   const int32_t r = domain.CheckDomain(adjustOverheads, checkCapacity, faults);
   // Results 0 and 7 are handed on unchanged; everything else ends in the InvalidState fault and
   // 6, so callers see just these three values. Statistics are prepared only after the
   // configuration has passed, and asking for them without supplying any counts as a failure.
   if (r == 0 || r == 7) {
      if (!checkStatistics ||
          (statistics != nullptr && statistics->PrepareStatistics(module, domain))) {
         return r;
      }
   }
   AddFault(faults, kReasonInvalidState, kDrmNoId, kDrmNoId,
            {Pelion::Ref<DrmFault>(new DrmFault(DrmFaultType::InvalidState)), nullptr});
   return 6;
}

// With an algorithm, its own view of each VM is switched off as well; without one, only the
// domain's VM is handled.
void CancelPowerOns(const DrmInitPlaceVmList& entries, DrmRebalanceAlgorithm* algorithm,
                    const Pelion::Ref<DrmFault>& fault, DrmFaultMap& faults) {
   for (const Pelion::Ref<DrmInitPlaceVm>& entry : entries) {
      DrmVm& vm = *entry->_vm;
      if (algorithm != nullptr) {
         DrmRebalVm* view = algorithm->FindVm(vm.GetId());
         // A VM the algorithm does not know, or one already off in its view, is passed over.
         // Cancelling the same VM twice through the algorithm therefore reports it once, with the
         // first fault.
         if (view == nullptr || view->_state == kDrmPoweredOff) {
            continue;
         }
         view->_state = kDrmPoweredOff;
      }
      if (vm._powerState == kDrmPoweredOff) {
         continue;
      }
      vm.FailPowerOn({fault, nullptr}, faults);
      if (GetDrmLogger()->level >= Pelion::Service::kLogWarning) {
         DrmLog(Pelion::Service::kLogWarning,
                "Power-on of %1 is cancelled in %2 because one of its %3 fails to power on",
                vm.GetName(), algorithm != nullptr ? "algorithm" : "domain config",
                fault->GetType() == DrmFaultType::UnableToPlaceAtomicVmGroup
                    ? "atomic group members"
                    : "prerequisites");
      }
   }
}

void FailGroup(DrmRebalanceAlgorithm* algorithm, const DrmInitPlaceGroup& group,
               DrmFaultMap& faults) {
   // The group's own members go first, so a VM cancelled here through the algorithm keeps the
   // atomic-group fault even if it turns up in a dependent group too.
   CancelPowerOns(group.GetVms(), algorithm, new DrmFault(DrmFaultType::UnableToPlaceAtomicVmGroup),
                  faults);
   const Pelion::Ref<DrmFault> prerequisite(
       new DrmFault(DrmFaultType::UnableToPlacePrerequisiteGroup));
   // Only the groups listed in _dependents are visited; their own dependents are not followed from
   // here.
   for (const DrmInitPlaceGroup* dependent : group._dependents) {
      CancelPowerOns(dependent->GetVms(), algorithm, prerequisite, faults);
   }
}

void FailAllGroups(const DrmInitPlaceGroupList& groups, DrmFaultMap& faults) {
   // One fault object is shared by the entries of all VMs, so changing it later would change it
   // for each of them. Power states are not touched here.
   const Pelion::Ref<DrmFault> fault(
       new DrmFault(DrmFaultType::LodarPlacementRequiresVmsInTopologicalOrder));
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         AddFault(faults, kDrmReasonPowerOnVm, entry->_vm->GetId(), kDrmNoId, {fault, nullptr});
      }
   }
}

void DumpGroupStates(const DrmInitPlaceGroupList& groups,
                     const std::map<const DrmInitPlaceGroup*, int32_t>& states) {
   // Leaving early spares the string building and the state lookups when the log would drop the
   // lines.
   if (GetDrmLogger()->level < Pelion::Service::kLogVerbose) {
      return;
   }
   DrmLog(Pelion::Service::kLogVerbose, "------- Dump All Groups ------");
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      // The lookup throws if a group has no entry, so states must cover every group in the list
      // once verbose logging is on.
      DrmLog(Pelion::Service::kLogVerbose, "Group = %1, State = %2", group->ToString(),
             GroupStateName(states.at(group.Get())));
   }
   DrmLog(Pelion::Service::kLogVerbose, "------------------------------");
}

int32_t CountPlacements(const DrmRecommendationList& recommendations) {
   if (recommendations.empty()) {
      return 0;
   }
   // Several recommendations count as one placement; actions are counted only inside a lone
   // recommendation. Five recommendations give 1, while one with three initial placements gives 3.
   if (recommendations.size() > 1) {
      return 1;
   }
   DrmActionList placements;
   recommendations.front()->GetActionsOfType(kDrmActionInitPlace, placements);
   return static_cast<int32_t>(placements.size());
}

// Tests whether each action of b has a counterpart in a; extra actions in a do not matter. It may
// rewrite destinations in b, which is why b is not const.
bool RecommendationCovered(int32_t depth, const DrmRecommendation* a, DrmRecommendation* b) {
   if (a == nullptr || b == nullptr || depth < 1) {
      return false;
   }
   // At depth 1 the comparison as a whole is skipped and the actions alone decide.
   if (depth != 1 && b->Equals(a)) {
      return true;
   }
   if (a->_actions.empty() || b->_actions.empty()) {
      return false;
   }
   for (const Pelion::Ref<DrmActionBase>& x : b->_actions) {
      bool matched = false;
      for (const Pelion::Ref<DrmActionBase>& y : a->_actions) {
         if (y->Equals(x.Get())) {
            matched = true;
            break;
         }
      }
      // A move without an equal gets a second chance if a holds exactly one action involving the
      // same VM and that action is also a move. If a sends VM 7 to host 3 and b sends it to host
      // 5, b is redirected to host 3 and counts as matched. With two or more such actions the
      // destination would be ambiguous.
      if (!matched && x->_type == kDrmActionLumo) {
         auto* move = static_cast<DrmActionLumo*>(x.Get());
         DrmActionList involving;
         a->FindActionsInvolving(a->_actions.end(), kDrmKindMovedVm, move->GetVmId(), involving);
         if (involving.size() == 1) {
            const auto* other = dynamic_cast<const DrmActionLumo*>(involving.front().Get());
            if (other != nullptr) {
               move->SetDestinationHostId(other->GetDestinationHostId());
               matched = true;
            }
         }
      }
      if (!matched) {
         // Moves redirected before this point keep their new destination, so b may have changed
         // even when the result is false.
         return false;
      }
   }
   return true;
}

} // namespace Lodar
