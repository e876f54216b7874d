// Group placement.
#include "qor/lodar/algo/drmGroupPlacement.h"

#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmPowerOn.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>

namespace Lodar {

// Places groups of VMs in list order, where a group counts as placed only if each of its VMs
// powers on. PlaceGroups marks the groups as waiting and runs one iteration, which calls
// PlaceGroup and records the outcome in the shared state map. PlaceGroup works directly on the
// caller's algorithm object, so when a search fails after earlier VMs of the group were placed, it
// restores that object from a snapshot.
void PlaceGroups(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                 DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel, DrmFaultMap& faults) {
   DrmGroupStates states;
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      states[group.Get()] = kDrmGroupShouldPlace;
   }
   if (!groups.empty()) {
      PlaceGroupsOneIteration(module, groups, algorithm, makeRoomLevel, states, faults);
   }
}

void PlaceGroupsOneIteration(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                             DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel,
                             DrmGroupStates& states, DrmFaultMap& faults) {
   DrmLog(Pelion::Service::kLogVerbose, "[PlaceGroupsOneIteration] Start a new iteration ");
   DumpGroupStates(groups, states);
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      int32_t& state = states[group.Get()];
      // A group listed twice is tried once, because its state has already changed by the second
      // visit.
      if (state == kDrmGroupShouldPlace) {
         state = PlaceGroup(module, *group, algorithm, makeRoomLevel, faults)
                     ? kDrmGroupPlaced
                     : kDrmGroupCannotPlace;
      }
   }
   DumpGroupStates(groups, states);
}

bool PlaceGroup(const DrmModule& module, const DrmInitPlaceGroup& group,
                DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel, DrmFaultMap& faults) {
   const DrmFaultMap saved = faults;
   const DrmInitPlaceVmList& entries = group.GetVms();
   Pelion::Ref<DrmRebalanceAlgorithm> snapshot;
   // A lone VM has no placed predecessor to undo, so the clone is skipped; placed > 0 below
   // therefore implies that the snapshot exists.
   if (entries.size() > 1) {
      snapshot = algorithm.Clone();
   }
   int32_t placed = 0;
   for (const Pelion::Ref<DrmInitPlaceVm>& entry : entries) {
      const uint64_t vmId = entry->_vm->GetId();
      Pelion::Ref<DrmRebalVm> view(algorithm.FindVm(vmId));
      if (!view) {
         if (placed > 0) {
            algorithm.CopyFrom(*snapshot);
         }
         return false;
      }
      if (view->_state == kDrmPoweredOff) {
         FailGroup(&algorithm, group, faults);
         return false;
      }
      // A fresh map per VM, so refusals met on the way to a successful placement never reach the
      // caller.
      DrmFaultMap vmFaults;
      if (PowerOnVm(module, *view, makeRoomLevel, algorithm, vmFaults) == 0) {
         ++placed;
         DrmLog(Pelion::Service::kLogVerbose, "[PlaceGroupsOneIteration] Group %1, VM %2 is placed",
                group.ToString(), vmId);
         continue;
      }
      // The search may have replaced the views.
      if (DrmRebalVm* current = algorithm.FindVm(vmId)) {
         view = current;
      }
      if (placed > 0) {
         faults = saved;
      }
      // Recorded before the rollback, while the view is still the one the search left.
      if (view->GetMode() != 0) {
         MergeFaults(faults, vmFaults);
      } else {
         RecordVmPlacementFault(*view, vmFaults, faults);
      }
      if (placed > 0) {
         algorithm.CopyFrom(*snapshot);
         // Looked up again after the rollback, so that the state set below lands on the view the
         // algorithm now holds.
         if (DrmRebalVm* restored = algorithm.FindVm(vmId)) {
            view = restored;
         }
      }
      // Has to follow CopyFrom, which would otherwise overwrite the mark with the snapshot's
      // state.
      view->_state = kDrmPoweredOff;
      FailGroup(&algorithm, group, faults);
      DrmLog(Pelion::Service::kLogVerbose,
             "[PlaceGroupsOneIteration] Group %1, VM %2 cannot be placed", group.ToString(), vmId);
      return false;
   }
   // A group without VMs also gets here and counts as placed.
   return true;
}

} // namespace Lodar
