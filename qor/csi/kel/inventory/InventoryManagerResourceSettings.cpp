// The agent's own resource pool on the host, and the flattened shares of a VM restarted here.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "ostra/FaultThrow.h"
#include "qor/common/QorRuvoResources.h"
#include "qor/common/QorUtil.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Csi::Inventory {
namespace {

// A rate times a size as a shares number. Clamped: a large rate over a large VM exceeds the
// 32-bit range, and converting such a value would be undefined.
int32_t FlattenedSharesNumber(double rate, int32_t size) {
   // Truncation is toward zero: a rate of 333.5 over 3 units is 1000.5 and becomes 1000.
   const double value = std::trunc(rate * double(size));
   // Written as a negated less-than so that a NaN, which fails every comparison, also ends here
   // and never reaches the integer conversion.
   if (!(value < double(std::numeric_limits<int32_t>::max()))) {
      return std::numeric_limits<int32_t>::max();
   }
   if (value <= double(std::numeric_limits<int32_t>::min())) {
      return std::numeric_limits<int32_t>::min();
   }
   return int32_t(value);
}

// The allocation's shares number, 0 when it has none.
int64_t SharesOf(const Tovan::ResourceAllocationInfo* allocation) {
   return allocation != nullptr && allocation->GetShares() != nullptr
              ? int64_t(allocation->GetShares()->GetShares())
              : 0;
}

// Sets the flattened number in the fetched allocation (a private copy) and hands it to the
// spec whole; true when the number changed.
bool FlattenOne(const char* tag, const char* resource, const std::string& vmId, double rate,
                int32_t size, Tovan::ResourceAllocationInfo* allocation,
                void (Tovan::Vm::ConfigSpec::*put)(Tovan::ResourceAllocationInfo*),
                Tovan::Vm::ConfigSpec& spec) {
   if (allocation == nullptr || allocation->GetShares() == nullptr) {
      InvtLog(Pelion::Service::kLogError, "%1 %2 allocation is null (vmid %3)", tag, resource,
              vmId);
      return false;
   }
   const int32_t current = allocation->GetShares()->GetShares();
   const int32_t wanted = FlattenedSharesNumber(rate, size);
   // An equal number leaves the spec without this allocation, so a VM that already has the wanted
   // shares adds nothing to the reconfiguration.
   if (wanted == current) {
      return false;
   }
   InvtLog(Pelion::Service::kLogVerbose, "%1 Changing %2 shares from %3 to %4", tag, resource,
           current, wanted);
   // Only the shares number is altered; the rest of the allocation goes into the spec as it was
   // fetched.
   allocation->GetShares()->SetShares(wanted);
   (spec.*put)(allocation);
   return true;
}

} // namespace

// Applies the memory limit of the agent's pool to the host's system resources. Each early return
// and a caught failure leave resourcesConfigured and the remembered limit as they were, so a later
// call goes through the checks again.
void InventoryManagerImpl::ConfigureResources() {
   const char kTag[] = "[InventoryManagerImpl::ConfigureResources]";
   // Only a limit above the last applied one leads to new work: after 300 was applied, a limit of
   // 200 returns here and 400 goes on.
   if (resourcesConfigured && configuredParentRPMemoryLimit >= parentRPMemoryLimit) {
      return;
   }
   Pelion::Ref<Tovan::AboutInfo> about;
   HalCnx::GetAboutInfo(about);
   if (!about || about->GetProductLineId() != "embeddedQuelt") {
      return;
   }
   if (!QorUtil::VersionMatches("5.", about->GetVersion(), "0")) {
      InvtLog(Pelion::Service::kLogVerbose,
              "%1 Skipping config of kel resource pool for host "
              "version %2",
              kTag, about->GetVersion());
      return;
   }
   Pelion::Ref<HalHost> host = HalHost::GetInstance();
   if (!host) {
      return;
   }
   try {
      Pelion::Ref<Tovan::Host::SystemResourceInfo> resources;
      host->GetSystemResources(resources);
      // The callback holds its own reference to the host, and each node it is given is written
      // back through UpdateSystemResources.
      QorRuvo::ConfigureResources(
          resources.Get(), parentRPMemoryLimit,
          [host](Tovan::Host::SystemResourceInfo* node) { host->UpdateSystemResources(node); });
   } catch (const Pelion::Exception& e) {
      InvtLog(Pelion::Service::kLogError, "%1 Failed to configure system RP settings for kel: %2",
              kTag, e.what());
      return;
   }
   // Recorded only after the call above came back without an exception; setting these earlier
   // would make a failed attempt look done and stop the next one.
   resourcesConfigured = true;
   configuredParentRPMemoryLimit = parentRPMemoryLimit;
}

