// The CPU and memory settings of a node of the resource-pool tree.
#pragma once

#include "qor/lodar/algo/drmResourceSpec.h"

#include <cstdint>
#include <cstdio>

namespace Lodar {

// One resource's settings. The expandable reservation is tri-state: -1 unset, 0, 1.
struct DrmResourceAlloc {
   int32_t reservation = 0;
   bool reservationSet = true;
   int8_t expandable = 1;
   int32_t limit = 0;
   bool limitSet = false;
   int32_t overheadLimit = 0;
   bool overheadLimitSet = false;
   int32_t shares = 0;
   int32_t level = kDrmSharesNormal;
   bool operator==(const DrmResourceAlloc&) const = default;
};

// A plain value, copied field by field.
class DrmAlloc {
public:
   // Nothing empty, tag all ones, reservations 0 and set, expandable, no limits, normal
   // shares (4000 CPU, 163840 memory).
   DrmAlloc();
   // From the engine's settings; a limit or overhead limit of -1 counts as unset.
   DrmAlloc(const DrmResourceConfigSpec& spec, bool empty, uint64_t tag);

   DrmResourceAlloc& Get(int resource) { return resource == 0 ? _cpu : _mem; }
   const DrmResourceAlloc& Get(int resource) const { return resource == 0 ? _cpu : _mem; }

   // A present value other than -1 becomes the limit (low 32 bits); otherwise the limit is
   // unset and the stored number left alone.
   void SetLimit(int resource, const Pelion::Optional<int64_t>& value);

   // The stored shares at level custom, else the level's factor times `amount` (vCPUs for
   // CPU, MB for memory). A level outside 0..3 stops the process.
   int32_t GetShares(int resource, int32_t amount) const;

   void Dump(FILE* file) const;
   // False, with a log line, when the record names a share level that does not exist; such a
   // record would later stop the process in GetShares.
   bool Load(FILE* file);

   bool operator==(const DrmAlloc&) const = default;

   bool _empty = false;
   uint64_t _tag = ~uint64_t{0};
   DrmResourceAlloc _cpu;
   DrmResourceAlloc _mem;
};

} // namespace Lodar
