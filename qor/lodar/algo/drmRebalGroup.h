// The algorithm's view of a resource-pool group: its node data, ranges and child views.
#pragma once

#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include <cstdint>
#include <set>

namespace Lodar {

class DrmRebalGroup : public DrmNode {
public:
   explicit DrmRebalGroup(Pelion::Ref<DrmGroup> group);

   int32_t GetType() const override { return kDrmTypeGroup; }
   int32_t GetSize(int rsc) const override { return _group->GetSize(rsc); }
   int32_t GetMin(int rsc) const override { return _group->GetMin(rsc); }
   virtual uint64_t GetHostId() const { return kDrmNoId; }

   bool IsRoot() const { return _group->GetParentId() == kDrmNoId; }

   DrmRangeBlock _ranges;
   // Group views and VM views, ascending id; the snapshot's maps own them.
   std::set<Pelion::Ref<DrmNode>, DrmIdLess> _children;
   Pelion::Ref<DrmGroup> _group;
};

} // namespace Lodar
