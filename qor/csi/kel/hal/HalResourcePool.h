// The proxy of the local host agent's root resource pool: watches its reservation figures for
// the inventory's host monitor and sums the shares of the pools directly under it.
#pragma once

#include "gen/tovan/ResourceConfigSpec.h"
#include "ostra/Array.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

#include <cstdint>

// Keeps no state; every read goes to the host agent at the time of the call.
class HalResourcePool : public Pelion::ObjectImpl, public virtual KelHalPropertyListener {
public:
   // The instance of the last creation of the Hal objects (null before).
   static Pelion::Ref<HalResourcePool> GetInstance();
   // The monitor that takes every batch of every instance (null: batches are dropped).
   static void SetMonitor(Pelion::Ref<Csi::HalMonitor> monitor);

   void ProcessUpdates(Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>
                           objectSet) override;
   // HostCommunication while the connection holds no root resource pool.
   void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) override;
   bool WantsPartialUpdates() override { return false; }

   // The CPU and memory shares of the child pools of the root; both 0 without a root pool,
   // without children, or when either sum is 0. Faults of the host agent's answer pass.
   void GetSumSharesUnderRoot(int64_t& cpu, int64_t& memory);

protected:
   ~HalResourcePool() override = default;
};

// The sums over the root's child configuration: only child pools whose CPU and memory
// allocations both carry a setting count; both 0 when either sum is.
void SumChildPoolShares(const Ostra::DataArray<Tovan::ResourceConfigSpec>& children, int64_t& cpu,
                        int64_t& memory);
