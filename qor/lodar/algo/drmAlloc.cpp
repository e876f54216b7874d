// Allocation records: construction from the engine's settings, shares and the record.
#include "qor/lodar/algo/drmAlloc.h"

#include "lib/log/panic.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmLoggers.h"

namespace Lodar {

namespace {

void FillFromSpec(DrmResourceAlloc& alloc,
                  const Pelion::Optional<DrmResourceAllocationInfo>& from) {
   alloc.reservationSet = false;
   alloc.limitSet = false;
   alloc.overheadLimitSet = false;
   alloc.expandable = -1;
   if (!from.IsSet()) {
      alloc.level = kDrmSharesNormal;
      return;
   }
   const DrmResourceAllocationInfo& info = *from;
   if (info.reservation.IsSet()) {
      alloc.reservation = static_cast<int32_t>(*info.reservation);
      alloc.reservationSet = true;
   }
   if (info.expandableReservation.IsSet()) {
      alloc.expandable = *info.expandableReservation ? 1 : 0;
   }
   if (info.limit.IsSet()) {
      alloc.limit = static_cast<int32_t>(*info.limit);
      alloc.limitSet = true;
   }
   if (info.overheadLimit.IsSet()) {
      alloc.overheadLimit = static_cast<int32_t>(*info.overheadLimit);
      alloc.overheadLimitSet = true;
   }
   if (info.shares.IsSet()) {
      alloc.shares = info.shares->shares;
      alloc.level = info.shares->level;
   } else {
      alloc.level = kDrmSharesNormal;
   }
   if (alloc.limitSet && alloc.limit == -1) {
      alloc.limitSet = false;
   }
   if (alloc.overheadLimitSet && alloc.overheadLimit == -1) {
      alloc.overheadLimitSet = false;
   }
}

void DumpResource(const DrmResourceAlloc& a, FILE* file) {
   std::fprintf(file, "ResourceAllocationInfo\t%u\t%d\t%u\t%u\t%u\t%d\t%u\t%d\n",
                a.reservationSet ? 1u : 0u, a.reservationSet ? a.reservation : 0,
                a.expandable != -1 ? 1u : 0u, a.expandable == 1 ? 1u : 0u, a.limitSet ? 1u : 0u,
                a.limitSet ? a.limit : 0, a.overheadLimitSet ? 1u : 0u,
                a.overheadLimitSet ? a.overheadLimit : 0);
   std::fprintf(file, "SharesInfo\t%d\t%d\n", a.shares, a.level);
}

bool LoadResource(DrmResourceAlloc& a, FILE* file) {
   int reservationSet = 0, reservation = 0, expandableSet = 0, expandable = 0;
   int limitSet = 0, limit = 0, overheadSet = 0, overhead = 0;
   DrmDumpScan(file, "ResourceAllocationInfo\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", &reservationSet,
               &reservation, &expandableSet, &expandable, &limitSet, &limit, &overheadSet,
               &overhead);
   a.reservationSet = reservationSet != 0;
   if (a.reservationSet) {
      a.reservation = reservation;
   }
   a.expandable = expandableSet == 0 ? -1 : (expandable != 0 ? 1 : 0);
   a.limitSet = limitSet != 0;
   if (a.limitSet) {
      a.limit = limit;
   }
   a.overheadLimitSet = overheadSet != 0;
   if (a.overheadLimitSet) {
      a.overheadLimit = overhead;
   }
   int shares = a.shares, level = a.level;
   DrmDumpScan(file, "SharesInfo\t%d\t%d\n", &shares, &level);
   a.shares = shares;
   if (level < kDrmSharesLow || level > kDrmSharesCustom) {
      DrmLog(Pelion::Service::kLogError, "DrmAlloc::Load: unknown share level %1", level);
      return false;
   }
   a.level = level;
   return true;
}

} // namespace

DrmAlloc::DrmAlloc() {
   _cpu.shares = 4000;
   _mem.shares = 163840;
}

DrmAlloc::DrmAlloc(const DrmResourceConfigSpec& spec, bool empty, uint64_t tag) : DrmAlloc() {
   _empty = empty;
   _tag = tag;
   FillFromSpec(_cpu, spec.cpuAllocation);
   FillFromSpec(_mem, spec.memoryAllocation);
}

void DrmAlloc::SetLimit(int resource, const Pelion::Optional<int64_t>& value) {
   DrmResourceAlloc& alloc = Get(resource);
   if (value.IsSet() && *value != -1) {
      alloc.limit = static_cast<int32_t>(*value);
      alloc.limitSet = true;
   } else {
      alloc.limitSet = false;
   }
}

int32_t DrmAlloc::GetShares(int resource, int32_t amount) const {
   const DrmResourceAlloc& alloc = Get(resource);
   if (alloc.level == kDrmSharesCustom) {
      return alloc.shares;
   }
   static const int32_t kCpuFactors[] = {500, 1000, 2000};
   static const int32_t kMemFactors[] = {5, 10, 20};
   if (alloc.level < kDrmSharesLow || alloc.level > kDrmSharesHigh) {
      NOT_REACHED();
   }
   return (resource == 0 ? kCpuFactors : kMemFactors)[alloc.level] * amount;
}

void DrmAlloc::Dump(FILE* file) const {
   std::fputs("DrmAlloc\n", file);
   std::fputs("ResourceConfigSpec\n", file);
   DumpResource(_cpu, file);
   DumpResource(_mem, file);
   std::fprintf(file, "empty\t%d\t%llu\n", _empty ? 1 : 0, static_cast<unsigned long long>(_tag));
}

bool DrmAlloc::Load(FILE* file) {
   DrmDumpScan(file, "DrmAlloc\n");
   DrmDumpScan(file, "ResourceConfigSpec\n");
   bool ok = LoadResource(_cpu, file);
   ok = LoadResource(_mem, file) && ok;
   int empty = 0;
   unsigned long long tag = _tag;
   DrmDumpScan(file, "empty\t%d\t%llu\n", &empty, &tag);
   if (empty != 0) {
      _empty = true;
   }
   _tag = tag;
   return ok;
}

} // namespace Lodar
