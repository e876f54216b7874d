// Admission control: VMs whose reservations their resource pool can no longer grant are
// cancelled before any host is considered.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmPlacementSupport.h"

namespace Lodar {

class DrmModule;

// `admitted`: at least one VM is still powering on. Cancelled VMs get a resource fault under
// "powerOnVm". A VM without a parent pool has no pool limit to fail.
void AdmissionControl(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                      DrmFaultMap& faults, bool& admitted);

} // namespace Lodar
