// Resource settings in the scheduler's terms.
#include "qor/csi/kel/placement/DrmResourceSpecs.h"

namespace Csi::Placement {
namespace {

// Builds a resource spec from plain numbers by running one helper twice, once for CPU and once for
// memory, so both follow the same limit and share rules.
Lodar::DrmResourceAllocationInfo MakeAllocationInfo(int64_t reservation, int64_t limit,
                                                    bool expandable) {
   Lodar::DrmResourceAllocationInfo info;
   info.reservation = reservation;
   // A limit of -1 leaves the field as the type sets it up, while 0 is passed on as a real limit
   // of zero.
   if (limit >= 0) {
      info.limit = limit;
   }
   info.expandableReservation = expandable;
   info.shares = Lodar::DrmSharesInfo{0, Lodar::kDrmSharesCustom};
   return info;
}

} // namespace

Lodar::DrmResourceConfigSpec MakeResourceConfigSpec(int64_t cpuReservation, int64_t cpuLimit,
                                                    bool cpuExpandable, int64_t memReservation,
                                                    int64_t memLimit, bool memExpandable) {
   Lodar::DrmResourceConfigSpec spec;
   spec.cpuAllocation = MakeAllocationInfo(cpuReservation, cpuLimit, cpuExpandable);
   spec.memoryAllocation = MakeAllocationInfo(memReservation, memLimit, memExpandable);
   return spec;
}

} // namespace Csi::Placement
