// Power-on of one VM.
#include "qor/lodar/algo/drmPowerOn.h"

#include "qor/lodar/algo/drmHostSearch.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmPlaceOnHost.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace Lodar {

namespace {

// The members of a view are placed or refused together, so each one gets the same entry.
void RecordForMembers(const DrmRebalVm& view, const FaultEntry& entry, DrmFaultMap& vmFaults) {
   for (const DrmRebalVm* member : view._members) {
      AddFault(vmFaults, kDrmReasonPowerOnVm, member->GetId(), kDrmNoId, entry);
   }
}

} // namespace

int32_t PowerOnVm(const DrmModule& module, DrmRebalVm& view, int32_t makeRoomLevel,
                  DrmRebalanceAlgorithm& algorithm, DrmFaultMap& vmFaults) {
   // Held: a search that succeeds replaces the views, this one among them.
   Pelion::Ref<DrmRebalVm> v(&view);
   // Emptied first because these faults may be copied into vmFaults below and must concern this VM
   // only.
   algorithm._faults.clear();
   std::map<uint64_t, int32_t> votes;
   uint64_t preferredHost = kDrmNoId;
   int32_t bestCount = 0;
   for (const DrmRebalVm* member : view._members) {
      // One member in the wrong state fails the whole view before any placement is tried.
      if (!member->IsPoweringOn() || member->GetHostId() != kDrmNoId) {
         DrmLog(Pelion::Service::kLogError,
                "Failing VM power-on. %1 is in state poweringOn = %2 with hostId = %3",
                member->GetId(), member->IsPoweringOn(), member->GetHostId());
         RecordForMembers(view, {new DrmFault(DrmFaultType::InvalidState), nullptr}, vmFaults);
         return 1;
      }
      const uint64_t h = member->GetRecordedHostId();
      if (h != kDrmNoId) {
         const int32_t count = ++votes[h];
         // The host recorded by most members is preferred. On a tie the first to reach the count
         // wins: for A, B, B, A that is B.
         if (count > bestCount) {
            bestCount = count;
            preferredHost = h;
         }
      }
   }

   // Summed in 64 bits: a large cluster's entitlements overflow 32 bits.
   int64_t demandSum[kDrmNumResources] = {};
   int64_t capacity[kDrmNumResources] = {};
   for (int32_t r : module._resources) {
      for (const auto& [id, vm] : algorithm._rebalVms) {
         demandSum[r] += vm->GetEntitlement(r);
      }
      int64_t sum = 0;
      for (const auto& [id, host] : algorithm._rebalHosts) {
         // Only hosts in state 1 count towards the capacity.
         if (host->_hostState == 1) {
            sum += host->_reservationCapacity[r];
         }
      }
      capacity[r] = sum;
   }
   int32_t demand[kDrmNumResources] = {};
   for (int r = 0; r < kDrmNumResources; ++r) {
      demand[r] = static_cast<int32_t>(std::clamp<int64_t>(demandSum[r], INT32_MIN, INT32_MAX));
   }
   int32_t overResource = 0;
   // Taken before placement changes anything; the result is used only for the fallback fault at
   // the end.
   DrmMaxResourceRatio(capacity, demand, overResource);

   uint64_t host = PlaceVmOnOneHost(algorithm, *v, preferredHost, true, vmFaults);
   bool searched = false;
   // Level 0 forbids moving other VMs, and a level above 1 passes true to the search.
   if (host == kDrmNoId && makeRoomLevel > 0) {
      searched = true;
      const uint64_t id = v->GetId();
      host = PlaceByMovingOthers(algorithm, *v, makeRoomLevel > 1);
      if (host != kDrmNoId) {
         // The reasons collected by the failed first attempt no longer apply.
         vmFaults.clear();
         // The search may have replaced the views, so the VM is looked up by the id saved
         // beforehand; the totals below need its current members.
         if (DrmRebalVm* found = algorithm.FindVm(id)) {
            v = found;
         }
      }
   }
   if (host != kDrmNoId) {
      for (const DrmRebalVm* member : v->_members) {
         algorithm._clusterTotals.AddVm(member->Vm());
      }
      return 0;
   }
   // Reasons are taken in order: those of the first attempt, then the algorithm's own, and only if
   // both are empty a fault built from the cluster sums.
   if (searched) {
      if (vmFaults.empty()) {
         vmFaults = algorithm._faults;
      }
      if (vmFaults.empty()) {
         FaultEntry entry;
         if (overResource == kDrmCpu || overResource == kDrmMem) {
            const int32_t entitlement = v->GetRangeValue(overResource == kDrmCpu ? 3 : 9);
            entry.fault =
                new DrmFault(overResource == kDrmCpu ? DrmFaultType::InsufficientCpuResources
                                                     : DrmFaultType::InsufficientMemoryResources);
            // The VM's entitlement is added back to what is left: capacity 10000, demand 10500 and
            // entitlement 800 give 300 unreserved against 800 requested.
            entry.fault->unreserved =
                capacity[overResource] - demandSum[overResource] + entitlement;
            entry.fault->requested = entitlement;
         }
         RecordForMembers(*v, entry, vmFaults);
      }
   }
   return 1;
}

} // namespace Lodar
