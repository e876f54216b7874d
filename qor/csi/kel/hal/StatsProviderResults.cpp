// The statistics poll's results: the host's sample, the subscribers' quick stats and the
// one-shot queries' answers.
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include "gen/tovan/HostSystem.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "qor/common/QorStatsUtil.h"
#include "qor/csi/kel/hal/StatsProviderLog.h"

namespace Csi {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Tovan::PerformanceManager;

namespace {

// The newest sample a result carries; null when it carries none.
PerformanceManager::SampleInfo* LastStatsSample(PerformanceManager::EntityMetric* metric) {
   Ostra::DataArray<PerformanceManager::SampleInfo>* samples = metric->GetSampleInfo();
   return samples->GetLength() > 0 ? samples->Get(samples->GetLength() - 1) : nullptr;
}

uint8_t GradeStatsHeartbeats(int32_t value) {
   if (value >= 19) {
      return 1;
   }
   return value >= 11 ? 2 : 3;
}

} // namespace

void StatsProviderImpl::ProcessHostQStats(PerformanceManager::EntityMetricBase* result,
                                          const Error& error) {
   static const char* const kTag = "[StatsProviderImpl::ProcessHostQStats]";
   if (error) {
      StatsLog::At(kLogError, "%1 No host quick stats to process because of: %2 ", kTag, *error);
      return;
   }
   auto* metric = dynamic_cast<PerformanceManager::EntityMetric*>(result);
   if (metric == nullptr) {
      StatsLog::At(kLogError, "%1 Unexpected host metric type", kTag);
      return;
   }
   Ostra::MoRef* entity = metric->GetEntity();
   PerformanceManager::SampleInfo* sample = LastStatsSample(metric);
   if (entity == nullptr || entity->GetManagedType() != Ostra::GetType<Tovan::HostSystem>() ||
       sample == nullptr) {
      StatsLog::At(kLogError,
                   "%1 No host quick stats to process because of entity type mismatch: %2 ", kTag,
                   entity != nullptr ? entity->GetManagedType()->GetName() : std::string());
      return;
   }
   const uint32_t count = metric->GetSampleInfo()->GetLength();
   if (count > 1) {
      StatsLog::At(kLogWarning, "%1 Unexpected return result. Expect 1 sample, receive %2", kTag,
                   count);
   }
   const int64_t kept = lastHostSample ? lastHostSample->GetTimestamp().ToMicroseconds() : -1;
   if (!lastHostSample || sample->GetTimestamp().ToMicroseconds() > kept) {
      lastHostSample = sample;
      newHostSample = true;
      return;
   }
   StatsLog::At(kLogVerbose,
                "%1 No host quick stats to process because of entity sample time mismatch: %2 vs "
                "%3",
                kTag, sample->GetTimestamp().ToMicroseconds(), kept);
}

bool StatsProviderImpl::IsSameSample(PerformanceManager::EntityMetric* result) const {
   // A result without samples has nothing to match the host's.
   PerformanceManager::SampleInfo* sample = LastStatsSample(result);
   return sample != nullptr && lastHostSample &&
          sample->GetTimestamp().ToMicroseconds() ==
              lastHostSample->GetTimestamp().ToMicroseconds();
}

void StatsProviderImpl::ProcessVmQStats(const QuickStatsCallback& callback,
                                        const std::string& vmKey,
                                        PerformanceManager::EntityMetricBase* result,
                                        const Error& error) {
   static const char* const kTag = "[StatsProviderImpl::ProcessVmQStats]";
   if (error) {
      callback(vmKey, nullptr, error.get());
      return;
   }
   auto* metric = dynamic_cast<PerformanceManager::EntityMetric*>(result);
   if (metric == nullptr) {
      StatsLog::At(kLogError, "%1 Unexpected metric type for %2", kTag, vmKey);
      return;
   }
   if (metric->GetEntity() == nullptr) {
      StatsLog::At(kLogError, "%1 Unknown VM managed object returned for %2", kTag, vmKey);
      return;
   }
   if (!newHostSample || !IsSameSample(metric)) {
      StatsLog::At(kLogWarning, "%1 No new sample of quick stats for %2", kTag, vmKey);
      return;
   }
   Ref<Inventory::VmQuickStats> record(new Inventory::VmQuickStats());
   record->vmKey = vmKey;
   Ref<Inventory::QuickStats> stats(new Inventory::QuickStats());
   stats->vmStats = record;
   stats->sampleInterval = lastHostSample->GetInterval();
   PopulateVmQuickStats(metric->GetValue(), *record);
   callback(vmKey, stats.Get(), nullptr);
}

void StatsProviderImpl::PopulateVmQuickStats(
    Ostra::DataArray<PerformanceManager::MetricSeries>* series, Inventory::VmQuickStats& record) {
   static const char* const kTag = "[StatsProviderImpl::PopulateVmQuickStats]";
   for (size_t i = 0; i < series->GetLength(); ++i) {
      PerformanceManager::MetricSeries* one = series->Get(i);
      if (one == nullptr) {
         continue;
      }
      auto* ints = dynamic_cast<PerformanceManager::IntSeries*>(one);
      if (ints == nullptr) {
         StatsLog::At(kLogError, "%1 Unexpected metric series type for %2", kTag, record.vmKey);
         continue;
      }
      const auto& values = ints->GetValue()->GetElements();
      if (values.empty()) {
         StatsLog::At(kLogWarning, "%1 Unexpected metric series size (0) for %2", kTag,
                      record.vmKey);
         continue;
      }
      const int32_t counter = ints->GetId() != nullptr ? ints->GetId()->GetCounterId() : -1;
      const auto value = static_cast<int32_t>(static_cast<uint32_t>(values.back()));
      if (value == -1) {
         StatsLog::At(kLogWarning, "%1 VM CounterId %2 has no value", kTag, counter);
         continue;
      }
      if (value < 0) {
         StatsLog::At(kLogError, "%1 VM CounterId %2 returns invalid value %3", kTag, counter,
                      value);
         continue;
      }
      if (counter == kUptimeCounter) {
         record.uptime = value;
      } else if (counter == kHeartbeatCounter) {
         record.hbValue = value;
         record.hbStatus = GradeStatsHeartbeats(value);
      }
   }
}

void StatsProviderImpl::ProcessVmStats(const StatsQuerySpec& query,
                                       PerformanceManager::EntityMetricBase* result,
                                       const Error& error) {
   static const char* const kTag = "[StatsProviderImpl::ProcessVmStats]";
   if (error) {
      query.callback(query.vmKey, nullptr, error.get());
      return;
   }
   if (auto* csv = dynamic_cast<PerformanceManager::EntityMetricCSV*>(result)) {
      Ref<PerformanceManager::EntityMetric> converted;
      QorStatsUtil::ConvertCSVToNormal(csv, converted);
      if (converted) {
         query.callback(query.vmKey, converted.Get(), nullptr);
         return;
      }
      StatsLog::At(kLogError, "%1 Unable to convert CSV metric to normal for %2", kTag,
                   query.vmKey);
      const Pelion::InternalErrorException bad("Bad CSV metric");
      query.callback(query.vmKey, nullptr, &bad);
      return;
   }
   StatsLog::At(kLogError, "%1 Unexpected metric type for %2", kTag, query.vmKey);
   const Pelion::InternalErrorException unexpected("Unexpected metric type");
   query.callback(query.vmKey, nullptr, &unexpected);
}

} // namespace Csi
