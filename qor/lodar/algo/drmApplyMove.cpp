// Snapshot updates behind moves and placements.
#include "qor/lodar/algo/drmApplyMove.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmRecommendation.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Lodar {

void MoveConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                  DrmRebalHost& dest, const DrmRecommendation* rec) {
   if (consumer.GetConsumerKind() == 2) {
      // Copied: a group's move may change the set's members.
      const DrmAffinSetInfo::GroupSet groups = static_cast<DrmAffinSetInfo&>(consumer)._groups;
      for (const Pelion::Ref<DrmAffinGroupInfo>& group : groups) {
         MoveConsumer(algorithm, *group, dest, rec);
      }
      return;
   }
   DrmRebalHost* src = algorithm.FindHost(consumer.GetHostId());
   const uint64_t d = dest.GetId();
   DrmGoodnessChange change[kDrmNumResources];
   for (int32_t r : algorithm._resources) {
      change[r] = BuildGoodnessChange(algorithm, src, &dest, consumer, r);
      algorithm._goodness[r]->ApplyChange(change[r]);
   }
   // Copied: leaving a group changes the member set.
   const std::vector<DrmRebalVm*> members(consumer._members.begin(), consumer._members.end());
   if (rec != nullptr) {
      for (DrmRebalVm* m : members) {
         m->SetDestination(rec->Involves(0, m->GetId()) ? d : kDrmNoId);
      }
   } else {
      consumer.SetDestination(kDrmNoId);
   }
   const Pelion::Ref<DrmAffinGroupInfo> group = FindAffinityGroupOnHost(consumer, algorithm, d);
   for (DrmRebalVm* m : members) {
      if (group) {
         m->MoveToAffinityGroup(group);
      }
      if (src != nullptr) {
         src->RemoveVm(m, !algorithm._topLevelMarker);
      }
      dest.AddVm(m, true, !algorithm._topLevelMarker);
   }
   UpdateMaxLoads(algorithm, change);
}

void PlaceConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                   uint64_t hostId) {
   DrmRebalHost* dest = algorithm.FindHost(hostId);
   const DrmRebalHost* src = algorithm.FindHost(consumer.GetHostId());
   for (int32_t r : algorithm._resources) {
      algorithm._goodness[r]->ApplyChange(BuildGoodnessChange(algorithm, src, dest, consumer, r));
   }
   const std::vector<DrmRebalVm*> members(consumer._members.begin(), consumer._members.end());
   for (DrmRebalVm* member : members) {
      DrmRebalVm* v = algorithm.FindVm(member->GetId());
      if (v == nullptr) {
         continue;
      }
      v->SetSourceHostId(hostId);
      dest->AddVm(v, true, !algorithm._topLevelMarker);
      if (const Pelion::Ref<DrmAffinGroupInfo> group = FindAffinityGroupOnHost(*v, algorithm, hostId)) {
         v->MoveToAffinityGroup(group);
      }
   }
   for (int32_t r : algorithm._resources) {
      algorithm._peakNormalizedLoad[r] = std::max(
          algorithm._peakNormalizedLoad[r], dest->NormalizedLoad(r, algorithm._noHostStats, 0));
   }
}

} // namespace Lodar
