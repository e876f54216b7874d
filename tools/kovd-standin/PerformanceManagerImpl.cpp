// Samples fall on multiples of the refresh rate; a query gets the newest ones in its window.
#include "tools/kovd-standin/PerformanceManagerImpl.h"

#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/PerformanceManager/MetricSeriesCSV.h"
#include "gen/tovan/PerformanceManager/ProviderSummary.h"
#include "gen/tovan/PerformanceManager/QuerySpec.h"
#include "gen/tovan/PerformanceManager/SampleInfo.h"

#include <algorithm>
#include <vector>

namespace KovdStandin {
namespace {

constexpr int32_t kUptimeCounter = 0x40000;
constexpr int32_t kHeartbeatCounter = 0x40001;
// A running VM's guest heartbeats per sample.
constexpr int64_t kHeartbeatsPerSample = 20;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Whole seconds since the epoch; the fraction is dropped.
int64_t NowSecond() {
   return Pelion::System::DateTime::UtcNow().ToMicroseconds() / kMicrosecondsPerSecond;
}

Pelion::System::DateTime AtSecond(int64_t second) {
   return Pelion::System::DateTime(second * kMicrosecondsPerSecond, false);
}

// Builds the id for a counter that the query itself did not name, and for the list of available
// metrics.
Pelion::Ref<Tovan::PerformanceManager::MetricId> Metric(int32_t counterId) {
   Pelion::Ref<Tovan::PerformanceManager::MetricId> id(new Tovan::PerformanceManager::MetricId());
   id->SetCounterId(counterId);
   id->SetInstance("");
   return id;
}

} // namespace

// The refresh rate must be positive: sample times are divided by it, and the loops in QueryPerf
// advance by it. The construction time is the zero point for the host's uptime and for counters
// without a meaning of their own.
PerformanceManagerImpl::PerformanceManagerImpl(int32_t refreshRateSeconds, VmLookup findVm)
    : ServedObject("ha-perfmgr"), refreshRate(refreshRateSeconds), findVm(std::move(findVm)),
      startSecond(NowSecond()) {}

// Matches the fixed id that HostSystemImpl is constructed with.
bool PerformanceManagerImpl::IsHost(const Ostra::MoRef* entity) const {
   return entity != nullptr && entity->GetId() == "ha-host";
}

void PerformanceManagerImpl::QueryPerfProviderSummary(
    Ostra::MoRef* entity, Pelion::Ref<Tovan::PerformanceManager::ProviderSummary>& returned) {
   returned = new Tovan::PerformanceManager::ProviderSummary();
   returned->SetEntity(entity);
   returned->SetCurrentSupported(true);
   returned->SetSummarySupported(false);
   returned->SetRefreshRate(refreshRate);
}

// The time range and interval are ignored. An entity that is neither the host nor a known VM
// leaves `returned` null rather than an empty list.
void PerformanceManagerImpl::QueryAvailablePerfMetric(
    Ostra::MoRef* entity, const Pelion::Optional<Pelion::System::DateTime>&,
    const Pelion::Optional<Pelion::System::DateTime>&, const Pelion::Optional<int>&,
    Pelion::Ref<Ostra::DataArray<Tovan::PerformanceManager::MetricId>>& returned) {
   returned = nullptr;
   const bool vm = entity != nullptr && findVm(entity->GetId());
   if (IsHost(entity) || vm) {
      returned = new Ostra::DataArray<Tovan::PerformanceManager::MetricId>();
      returned->Append(Metric(kUptimeCounter).Get());
      if (vm) {
         returned->Append(Metric(kHeartbeatCounter).Get());
      }
   }
}

// Computes values on demand; no samples are stored. `newestSecond` must be the same for all
// samples of a query, as a sample's age is measured from it.
int64_t PerformanceManagerImpl::Value(VirtualMachineImpl* vm, int32_t counterId,
                                      int64_t sampleSecond, int64_t newestSecond) const {
   if (counterId == kUptimeCounter) {
      // A VM reports its own uptime; the host's runs from the construction of this object.
      const int64_t now = vm != nullptr ? vm->UptimeSeconds() : newestSecond - startSecond;
      // Winds the current uptime back by the sample's age. With an uptime of 50 and the newest
      // sample at 1000, the sample at 960 gives 10, and the one at 940 gives 0 instead of -10.
      return std::max<int64_t>(0, now - (newestSecond - sampleSecond));
   }
   // Uses the VM's state at the time of the query for past samples as well. Asked of the host,
   // this counter falls through to the rising count below.
   if (counterId == kHeartbeatCounter && vm != nullptr) {
      return vm->IsPoweredOn() && vm->HeartbeatsRunning() ? kHeartbeatsPerSample : 0;
   }
   // Any other counter rises by one each sample since the start.
   return (sampleSecond - startSecond) / refreshRate + 1;
}

// For each spec, picks the sample times, then the counters, then writes both out in the format
// asked for. Specs of unknown entities are skipped, so results can be fewer than specs and must be
// matched by entity, not by position.
void PerformanceManagerImpl::QueryPerf(
    Ostra::DataArray<Tovan::PerformanceManager::QuerySpec>* querySpec,
    Pelion::Ref<Ostra::DataArray<Tovan::PerformanceManager::EntityMetricBase>>& returned) {
   returned = new Ostra::DataArray<Tovan::PerformanceManager::EntityMetricBase>();
   // Integer division and multiplication round down to a multiple of the rate: at a rate of 20,
   // second 1015 gives 1000.
   const int64_t newest = NowSecond() / refreshRate * refreshRate;
   for (size_t i = 0; querySpec != nullptr && i < querySpec->GetLength(); ++i) {
      Tovan::PerformanceManager::QuerySpec* spec = querySpec->Get(i);
      Ostra::MoRef* entity = spec->GetEntity();
      Pelion::Ref<VirtualMachineImpl> vm = entity != nullptr ? findVm(entity->GetId()) : nullptr;
      if (!IsHost(entity) && !vm) {
         continue;
      }
      // The newest samples inside the window, at least the one before its end.
      int64_t last = newest;
      // The end is rounded down the same way, and the minimum keeps an end in the future from
      // yielding samples that do not exist yet.
      if (spec->GetEndTime().IsSet()) {
         last = std::min(last, spec->GetEndTime()->ToMicroseconds() / kMicrosecondsPerSecond /
                                   refreshRate * refreshRate);
      }
      int64_t first = last;
      if (spec->GetStartTime().IsSet()) {
         const int64_t start = spec->GetStartTime()->ToMicroseconds() / kMicrosecondsPerSecond;
         // The start is exclusive. With a rate of 20, a last sample at 1000 and a start of 950,
         // `first` steps to 980 and 960 and stops, as 940 is outside. `last` itself stays in even
         // when the start is later, so there is at least one sample.
         while (first - refreshRate > start) {
            first -= refreshRate;
         }
      }
      std::vector<int64_t> seconds;
      // Oldest first, with `last` included; both output formats rely on this order.
      for (int64_t second = first; second <= last; second += refreshRate) {
         seconds.push_back(second);
      }
      // A given maximum counts as at least 1. Without one, a start time admits the whole window;
      // with no start time, the window holds a single sample anyway.
      const int32_t most = spec->GetMaxSample().IsSet()   ? std::max(1, *spec->GetMaxSample())
                           : spec->GetStartTime().IsSet() ? static_cast<int32_t>(seconds.size())
                                                          : 1;
      if (seconds.size() > static_cast<size_t>(most)) {
         // Drops from the front, so the newest remain: 960, 980, 1000 with a maximum of 2 leaves
         // 980, 1000.
         seconds.erase(seconds.begin(), seconds.end() - most);
      }
      std::vector<int32_t> counters;
      if (spec->GetMetricId() != nullptr && spec->GetMetricId()->GetLength() > 0) {
         for (size_t m = 0; m < spec->GetMetricId()->GetLength(); ++m) {
            counters.push_back(spec->GetMetricId()->Get(m)->GetCounterId());
         }
      } else {
         // With no metrics named, the query gets the same counters that QueryAvailablePerfMetric
         // offers for the entity.
         counters = {kUptimeCounter};
         if (vm) {
            counters.push_back(kHeartbeatCounter);
         }
      }
      // Only the exact text "csv" selects CSV; an unset or different format gets the normal form.
      const bool csv = spec->GetFormat().IsSet() && *spec->GetFormat() == "csv";
      if (csv) {
         Pelion::Ref<Tovan::PerformanceManager::EntityMetricCSV> metric(
             new Tovan::PerformanceManager::EntityMetricCSV());
         metric->SetEntity(entity);
         std::string samples;
         for (int64_t second : seconds) {
            // Each sample adds an interval and a timestamp, so two samples at a rate of 20 read
            // `20,<time>,20,<time>`.
            samples += (samples.empty() ? "" : ",") + std::to_string(refreshRate) + "," +
                       Pelion::System::DateTime::FormatXml(AtSecond(second));
         }
         metric->SetSampleInfoCSV(samples);
         for (size_t m = 0; m < counters.size(); ++m) {
            std::string values;
            for (int64_t second : seconds) {
               // Follows the order of `seconds`, so the nth value belongs to the nth interval and
               // timestamp pair.
               values += (values.empty() ? "" : ",") +
                         std::to_string(Value(vm.Get(), counters[m], second, newest));
            }
            Pelion::Ref<Tovan::PerformanceManager::MetricSeriesCSV> series(
                new Tovan::PerformanceManager::MetricSeriesCSV());
            // `counters` was filled in the order of the spec's metric ids, so `m` indexes both.
            // The caller's own id is handed back where there is one; a default counter gets a new
            // id.
            series->SetId(spec->GetMetricId() != nullptr && m < spec->GetMetricId()->GetLength()
                              ? spec->GetMetricId()->Get(m)
                              : Metric(counters[m]).Get());
            series->SetValue(values);
            metric->GetValue()->Append(series.Get());
         }
         returned->Append(metric.Get());
         continue;
      }
      Pelion::Ref<Tovan::PerformanceManager::EntityMetric> metric(
          new Tovan::PerformanceManager::EntityMetric());
      metric->SetEntity(entity);
      for (int64_t second : seconds) {
         Pelion::Ref<Tovan::PerformanceManager::SampleInfo> sample(
             new Tovan::PerformanceManager::SampleInfo());
         sample->SetTimestamp(AtSecond(second));
         sample->SetInterval(refreshRate);
         metric->GetSampleInfo()->Append(sample.Get());
      }
      for (size_t m = 0; m < counters.size(); ++m) {
         Pelion::Ref<Tovan::PerformanceManager::IntSeries> series(
             new Tovan::PerformanceManager::IntSeries());
         series->SetId(spec->GetMetricId() != nullptr && m < spec->GetMetricId()->GetLength()
                           ? spec->GetMetricId()->Get(m)
                           : Metric(counters[m]).Get());
         Pelion::Ref<Ostra::Array<long long>> values(new Ostra::Array<long long>());
         // One value per sample info entry, in the same order; readers pair them by index.
         for (int64_t second : seconds) {
            values->GetElements().push_back(Value(vm.Get(), counters[m], second, newest));
         }
         series->SetValue(values.Get());
         metric->GetValue()->Append(series.Get());
      }
      returned->Append(metric.Get());
   }
}

} // namespace KovdStandin
