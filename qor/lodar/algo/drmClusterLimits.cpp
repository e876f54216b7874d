// Cluster limits.
#include "qor/lodar/algo/drmClusterLimits.h"

#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmRebalVm.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

void DrmClusterTotals::Reset() {
   *this = DrmClusterTotals();
}

void DrmClusterTotals::SetLimits(const DrmOptions& options) {
   maxVcpusPerClusterPct = options.GetIntOption(kOptMaxVcpusPerClusterPct);
   maxClusterMemOvercommitPct = options.GetIntOption(kOptMaxClusterMemOvercommitPct);
}

void DrmClusterTotals::AddHost(const DrmHost& host) {
   totalCores += host._numCpuCores;
   maxCoreMhz = std::max(maxCoreMhz, host._cpuMhzPerCore);
   totalCpuCapacityMhz += host._capacity[kDrmCpu];
   totalMemCapacityMb += host._capacity[kDrmMem];
}

void DrmClusterTotals::AddVm(const DrmVm& vm) {
   totalVcpus += vm._numVcpus;
   totalVmMemoryMb += vm._memSizeMb;
}

bool CheckClusterVcpuLimit(const DrmClusterTotals& totals, const DrmResourceConsumerInfo& consumer,
                           FaultEntry& fault) {
   if (totals.maxVcpusPerClusterPct == -1) {
      return true;
   }
   const int32_t limit =
       static_cast<int32_t>(int64_t{totals.maxVcpusPerClusterPct} * totals.totalCores / 100);
   const int64_t wanted = int64_t{totals.totalVcpus} + consumer.GetNumVcpus();
   if (wanted <= limit) {
      return true;
   }
   fault = {new DrmFault(DrmFaultType::NumVirtualCpusExceedsLimit), nullptr};
   fault.fault->maximum = limit;
   return false;
}

bool CheckClusterMemOvercommit(const DrmClusterTotals& totals,
                               const DrmResourceConsumerInfo& consumer, FaultEntry& fault) {
   if (totals.maxClusterMemOvercommitPct == -1) {
      return true;
   }
   const float factor = static_cast<float>(1.0 + totals.maxClusterMemOvercommitPct / 100.0);
   const int32_t allowed = static_cast<int32_t>(totals.totalMemCapacityMb * factor);
   int64_t added = 0;
   for (const DrmRebalVm* member : consumer._members) {
      added += member->Vm()._memSizeMb;
   }
   if (added + totals.totalVmMemoryMb <= allowed) {
      return true;
   }
   DrmLog(16, "Check memory overcommit %1 %2 %3", totals.totalVmMemoryMb, added, allowed);
   fault = {new DrmFault(DrmFaultType::InsufficientResources), nullptr};
   return false;
}

bool CheckClusterLimits(const DrmClusterTotals& totals, const DrmResourceConsumerInfo& consumer,
                        FaultEntry& fault) {
   return CheckClusterVcpuLimit(totals, consumer, fault) &&
          CheckClusterMemOvercommit(totals, consumer, fault);
}

} // namespace Lodar
