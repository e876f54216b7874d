// The bottom-up walk that makes the reservations of the pool tree consistent.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmVm.h"

#include <list>

namespace Lodar {

// What a subtree asks of its parent. Sums saturate at the 32-bit range instead of wrapping.
struct DrmUsage {
   int32_t reservations[kDrmNumResources] = {0, 0, 0, 0, 0};
   int32_t vmReservations[kDrmNumResources] = {0, 0, 0, 0, 0};
   // Powering-on VMs of the subtree without a host yet.
   std::list<Pelion::Ref<DrmVm>> poweringOnVms;
};

// Lowers a reservation above a real limit to the limit.
void FixMin(DrmNode* node);
void AddVmToUsage(DrmVm* vm, DrmUsage& usage);
// False only when a nested walk failed.
bool CheckAndFix(DrmGroup* group, DrmUsage& out, DrmFaultMap& faultMap);
// Refuses powering-on VMs, in list order, until the usage fits `cap`; true when it does.
bool RemovePoweringOnVms(DrmGroup* group, const int32_t cap[kDrmNumResources], DrmUsage& usage,
                         DrmFaultMap& faultMap);
// Scales or drops the reservations below the group so that `rsc` fits `capacity`.
bool RepairRedGroup(DrmGroup* group, int rsc, int32_t capacity, DrmUsage& usage);
void ScaleChildrenReservations(DrmGroup* group, int rsc, double factor);

} // namespace Lodar
