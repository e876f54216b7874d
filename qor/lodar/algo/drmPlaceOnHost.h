// Placing one VM on one host among its candidates as the cluster stands, without moving
// anything else.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalVm;

// The host, or all ones with the reasons in `faults` (left alone on success). With
// `singleChoice` one recommendation is made and applied; otherwise one per acceptable host.
uint64_t PlaceVmOnOneHost(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, uint64_t requestedHost,
                          bool singleChoice, DrmFaultMap& faults);
// Hosts where the VM's affine VMs run come first; they leave `hosts`. 1 when the VM's
// affine VMs run only outside its hosts.
int32_t TryAffineHosts(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, DrmIdSet& hosts,
                       uint64_t requestedHost, bool singleChoice, DrmFaultMap& faults);
// 1 when no host qualified.
int32_t TryCandidateHosts(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, const DrmIdSet& hosts,
                          uint64_t requestedHost, bool singleChoice, DrmFaultMap& faults);

} // namespace Lodar
