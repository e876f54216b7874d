// The cluster-wide ceilings on vCPUs per core and memory overcommitment.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"

#include <cstdint>

namespace Lodar {

class DrmHost;
class DrmOptions;
class DrmResourceConsumerInfo;
class DrmVm;

struct DrmClusterTotals {
   int32_t totalCores = 0;
   int32_t maxCoreMhz = 0;
   int32_t totalCpuCapacityMhz = 0;
   int32_t totalMemCapacityMb = 0;
   int32_t totalVcpus = 0;
   int32_t totalVmMemoryMb = 0;
   // -1: no ceiling.
   int32_t maxVcpusPerClusterPct = -1;
   int32_t maxClusterMemOvercommitPct = -1;

   void Reset();
   void SetLimits(const DrmOptions& options);
   void AddHost(const DrmHost& host);
   void AddVm(const DrmVm& vm);
};

// Each leaves `fault` untouched when it passes.
bool CheckClusterVcpuLimit(const DrmClusterTotals& totals, const DrmResourceConsumerInfo& consumer,
                           FaultEntry& fault);
bool CheckClusterMemOvercommit(const DrmClusterTotals& totals,
                               const DrmResourceConsumerInfo& consumer, FaultEntry& fault);
// The memory check runs only when the vCPU check passes.
bool CheckClusterLimits(const DrmClusterTotals& totals, const DrmResourceConsumerInfo& consumer,
                        FaultEntry& fault);

} // namespace Lodar
