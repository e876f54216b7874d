// The host's performance counters: the quick-stat counters it offers, and whatever counter a
// query asks for as a count that rises sample by sample.
#pragma once

#include "gen/tovan/PerformanceManager.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/VirtualMachineImpl.h"

#include <chrono>
#include <functional>

namespace KovdStandin {

class PerformanceManagerImpl : public Tovan::PerformanceManager, public ServedObject {
public:
   // The VM of a managed-object id; null when the host has none.
   using VmLookup = std::function<Pelion::Ref<VirtualMachineImpl>(const std::string& id)>;

   PerformanceManagerImpl(int32_t refreshRateSeconds, VmLookup findVm);
   void QueryPerfProviderSummary(
       Ostra::MoRef* entity,
       Pelion::Ref<Tovan::PerformanceManager::ProviderSummary>& returned) override;
   // The host: 0x40000; a VM: 0x40000 and 0x40001; any other entity: none.
   void QueryAvailablePerfMetric(
       Ostra::MoRef* entity, const Pelion::Optional<Pelion::System::DateTime>& beginTime,
       const Pelion::Optional<Pelion::System::DateTime>& endTime,
       const Pelion::Optional<int>& intervalId,
       Pelion::Ref<Ostra::DataArray<Tovan::PerformanceManager::MetricId>>& returned) override;
   // One result per spec of a known entity, in the spec's format ("csv" or normal).
   void QueryPerf(Ostra::DataArray<Tovan::PerformanceManager::QuerySpec>* querySpec,
                  Pelion::Ref<Ostra::DataArray<Tovan::PerformanceManager::EntityMetricBase>>&
                      returned) override;

private:
   bool IsHost(const Ostra::MoRef* entity) const;
   // The counter's value at the sample ending at `sampleSecond` (seconds since the epoch).
   int64_t Value(VirtualMachineImpl* vm, int32_t counterId, int64_t sampleSecond,
                 int64_t newestSecond) const;

   const int32_t refreshRate;
   const VmLookup findVm;
   const int64_t startSecond;
};

} // namespace KovdStandin
