// Placement faults and the capacity shortfall of powered-on hosts.
#include "qor/lodar/algo/drmPlacementFaults.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Lodar {

namespace {

constexpr int32_t kReasonEnterStandby = 4;

FaultEntry NewFault(DrmFaultType type, Pelion::Ref<FaultArgument> argument = nullptr) {
   return {Pelion::Ref<DrmFault>(new DrmFault(type)), std::move(argument)};
}

} // namespace

// A module of another type leaves the requirement at zero. With 12000 required and 10000 powered
// on the shortfall is 2000; with 8000 required it is 0, never negative. Resources the algorithm
// does not handle stay 0.
void ComputeShortfall(const DrmRebalanceAlgorithm& algorithm, int32_t (&out)[kDrmNumResources]) {
   int64_t required[kDrmNumResources] = {};
   if (const auto* module = dynamic_cast<const DrmRebalanceModule*>(algorithm._module)) {
      const auto [cpu, mem] = module->GetRequiredCapacity();
      required[kDrmCpu] = cpu;
      required[kDrmMem] = mem;
   }
   std::fill(std::begin(out), std::end(out), 0);
   for (int32_t r : algorithm._resources) {
      out[r] =
          static_cast<int32_t>(std::max<int64_t>(required[r] - algorithm._poweredOnCapacity[r], 0));
   }
}

bool IsStandbyCapacitySufficient(const DrmRebalanceAlgorithm& algorithm) {
   int32_t shortfall[kDrmNumResources];
   ComputeShortfall(algorithm, shortfall);
   // A resource outside the algorithm's list has shortfall 0 and so counts as sufficient.
   return shortfall[kDrmCpu] == 0 && shortfall[kDrmMem] == 0;
}

bool CheckStandbyCapacity(const DrmRebalanceAlgorithm& algorithm, Pelion::Ref<DrmFault>& fault) {
   const int32_t* avail = algorithm._poweredOnCapacity;
   int32_t shortfall[kDrmNumResources];
   ComputeShortfall(algorithm, shortfall);
   const int32_t cpu = shortfall[kDrmCpu];
   const int32_t mem = shortfall[kDrmMem];
   bool reportCpu;
   if (cpu > 0 && mem > 0) {
      // Shares are compared, not amounts, because the two resources have different units. Lacking
      // 2000 of 10000 CPU is 0.2 and lacking 3000 of 30000 memory is 0.1, so CPU is reported.
      // Equal shares report memory.
      reportCpu =
          static_cast<double>(cpu) / avail[kDrmCpu] > static_cast<double>(mem) / avail[kDrmMem];
   } else if (cpu > 0 || mem > 0) {
      reportCpu = cpu > 0;
   } else {
      // Without a shortfall the caller's fault reference is left untouched.
      return false;
   }
   const int32_t r = reportCpu ? kDrmCpu : kDrmMem;
   fault = new DrmFault(reportCpu ? DrmFaultType::InsufficientStandbyCpuResource
                                  : DrmFaultType::InsufficientStandbyMemoryResource);
   fault->unreserved = avail[r];
   fault->requested = shortfall[r];
   return true;
}

void RecordStandbyCapacityFault(DrmRebalanceAlgorithm& algorithm, int32_t reason) {
   if (FindVmFaults(algorithm._faults, kReasonEnterStandby, kDrmNoId) != nullptr) {
      return;
   }
   Pelion::Ref<DrmFault> fault;
   if (CheckStandbyCapacity(algorithm, fault)) {
      AddFault(algorithm._faults, reason, kDrmNoId, kDrmNoId, {fault, nullptr});
   }
}

void RecordFailoverResourcesFault(DrmRebalanceAlgorithm& algorithm, int32_t reason, uint64_t vmId) {
   AddFault(algorithm._faults, reason, vmId, kDrmNoId,
            NewFault(DrmFaultType::InsufficientFailoverResources));
}

void RecordFailoverFaultsForGroups(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                   const std::list<Pelion::Ref<DrmInitPlaceGroup>>& groups) {
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         const uint64_t id = entry->_vm->GetId();
         // An entry already there may hold a more specific reason, so the general failover fault
         // is not added on top of it.
         if (FindVmFaults(algorithm._faults, reason, id) == nullptr) {
            RecordFailoverResourcesFault(algorithm, reason, id);
         }
      }
   }
}

