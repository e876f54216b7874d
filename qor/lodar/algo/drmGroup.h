// A resource pool of the cluster: a node of the pool tree that holds VMs and groups.
#pragma once

#include "qor/lodar/algo/drmEntities.h"

#include <map>
#include <set>
#include <utility>

namespace Lodar {

class DrmGroup : public DrmNode {
public:
   // No parent and the default allocation; the engine then sets both.
   DrmGroup(Pelion::Ref<DrmMoRef> moRef, const std::string& name, uint64_t id);
   ~DrmGroup() override;

   int32_t GetType() const override { return kDrmTypeGroup; }
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;
   // 4 for CPU, 16384 otherwise.
   int32_t GetSize(int rsc) const override { return rsc == kDrmCpu ? 4 : 16384; }
   // The reservation; when expandable, at least what the children hold.
   int32_t GetMin(int rsc) const override;

   // A node already held (by id) only gets its parent set again.
   void AddChild(DrmNode* node);
   // False, and the node untouched, when no child has its id.
   bool RemoveChild(DrmNode* node);
   // Sums of the children's GetMin; saturated at the 32-bit range instead of wrapping.
   int32_t SumChildrenMin(int rsc) const;
   // What a new child could still reserve, through expandable parents.
   int32_t GetAvailable(int rsc, bool ignoreExpandable) const;
   // The recorded base reservation of a child; an unknown id is entered as {0, 0}.
   int32_t GetChildMinBase(uint64_t id, int rsc);

   // The terms of the group's own allocation for resource `rsc`.
   int32_t Reservation(int rsc) const;
   int32_t Limit(int rsc) const;
   bool Expandable(int rsc) const;

   std::set<Pelion::Ref<DrmNode>, DrmIdLess> _children;
   std::map<uint64_t, DrmAlloc> _curAllocOnHost;
   std::map<uint64_t, std::pair<int32_t, int32_t>> _childMinBase;
};

} // namespace Lodar
