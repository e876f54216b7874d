// Resource-pool groups: children, effective reservations and the group record.
#include "qor/lodar/algo/drmGroup.h"

#include "qor/lodar/algo/drmDump.h"

#include <algorithm>
#include <limits>

namespace Lodar {

namespace {

// Maintains a pool's children and works out what the pool holds and what it can still give. GetMin
// looks down the tree, through SumChildrenMin into nested pools, while GetAvailable climbs through
// the parents. Sums are taken in 64 bits and clamped only on return. A child's parent pointer and
// the set of children describe the same link, so adding, removing and destruction update both.
// Dump and Load must keep the same order: the per-host allocations first, then the base node's
// record.
int32_t Saturate(int64_t value) {
   return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

} // namespace

DrmGroup::DrmGroup(Pelion::Ref<DrmMoRef> moRef, const std::string& name, uint64_t id)
    : DrmNode(id, std::move(moRef), name, nullptr, DrmResourceConfigSpec()) {
   _alloc = DrmAlloc();
}

DrmGroup::~DrmGroup() {
   _childMinBase.clear();
   _curAllocOnHost.clear();
   for (const auto& child : _children) {
      // A child may since have been added to another group, and clearing its parent then would cut
      // the new link.
      if (child->_parent == this) {
         child->SetParent(nullptr);
      }
   }
   _children.clear();
}

int32_t DrmGroup::Reservation(int rsc) const {
   const DrmResourceAlloc& a = _alloc.Get(rsc);
   return a.reservationSet ? a.reservation : 0;
}

int32_t DrmGroup::Limit(int rsc) const {
   const DrmResourceAlloc& a = _alloc.Get(rsc);
   return a.limitSet ? a.limit : kDrmNoLimit;
}

bool DrmGroup::Expandable(int rsc) const {
   return _alloc.Get(rsc).expandable == 1;
}

int32_t DrmGroup::GetMin(int rsc) const {
   int32_t reservation = Reservation(rsc);
   if (Expandable(rsc)) {
      // With reservation 1000 and children holding 1500, an expandable pool reports 1500 and a
      // fixed one 1000.
      return std::max(reservation, SumChildrenMin(rsc));
   }
   return reservation;
}

void DrmGroup::AddChild(DrmNode* node) {
   // The set is ordered by id, so the lookup by id is a search, not a scan: a pool of
   // thousands of VMs is filled one child at a time, mostly in ascending id order, so the end
   // is tried first.
   _children.insert(_children.end(), Pelion::Ref<DrmNode>(node));
   node->SetParent(this);
}

bool DrmGroup::RemoveChild(DrmNode* node) {
   auto found =
       std::find_if(_children.begin(), _children.end(),
                    [&](const Pelion::Ref<DrmNode>& c) { return c->GetId() == node->GetId(); });
   if (found == _children.end()) {
      return false;
   }
   // Done before the erase, since the set's reference may be the last one keeping the node alive.
   node->SetParent(nullptr);
   _children.erase(found);
   return true;
}

int32_t DrmGroup::SumChildrenMin(int rsc) const {
   int64_t sum = 0;
   for (const auto& child : _children) {
      sum += child->GetMin(rsc);
   }
   return Saturate(sum);
}

int32_t DrmGroup::GetAvailable(int rsc, bool ignoreExpandable) const {
   const int64_t children = SumChildrenMin(rsc);
   const int64_t own = std::min(Reservation(rsc), Limit(rsc)) - children;
   if (_parent == nullptr || (!ignoreExpandable && !Expandable(rsc))) {
      return Saturate(own);
   }
   // A negative own share counts as zero here: an expandable pool's GetMin already charges its
   // parent for what the children hold beyond the reservation, so subtracting it again would count
   // it twice.
   const int64_t up =
       int64_t{_parent->GetAvailable(rsc, ignoreExpandable)} + std::max<int64_t>(own, 0);
   const int64_t cap = Limit(rsc) - children;
   // With reservation 1000, children 400 and 500 available above, up is 1100; a limit of 1200 caps
   // the result at 800.
   return Saturate(std::min(up, cap));
}

int32_t DrmGroup::GetChildMinBase(uint64_t id, int rsc) {
   // An existing pair is kept, and the possible insertion is why this method is not const.
   auto& entry = _childMinBase.try_emplace(id, 0, 0).first->second;
   return rsc == kDrmCpu ? entry.first : entry.second;
}

void DrmGroup::Dump(FILE* file) const {
   std::fprintf(file, "DrmGroup::_curAllocOnHost\t%zu\n", _curAllocOnHost.size());
   for (const auto& [hostId, alloc] : _curAllocOnHost) {
      std::fprintf(file, "%llu\t", static_cast<unsigned long long>(hostId));
      alloc.Dump(file);
   }
   DrmNode::Dump(file);
}

bool DrmGroup::Load(FILE* file) {
   int count = 0;
   // If the header can't be read, count stays 0 and the loop is skipped.
   DrmDumpScan(file, "DrmGroup::_curAllocOnHost\t%d\n", &count);
   bool ok = true;
   for (int i = 0; i < count; ++i) {
      unsigned long long hostId = 0;
      if (DrmDumpScan(file, "%llu\t", &hostId) != 1) {
         break;
      }
      DrmAlloc alloc;
      // Load comes first in the condition so that the record is read, and the file moves on, even
      // after an earlier one failed.
      ok = alloc.Load(file) && ok;
      _curAllocOnHost[hostId] = alloc;
   }
   return DrmNode::Load(file) && ok;
}

} // namespace Lodar