// Works out the host's average shares per virtual CPU and per MB, which FlattenShares multiplies
// by a VM's size. With 8000 CPU shares over 4 virtual CPUs the rate is 2000, and a VM with 2 of
// them is then given 4000. Both results are zeroed first, so a disabled feature yields rates that
// FlattenShares takes as nothing to do.
void InventoryManagerImpl::CalculateSharesPerRsc(double& sharesPerVcpu, double& sharesPerMb) {
   const char kTag[] = "[InventoryManagerImpl::CalculateSharesPerRsc]";
   sharesPerVcpu = 0.0;
   sharesPerMb = 0.0;
   if (!flattenSharesEnabled.load()) {
      return;
   }
   VmList local;
   GetVmsOnHost(GetHostId(), local);
   int64_t cpuShares = 0;
   int64_t memShares = 0;
   // The pool's sums are the starting values to which the VMs' shares are added below; without a
   // pool the count starts from zero.
   if (Pelion::Ref<HalResourcePool> pool = HalResourcePool::GetInstance()) {
      pool->GetSumSharesUnderRoot(cpuShares, memShares);
   }
   int64_t vcpus = 0;
   int64_t memory = 0;
   for (const Pelion::Ref<Vm>& vm : local) {
      // A VM that is not powered on adds neither shares nor size, so it does not shift the
      // average.
      if (vm->powerState != kPoweredOn) {
         continue;
      }
      Pelion::Ref<Tovan::Vm::ConfigInfo> config;
      GetVmConfig(vm->id, config);
      if (!config || config->GetHardware() == nullptr) {
         InvtLog(Pelion::Service::kLogError,
                 "%1 VM config or hardware is null. Cannot compute its shares (vmid %2)", kTag,
                 vm->id);
         // Skipped whole: counting its shares without its size, or the reverse, would distort the
         // rates.
         continue;
      }
      memShares += SharesOf(config->GetMemoryAllocation());
      cpuShares += SharesOf(config->GetCpuAllocation());
      memory += int64_t(config->GetHardware()->GetMemoryMB());
      vcpus += int64_t(config->GetHardware()->GetNumCPU());
   }
   double perVcpu = 0.0;
   double perMb = 0.0;
   // All four sums must be positive, which also rules out a division by zero. One missing sum
   // voids both rates: with no memory shares the CPU rate stays 0 too.
   if (memShares > 0 && cpuShares > 0 && vcpus > 0 && memory > 0) {
      perVcpu = double((long double)cpuShares / (long double)vcpus);
      perMb = double((long double)memShares / (long double)memory);
   }
   InvtLog(Pelion::Service::kLogVerbose,
           "%1 Shares per VCPU=%2, Shares Per MB=%3, sumMem=%4, sumCpu=%5, sumMemShares=%6, "
           "sumCpuShares=%7",
           kTag, perVcpu, perMb, memory, vcpus, memShares, cpuShares);
   sharesPerVcpu = perVcpu;
   sharesPerMb = perMb;
}

// Puts the flattened CPU and memory allocations into the caller's spec, which must not be null,
// and returns true when at least one number differs from the current one. On false the spec is as
// the caller passed it.
bool InventoryManagerImpl::FlattenShares(const std::string& vmId, const double& sharesPerVcpu,
                                         const double& sharesPerMb,
                                         Pelion::Ref<Tovan::Vm::ConfigSpec>& spec) {
   const char kTag[] = "[InventoryManagerImpl::FlattenShares]";
   if (!flattenSharesEnabled.load()) {
      return false;
   }
   Pelion::Ref<Tovan::Vm::ConfigInfo> config;
   try {
      GetVmConfig(vmId, config);
   } catch (const Pelion::Exception& e) {
      // A failed fetch is reported as no change; the spec has not been touched at this point.
      InvtLog(Pelion::Service::kLogError, "%1 Failed to compute flattened shares for VM id %2: %3",
              kTag, vmId, e.what());
      return false;
   }
   if (!config || config->GetHardware() == nullptr) {
      // The missing config is worth an error only when there was a rate to apply; with both rates
      // 0 nothing would have been changed anyway.
      if (sharesPerVcpu > 0 || sharesPerMb > 0) {
         InvtLog(Pelion::Service::kLogError,
                 "%1 vm config or hardware is null. Cannot change shares (vmid %2)", kTag, vmId);
      }
      return false;
   }
   bool changed = false;
   // A rate of 0 means that none was computed. Applying it would set the shares to 0, so the
   // resource is left alone.
   if (sharesPerVcpu > 0) {
      changed |=
          FlattenOne(kTag, "cpu", vmId, sharesPerVcpu, config->GetHardware()->GetNumCPU(),
                     config->GetCpuAllocation(), &Tovan::Vm::ConfigSpec::SetCpuAllocation, *spec);
   }
   if (sharesPerMb > 0) {
      // Tried whether or not the CPU shares changed; the compound assignment keeps an earlier
      // true.
      changed |= FlattenOne(kTag, "memory", vmId, sharesPerMb, config->GetHardware()->GetMemoryMB(),
                            config->GetMemoryAllocation(),
                            &Tovan::Vm::ConfigSpec::SetMemoryAllocation, *spec);
   }
   return changed;
}

} // namespace Csi::Inventory
