// The resource settings of a VM or resource pool as the placement engine hands them over.
#pragma once

#include "pelion/core/Optional.h"

#include <cstdint>

namespace Lodar {

// Share level numbers as the management API stores them.
enum DrmShareLevel : int32_t {
   kDrmSharesLow = 0,
   kDrmSharesNormal = 1,
   kDrmSharesHigh = 2,
   kDrmSharesCustom = 3
};

struct DrmSharesInfo {
   int32_t shares = 0;
   int32_t level = kDrmSharesNormal;
   bool operator==(const DrmSharesInfo&) const = default;
};

// One resource's settings: the engine copies the management API's allocation into it.
struct DrmResourceAllocationInfo {
   Pelion::Optional<int64_t> reservation;
   Pelion::Optional<bool> expandableReservation;
   Pelion::Optional<int64_t> limit;
   Pelion::Optional<DrmSharesInfo> shares;
   Pelion::Optional<int64_t> overheadLimit;
   bool operator==(const DrmResourceAllocationInfo&) const = default;
};

// CPU and memory settings; an allocation that is not set counts as one with nothing set.
struct DrmResourceConfigSpec {
   Pelion::Optional<DrmResourceAllocationInfo> cpuAllocation;
   Pelion::Optional<DrmResourceAllocationInfo> memoryAllocation;
   bool operator==(const DrmResourceConfigSpec&) const = default;
};

} // namespace Lodar
