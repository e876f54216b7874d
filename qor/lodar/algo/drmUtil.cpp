// Shared helpers of the model.
#include "qor/lodar/algo/drmUtil.h"

#include "pelion/core/Clock.h"

#include <atomic>

namespace Lodar {

namespace {

// Supplies the clock, ids, resource ratios, insufficient-resource faults and set search used by
// the model. The ratio functions for 32-bit and 64-bit totals share one template, which widens the
// totals and leaves division by zero to DrmResourceRatio. Ids come from a single atomic counter;
// the other helpers keep no state here.
std::atomic<uint64_t> nextId{0};

// With ratios 0.5, 0.75 and then 0.2, index moves from 0 to 1 and stays there. If no ratio exceeds
// -1.0, index is never written, so the caller's value remains.
template <typename Total>
float MaxRatio(const Total totals[kDrmNumResources], const int32_t values[kDrmNumResources],
               int32_t& index) {
   float best = -1.0f;
   for (int32_t r = 0; r < kDrmNumResources; ++r) {
      // Compared in single precision, so ratios equal to float precision keep the first.
      float ratio =
          static_cast<float>(DrmResourceRatio(static_cast<int64_t>(totals[r]), values[r]));
      if (ratio > best) {
         best = ratio;
         index = r;
      }
   }
   return best;
}

} // namespace

uint64_t DrmGetCurrentTime() {
   return Pelion::System::GetMonotonicTime();
}

uint64_t DrmNextId() {
   uint64_t current = nextId.load();
   // A failed exchange, spurious or not, reloads current, so the next attempt uses the latest
   // value. The caller gets the number before the increment.
   while (!nextId.compare_exchange_weak(current, current + 1)) {
   }
   return current;
}

long double DrmResourceRatio(int64_t total, int32_t value) {
   if (total == 0) {
      return value != 0 ? 2147483648.0L : 0.0L;
   }
   return static_cast<long double>(value) / static_cast<long double>(total);
}

float DrmMaxResourceRatio(const int64_t totals[kDrmNumResources],
                          const int32_t values[kDrmNumResources], int32_t& index) {
   return MaxRatio(totals, values, index);
}

float DrmMaxResourceRatio32(const int32_t totals[kDrmNumResources],
                            const int32_t values[kDrmNumResources], int32_t& index) {
   return MaxRatio(totals, values, index);
}

void MakeInsufficientResourcesFault(int32_t resource, int32_t unreserved, int32_t requested,
                                    Pelion::Ref<DrmFault>& out) {
   Pelion::Ref<DrmFault> fault;
   switch (resource) {
   case kDrmCpu:
      fault = new DrmFault(DrmFaultType::InsufficientCpuResources);
      break;
   case kDrmMem:
      fault = new DrmFault(DrmFaultType::InsufficientMemoryResources);
      break;
   case kDrmDisk:
      fault = new DrmFault(DrmFaultType::NoDiskSpace);
      break;
   default:
      fault = new DrmFault(DrmFaultType::InsufficientResources);
      break;
   }
   if (resource == kDrmCpu || resource == kDrmMem) {
      fault->unreserved = unreserved;
      fault->requested = requested;
   }
   out = fault;
}

DrmIdSet::const_iterator FindFirstCommonId(const DrmIdSet& a, const DrmIdSet& b) {
   auto ia = a.begin();
   auto ib = b.begin();
   // Both sets are sorted, so the smaller id cannot occur later in the other set and is skipped.
   // For {2,5,9} and {3,5} the walk passes 2, then 3, and stops at 5.
   while (ia != a.end() && ib != b.end()) {
      if (*ia < *ib) {
         ++ia;
      } else if (*ib < *ia) {
         ++ib;
      } else {
         return ia;
      }
   }
   return a.end();
}

} // namespace Lodar
