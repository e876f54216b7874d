// The resource-pool proxy's filter, its hand-over of updates and the shares under the root.
#include "qor/csi/kel/hal/HalResourcePool.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourcePool.h"
#include "gen/tovan/SharesInfo.h"
#include "ostra/property/PropertyPathSchema.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalMonitorTarget.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

#include <utility>

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

struct PoolProxyState {
   Csi::HalMonitorTarget monitor;
};

PoolProxyState& PoolProxy() {
   static PoolProxyState* state = new PoolProxyState();
   return *state;
}

// Made once, on the first filter: the types are registered by then.
struct PoolPaths {
   const Ostra::PropertyPathSchema<Tovan::ResourcePool> cpuUsed{
       "summary.runtime.cpu.reservationUsedForVm"};
   const Ostra::PropertyPathSchema<Tovan::ResourcePool> cpuUnreserved{
       "summary.runtime.cpu.unreservedForVm"};
   const Ostra::PropertyPathSchema<Tovan::ResourcePool> memoryUsed{
       "summary.runtime.memory.reservationUsedForVm"};
   const Ostra::PropertyPathSchema<Tovan::ResourcePool> memoryUnreserved{
       "summary.runtime.memory.unreservedForVm"};
};

const PoolPaths& PoolWatchedPaths() {
   static const PoolPaths* paths = new PoolPaths();
   return *paths;
}

const char kSumSharesTag[] = "[HalResourcePool::GetSumSharesUnderRoot]";

// An allocation without a limit, reservation, expandable flag or shares says nothing.
bool IsEmptyAllocation(const Tovan::ResourceAllocationInfo* allocation) {
   return allocation == nullptr ||
          (!allocation->GetLimit().IsSet() && !allocation->GetReservation().IsSet() &&
           !allocation->GetExpandableReservation().IsSet() && allocation->GetShares() == nullptr);
}

int64_t SharesOf(const Tovan::ResourceAllocationInfo& allocation) {
   return allocation.GetShares() != nullptr ? int64_t(allocation.GetShares()->GetShares()) : 0;
}

} // namespace

void SumChildPoolShares(const Ostra::DataArray<Tovan::ResourceConfigSpec>& children, int64_t& cpu,
                        int64_t& memory) {
   cpu = 0;
   memory = 0;
   const Ostra::Type* const poolType = Ostra::GetType<Tovan::ResourcePool>();
   for (size_t index = 0; index < children.GetLength(); ++index) {
      const Tovan::ResourceConfigSpec* child = children.Get(index);
      if (child == nullptr || child->GetEntity() == nullptr ||
          IsEmptyAllocation(child->GetCpuAllocation()) ||
          IsEmptyAllocation(child->GetMemoryAllocation()) ||
          child->GetEntity()->GetManagedType() != poolType) {
         continue;
      }
      cpu += SharesOf(*child->GetCpuAllocation());
      memory += SharesOf(*child->GetMemoryAllocation());
   }
   if (cpu == 0 || memory == 0) {
      cpu = 0;
      memory = 0;
   }
}

Ref<HalResourcePool> HalResourcePool::GetInstance() {
   return HalInstance<HalResourcePool>::Get();
}

void HalResourcePool::SetMonitor(Ref<Csi::HalMonitor> monitor) {
   PoolProxy().monitor.Set(std::move(monitor));
}

void HalResourcePool::ProcessUpdates(
    Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>> objectSet) {
   if (!PoolProxy().monitor.Notify(objectSet)) {
      HalProxyAccess::LogAt(kLogWarning, "%1 No host monitor; %2 updates dropped",
                            "[HalResourcePool::ProcessUpdates]", objectSet->GetLength());
   }
}

void HalResourcePool::GetFilterSpec(Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) {
   const PoolPaths& paths = PoolWatchedPaths();
   HalProxyAccess::FilterShape shape;
   shape.skip = false;
   shape.selectSet = HalProxyAccess::FilterShape::SelectSet::kAbsent;
   shape.watchedType = "ResourcePool";
   HalProxyAccess::BuildFilterSpec(HalCnx::Objects().resourcePool.Get(), shape,
                                   {paths.cpuUsed.Path(), paths.cpuUnreserved.Path(),
                                    paths.memoryUsed.Path(), paths.memoryUnreserved.Path()},
                                   out);
}

void HalResourcePool::GetSumSharesUnderRoot(int64_t& cpu, int64_t& memory) {
   cpu = 0;
   memory = 0;
   const Ref<Tovan::ResourcePool> root = HalCnx::Objects().resourcePool;
   if (!root) {
      HalProxyAccess::LogAt(kLogError, "%1 Could not find the root resource pool.", kSumSharesTag);
      return;
   }
   Ref<Ostra::DataArray<Tovan::ResourceConfigSpec>> children;
   root->GetChildConfiguration(children);
   if (!children || children->GetLength() == 0) {
      HalProxyAccess::LogAt(kLogVerbose, "%1 The root resource pool has no children.",
                            kSumSharesTag);
      return;
   }
   SumChildPoolShares(*children, cpu, memory);
}
