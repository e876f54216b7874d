// Finding a host for one VM of a group being placed: on one host as the cluster stands, then,
// when the run allows it, by moving other VMs out of the way.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"

#include <cstdint>

namespace Lodar {

class DrmModule;
class DrmRebalanceAlgorithm;
class DrmRebalVm;

// 0 when a host was found, 1 with the reasons in vmFaults when not. The algorithm's views may
// have been replaced on return: look the VM up again by id.
int32_t PowerOnVm(const DrmModule& module, DrmRebalVm& view, int32_t makeRoomLevel,
                  DrmRebalanceAlgorithm& algorithm, DrmFaultMap& vmFaults);

} // namespace Lodar
