// Distributing group ranges down the group tree.
#include "qor/lodar/algo/drmRangeDistribution.h"

#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Lodar {

namespace {

int32_t Sat(int64_t x) {
   return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

// The key is a snapshot of the ratio, so an entry must be taken out and pushed again once its
// range's value changes.
struct HeapEntry {
   float sharesPerValue;
   DrmSettingRange* range;
};

// std heaps keep the largest first.
bool HeapLess(const HeapEntry& a, const HeapEntry& b) {
   return a.sharesPerValue < b.sharesPerValue;
}

} // namespace

// The casts rely on the children of a group view being views themselves, not the underlying groups
// and VMs.
DrmSettingRange& ChildRange(DrmNode& child, int kind) {
   if (child.IsGroup()) {
      return GetRange(static_cast<DrmRebalGroup&>(child)._ranges, kind);
   }
   return GetRange(static_cast<DrmRebalVm&>(child)._ranges, kind);
}

const DrmSettingRange& ChildRange(const DrmNode& child, int kind) {
   return ChildRange(const_cast<DrmNode&>(child), kind);
}

void AggregateGroupRanges(DrmRebalanceAlgorithm& algorithm, DrmRebalGroup& group, int kind) {
   for (const Pelion::Ref<DrmNode>& child : group._children) {
      if (child->IsGroup()) {
         AggregateGroupRanges(algorithm, static_cast<DrmRebalGroup&>(*child.Get()), kind);
      }
   }
   AggregateChildren(GetRange(group._ranges, kind), group, kind);
}

// Kinds 0 and 6 become unlimited, which makes DistributeRangesDown give each child its maximum.
// Kinds 3 and 9 keep the value they have. The rest take the smaller of the maximum and the total
// capacity, entry 0 for kinds up to 4 and entry 1 above.
void SetRootRangeValue(DrmRebalanceAlgorithm& algorithm, int kind) {
   DrmSettingRange& range = GetRange(algorithm._rootGroup->_ranges, kind);
   switch (kind) {
   case 0:
   case 6:
      range.value = kDrmNoLimit;
      break;
   case 3:
   case 9:
      break;
   default:
      range.value = Sat(std::min<int64_t>(range.max, algorithm._totalCapacity[kind > 4 ? 1 : 0]));
      break;
   }
}

void DistributeRangesDown(DrmRebalanceAlgorithm& algorithm, DrmRebalGroup& group, int kind) {
   // Checked again at each level, so once a VM clears the flag, groups not yet entered are skipped
   // while values already handed out stay.
   if ((kind == 4 || kind == 10) && !algorithm._proactive) {
      return;
   }
   if (GetRange(group._ranges, kind).value == kDrmNoLimit) {
      for (const Pelion::Ref<DrmNode>& child : group._children) {
         DrmSettingRange& range = ChildRange(*child.Get(), kind);
         range.value = range.max;
      }
   } else {
      DistributeGroupRange(algorithm, group, kind);
   }
   for (const Pelion::Ref<DrmNode>& child : group._children) {
      if (child->IsGroup()) {
         DistributeRangesDown(algorithm, static_cast<DrmRebalGroup&>(*child.Get()), kind);
         continue;
      }
      if (!DrmFeatureEnabled(74) || !algorithm._proactive || (kind != 4 && kind != 10)) {
         continue;
      }
      // Kind 4 is compared with kind 2 and kind 10 with kind 8, so the lower kind's values must be
      // in place before this walk.
      const auto& vm = static_cast<const DrmRebalVm&>(*child.Get());
      const int current = kind == 4 ? 2 : 8;
      if (GetRange(vm._ranges, current).value > GetRange(vm._ranges, kind).value) {
         algorithm._proactive = false;
      }
   }
}

// The children's values on entry are kept as a starting point, and only the parent's value beyond
// their sum is shared out, each child being held to its maximum.
void DistributeGroupRange(DrmRebalanceAlgorithm&, DrmRebalGroup& group, int kind) {
   const DrmSettingRange& parent = GetRange(group._ranges, kind);
   std::vector<DrmSettingRange*> children;
   children.reserve(group._children.size());
   int64_t slack = 0;
   int64_t totalShares = 0;
   int64_t totalValue = 0;
   for (const Pelion::Ref<DrmNode>& child : group._children) {
      DrmSettingRange& range = ChildRange(*child.Get(), kind);
      children.push_back(&range);
      // Capped at each step so that several children without a limit cannot push the sum past
      // kDrmNoLimit.
      slack = std::min<int64_t>(slack + range.max - range.value, kDrmNoLimit);
      totalShares += range.shares;
      totalValue += range.value;
   }
   const int64_t avail = parent.value - totalValue;
   if (children.empty()) {
      return;
   }
   if (children.size() == 1) {
      children[0]->value = Sat(children[0]->value + std::min(avail, slack));
      return;
   }
   // There is enough for everyone, so shares do not matter.
   if (slack <= avail) {
      for (DrmSettingRange* range : children) {
         range->value = range->max;
      }
      return;
   }

   int64_t remaining = avail;
   if (!IsDemandKind(kind)) {
      const auto n = static_cast<int64_t>(children.size());
      for (DrmSettingRange* range : children) {
         // The target is a total, not an increment. With 900 available, shares 2:1, values 100 and
         // 400 and maxima of 1000, the targets are 600 and 300: the first child gains 500, the
         // second nothing, and 400 remains for the heap. Without shares the split is even.
         const int64_t target = totalShares != 0 ? avail * range->shares / totalShares : avail / n;
         const int64_t grant = std::min<int64_t>(range->max, target) - range->value;
         if (grant > 0) {
            range->value = Sat(range->value + grant);
            remaining = std::max<int64_t>(remaining - grant, 0);
         }
      }
   }

   const int64_t minStep = kind <= 4 ? 5 : 2;
   std::vector<HeapEntry> heap;
   heap.reserve(children.size());
   for (DrmSettingRange* range : children) {
      heap.push_back({SharesPerValue(*range, kind), range});
      std::push_heap(heap.begin(), heap.end(), HeapLess);
   }
   // Each round feeds the child with the most shares per value, which lowers its ratio and lets
   // others catch up. Children at their maximum drop out, so the loop ends even when some amount
   // remains.
   while (remaining > 0 && !heap.empty()) {
      int64_t step = remaining / 100;
      // One percent of the remainder, held between minStep and 50: 10000 gives 50, 1000 gives 10,
      // and 300 gives 5 for kinds up to 4 but 3 for the others.
      step = step > 50 ? 50 : std::max(step, minStep);
      std::pop_heap(heap.begin(), heap.end(), HeapLess);
      DrmSettingRange* range = heap.back().range;
      heap.pop_back();
      const int64_t grant = std::min({step, remaining, int64_t{range->max} - range->value});
      range->value = Sat(range->value + grant);
      remaining = std::max<int64_t>(remaining - grant, 0);
      if (range->value < range->max) {
         heap.push_back({SharesPerValue(*range, kind), range});
         std::push_heap(heap.begin(), heap.end(), HeapLess);
      }
   }
}

} // namespace Lodar
