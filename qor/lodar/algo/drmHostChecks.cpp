// Host view checks and host sets.
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmSnapshot.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

// Answers questions about host views: whether reservations exceed capacity, whether a consumer
// fits, whether the VMs on a host may share it, and which hosts are in a given state. The checks
// read a view's stored figures and do not refresh them, so those figures must be current before a
// check. HostIsSound combines the reservation, anti-affinity and affinity checks into one verdict.
// The functions that collect host ids add to the caller's set without clearing it.
bool ReservationViolated(const DrmResourceProvider& host, float* ratios) {
   if (ratios != nullptr) {
      std::fill(ratios, ratios + kDrmNumResources, 0.0f);
   }
   bool violated = false;
   for (int r : host._resources) {
      if (ratios != nullptr) {
         // A host without capacity reads as far over it, never as a division by zero.
         ratios[r] = host._reservationCapacity[r] == 0
                         ? (host._reserved[r] == 0 ? 0.0f : 2147483648.0f)
                         : static_cast<float>(host._reserved[r]) /
                               static_cast<float>(host._reservationCapacity[r]);
      }
      // Exact integers decide the violation, not the rounded ratio. Without a ratio array the
      // first hit settles the answer; with one, the loop goes on so that the remaining ratios are
      // filled too.
      if (host._reserved[r] > host._reservationCapacity[r]) {
         violated = true;
         if (ratios == nullptr) {
            return true;
         }
      }
   }
   return violated;
}

// Runs the host's own capacity test first, then compares resource by resource. On a false result
// from that first test, the fault is the one it left.
bool CanHostConsumer(const DrmResourceProvider& host, const DrmResourceConsumerInfo& consumer,
                     FaultEntry& faultSlot, bool checkCommitted) {
   if (!host.HasCapacityFor(consumer, faultSlot)) {
      return false;
   }
   // The cast is unchecked, so the provider passed in must really be a DrmRebalHost.
   const auto& view = static_cast<const DrmRebalHost&>(host);
   for (int r : host._resources) {
      const int64_t capacity = host._reservationCapacity[r];
      if (checkCommitted) {
         // Adds the members' minimums to the stored sum that RecomputeCountedMins builds. Spares
         // are left out on both sides, so the two parts stay comparable.
         int64_t committed = host._nodeFigureCounted[r];
         for (const DrmRebalVm* member : consumer._members) {
            if (!member->IsSpare()) {
               committed += member->GetMin(r);
            }
         }
         if (committed > capacity) {
            faultSlot = {new DrmFault(DrmFaultType::InsufficientResources), nullptr};
            return false;
         }
      }
      // With 6000 reserved, a demand of 3000 and a capacity of 8000, wanted is 9000 and a CPU
      // fault reports 8000 against 9000. An exact fit passes.
      const int64_t wanted = int64_t{consumer.GetDemandOnHost(r, view)} + host._reserved[r];
      if (wanted <= capacity) {
         continue;
      }
      switch (r) {
      case kDrmCpu:
         faultSlot = {new DrmFault(DrmFaultType::InsufficientHostCpuCapacity),
                      new ResourceFaultArgument(capacity, wanted)};
         break;
      case kDrmMem:
         faultSlot = {new DrmFault(DrmFaultType::InsufficientHostMemoryCapacity),
                      new ResourceFaultArgument(capacity * 1048576, wanted * 1048576)};
         break;
      case kDrmReservIops:
         faultSlot = {new DrmFault(DrmFaultType::InsufficientStorageIops),
                      new ResourceFaultArgument(capacity, wanted)};
         break;
      case kDrmDisk:
         faultSlot = {new DrmFault(DrmFaultType::NoDiskSpace), nullptr};
         break;
      default:
         break;
      }
      return false;
   }
   return true;
}

// All slots are cleared first, including resources the host does not list, so no old sum survives
// and calling it again gives the same result.
void RecomputeCountedMins(DrmResourceProvider& host) {
   std::fill(host._nodeFigureCounted, host._nodeFigureCounted + kDrmNumResources, 0);
   for (const auto& [id, vm] : host._vms) {
      if (!vm || vm->IsSpare()) {
         continue;
      }
      for (int r : host._resources) {
         host._nodeFigureCounted[r] += vm->GetMin(r);
      }
   }
}

DrmIdSet HostVmIds(const DrmResourceProvider& host) {
   DrmIdSet ids;
   for (const auto& entry : host._vms) {
      // The end hint saves a search when ids arrive in ascending order; a wrong hint would cost
      // time, not correctness.
      ids.insert(ids.end(), entry.first);
   }
   return ids;
}

