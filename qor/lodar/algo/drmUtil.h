// Small routines the model and the algorithm share: clock, ids, resource ratios, the
// insufficient-resource fault and the first common id of two sets.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFault.h"

#include <cstdint>
#include <set>

namespace Lodar {

// Resource indices of every per-resource array of the model.
enum DrmResource : int32_t {
   kDrmCpu = 0,
   kDrmMem = 1,
   kDrmSio = 2,
   kDrmReservIops = 3,
   kDrmDisk = 4
};
constexpr int kDrmNumResources = 5;

// The id that names no entity (and, as a fault-map key, the whole cluster).
constexpr uint64_t kDrmNoId = ~uint64_t{0};
// A limit, range or ratio of this value means "no limit".
constexpr int32_t kDrmNoLimit = 100000000;

using DrmIdSet = std::set<uint64_t>;

// The model's time: the monotonic clock in microseconds.
uint64_t DrmGetCurrentTime();

// The next id of the process-wide counter (0 first). Thread safe and lock-free.
uint64_t DrmNextId();

// value / total in extended precision; a total of 0 gives 2147483648.0 for a non-zero value
// and 0.0 for 0.
long double DrmResourceRatio(int64_t total, int32_t value);

// The largest ratio over the five resources, kept in single precision and starting at -1.0;
// a resource wins only when strictly greater, and then its index is written.
float DrmMaxResourceRatio(const int64_t totals[kDrmNumResources],
                          const int32_t values[kDrmNumResources], int32_t& index);
float DrmMaxResourceRatio32(const int32_t totals[kDrmNumResources],
                            const int32_t values[kDrmNumResources], int32_t& index);

// CPU and memory faults carry both amounts; disk gives NoDiskSpace, anything else the plain
// insufficient-resources fault. Replaces what `out` held.
void MakeInsufficientResourcesFault(int32_t resource, int32_t unreserved, int32_t requested,
                                    Pelion::Ref<DrmFault>& out);

// The first id of `a` that is also in `b`, or a.end().
DrmIdSet::const_iterator FindFirstCommonId(const DrmIdSet& a, const DrmIdSet& b);

} // namespace Lodar