void RecordVmPlacementFault(const DrmRebalVm& vm, const DrmFaultMap& hostFaults,
                            DrmFaultMap& vmFaults) {
   const uint64_t current = vm.GetRecordedHostId();
   const DrmIdSet& candidates = vm.GetCandidateHosts();
   // If the recorded host is a candidate, the reasons found for the VM on that host are the useful
   // ones and are copied over. Otherwise the host was never eligible, and the fault depends on
   // whether the VM has other candidates.
   if (candidates.count(current) != 0) {
      CopyFault(vmFaults, hostFaults, kDrmReasonPowerOnVm, vm.GetId(), current);
      return;
   }
   AddFault(vmFaults, kDrmReasonPowerOnVm, vm.GetId(), current,
            NewFault(candidates.empty() ? DrmFaultType::NoCompatibleHost
                                        : DrmFaultType::LodarDisabledOnVm));
}

void RecordUnmovableFaults(int32_t reason, const DrmResourceConsumerInfo& consumer,
                           DrmFaultMap& faults) {
   const int32_t kind = consumer.GetConsumerKind();
   // Kind 0 is reported under the consumer's own id, while kinds 1 and 2 are reported member by
   // member. Other kinds leave no fault.
   if (kind == 0) {
      AddFault(faults, reason, consumer.GetId(), kDrmNoId,
               NewFault(DrmFaultType::LodarDisabledOnVm));
      return;
   }
   if (kind != 1 && kind != 2) {
      return;
   }
   for (const DrmRebalVm* member : consumer._members) {
      if (member->IsAutomationDisabled()) {
         AddFault(faults, reason, member->GetId(), kDrmNoId,
                  NewFault(DrmFaultType::LodarDisabledOnVm));
      } else {
         // Automation does not hold this member back, so the fault blames a rule and names the
         // member in its argument.
         Pelion::Ref<RuleInfoArgument> rule(new RuleInfoArgument());
         rule->_entityA = member->GetId();
         AddFault(faults, reason, member->GetId(), kDrmNoId,
                  NewFault(DrmFaultType::RuleViolation, rule));
      }
   }
}

void MakeNoCompatibleHostFault(bool noHostAtAll, const std::string& vmName,
                               Pelion::Ref<DrmFault>& fault) {
   if (noHostAtAll) {
      fault = new DrmFault(DrmFaultType::NoCompatibleHost);
      return;
   }
   // Hosts exist here but the hard rules exclude them, so the fault also carries the VM's name.
   fault = new DrmFault(DrmFaultType::NoCompatibleHardAffinityHost);
   fault->name = vmName;
}

void SubtractHostCapacity(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                          int32_t (&capacity)[kDrmNumResources]) {
   // The array is changed in place and only for the algorithm's resources. There is no floor at
   // zero, which lets AddHostCapacity restore the exact former values.
   for (int32_t r : algorithm._resources) {
      capacity[r] -= host._reservationCapacity[r];
   }
}

void AddHostCapacity(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                     int32_t (&capacity)[kDrmNumResources]) {
   for (int32_t r : algorithm._resources) {
      capacity[r] += host._reservationCapacity[r];
   }
}

bool ComparePowerOnOrder(const PowerOnOrder& order, const DrmRebalHost* a, const DrmRebalHost* b) {
   if (a == nullptr || b == nullptr) {
      return true;
   }
   // When the hosts differ in this attribute it decides alone, and capacity is not looked at.
   if (order.useHostAttr7 && a->GetHostAttr7() != b->GetHostAttr7()) {
      return a->GetHostAttr7() == 1 ? order.attr7OneFirst : !order.attr7OneFirst;
   }
   const double tolerance = 0.01 * order.tolerancePct;
   const double va = a->_rawCapacity[order.resource];
   const double vb = b->_rawCapacity[order.resource];
   // The difference is taken relative to the larger host. With tolerancePct 10, capacities 80 and
   // 100 differ by 0.2 and the smaller goes first, while 95 and 100 differ by 0.05 and fall
   // through to the other resource.
   if (va < vb && (vb - va) / vb >= tolerance) {
      return true;
   }
   if (vb < va && (va - vb) / va >= tolerance) {
      return false;
   }
   // The second resource only breaks near ties of the first. Near ties do not chain: at 10
   // percent, 100 ties with 108 and 108 with 117, yet 100 sorts before 117.
   const int32_t other = order.resource == kDrmCpu ? kDrmMem : kDrmCpu;
   const double oa = a->_rawCapacity[other];
   const double ob = b->_rawCapacity[other];
   // Returning here for equal values also keeps the division below from having a zero divisor when
   // capacities are not negative.
   if (oa >= ob) {
      return false;
   }
   return (ob - oa) / ob >= tolerance;
}

bool HostHasSpareVm(const DrmRebalHost& host) {
   return std::any_of(host._vms.begin(), host._vms.end(),
                      [](const auto& entry) { return entry.second->IsSpare(); });
}

} // namespace Lodar