bool NoIncompatibleVmsTogether(const DrmResourceProvider& host) {
   // Ids come from the map keys, so a VM whose view is null still counts as present when another
   // VM's incompatible set names it.
   const DrmIdSet ids = HostVmIds(host);
   for (const auto& [id, vm] : host._vms) {
      if (!vm) {
         continue;
      }
      const DrmIdSet& incompatible = vm->GetIncompatibleVms();
      if (!incompatible.empty() && FindFirstCommonId(incompatible, ids) != incompatible.end()) {
         return false;
      }
   }
   return true;
}

bool AffineVmsTogether(const DrmResourceProvider& host) {
   const DrmIdSet ids = HostVmIds(host);
   DrmIdSet seen;
   for (const auto& [id, vm] : host._vms) {
      if (!vm) {
         continue;
      }
      const DrmIdSet& affine = vm->GetAffineVms();
      if (affine.empty()) {
         continue;
      }
      // The smaller of the VM's own id and the first affine id stands for the group, so a group is
      // checked once. For 3, 5 and 9, each of the three yields key 3, provided each lists the
      // others in ascending order.
      const uint64_t key = std::min(id, *affine.begin());
      if (!seen.insert(key).second) {
         continue;
      }
      for (uint64_t other : affine) {
         if (ids.count(other) == 0) {
            return false;
         }
      }
   }
   return true;
}

bool HostIsSound(const DrmResourceProvider& host, bool checkAffinity) {
   const int32_t state = host._hostState;
   // Hosts in states other than 1, 4 and 6 are sound only while they hold no VMs.
   if (state != 1 && state != 4 && state != 6 && !host._vms.empty()) {
      return false;
   }
   if (ReservationViolated(host, nullptr) || !NoIncompatibleVmsTogether(host)) {
      return false;
   }
   return !checkAffinity || AffineVmsTogether(host);
}

bool AffineVmsAllowHost(const DrmResourceConsumerInfo& consumer, uint64_t hostId,
                        const DrmSnapshot& algorithm) {
   for (uint64_t id : consumer.GetAffineVms()) {
      const DrmRebalVm* view = algorithm.FindVm(id);
      // Affine VMs that are unknown to the snapshot or still waiting for a host put no constraint
      // on the choice. One already placed on another host rules this host out.
      if (view != nullptr && !view->IsUnplacedPowerOn() && view->GetHostId() != hostId) {
         return false;
      }
   }
   return true;
}

// Keeps the ids and swaps the views for those of the other snapshot. An id that snapshot does not
// know can end up with a null view, which is why the loops over _vms test for null.
void RebindHostVms(DrmResourceProvider& host, const DrmSnapshot& other) {
   for (auto& [id, view] : host._vms) {
      view = other.FindVm(id);
   }
}

void UsableHostIds(const DrmSnapshot& algorithm, DrmIdSet& out) {
   for (const auto& [id, view] : algorithm._rebalHosts) {
      const int32_t state = view->_hostState;
      if (state == 1 || state == 5 || state == 6) {
         out.insert(id);
      }
   }
}

void HostIdsInState(const DrmSnapshot& algorithm, int32_t state, DrmIdSet& out) {
   for (const auto& [id, view] : algorithm._rebalHosts) {
      // State 7 acts as a wildcard that matches hosts in whatever state they are.
      if (state == 7 || view->_hostState == state) {
         out.insert(id);
      }
   }
}

void BalancingHostIdsInState(const DrmSnapshot& algorithm, int32_t state, DrmIdSet& out) {
   // The exclusion applies just when CPU is the first resource being balanced. The empty test has
   // to precede the index.
   const bool exclude =
       algorithm._module->GetOptions().GetBoolOption(kOptExcludeFailoverHostFromSD) &&
       !algorithm._resources.empty() && algorithm._resources[0] == kDrmCpu;
   for (const auto& [id, view] : algorithm._rebalHosts) {
      if (exclude && view->_host->_refusesPlacement) {
         continue;
      }
      if (state == 7 || view->_hostState == state) {
         out.insert(id);
      }
   }
}

int32_t SumHostCapacity(const DrmSnapshot& algorithm, int32_t state, int rsc) {
   int64_t sum = 0;
   for (const auto& [id, view] : algorithm._rebalHosts) {
      // Here 7 is compared like an ordinary state, unlike in the id collectors. The sum is kept in
      // 64 bits and clamped, so a very large cluster reads as INT32_MAX instead of wrapping to a
      // negative number.
      if (view->_hostState == state) {
         sum += view->_reservationCapacity[rsc];
      }
   }
   return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

} // namespace Lodar
