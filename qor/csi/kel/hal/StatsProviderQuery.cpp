// The statistics poll's requests: one batch for the host and its subscribed VMs, further ones
// for one-shot queries that share an entity, and the cached rate and quick-stat counters.
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include "gen/tovan/HostSystem.h"
#include "gen/tovan/PerformanceManager/ProviderSummary.h"
#include "gen/tovan/VirtualMachine.h"
#include "lib/log/panic.h"
#include "qor/csi/kel/hal/StatsProviderLog.h"

#include <utility>

namespace Csi {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Tovan::PerformanceManager;

namespace {

bool IsStatsHostEntity(const Ostra::MoRef* entity) {
   return entity != nullptr && entity->GetManagedType() == Ostra::GetType<Tovan::HostSystem>();
}

} // namespace

void StatsProviderImpl::QueryHost(SubscriptionMap& subscribed, QueryList& queries) {
   static const char* const kTag = "[StatsProviderImpl::QueryHost]";
   Ref<Batch> batch(new Batch());
   DispatchMap dispatch;
   newHostSample = false;
   const int32_t rate = GetHostRefreshRate();
   if (rate <= 0) {
      throw Pelion::InternalErrorException("Failed to get host stats refresh rate");
   }
   BuildQuickStatsQueries(subscribed, *batch, dispatch, rate);
   for (;;) {
      AddPendingQueries(queries, *batch, dispatch, rate);
      if (batch->GetLength() == 0) {
         break;
      }
      Ref<Ostra::DataArray<PerformanceManager::EntityMetricBase>> results;
      Error error = QueryBatchedStats(*batch, results);
      if (results) {
         auto& elements = results->GetElements();
         // The host's sample must be known before any VM result is read.
         for (size_t i = 0; i < elements.size(); ++i) {
            if (results->Get(i) != nullptr && IsStatsHostEntity(results->Get(i)->GetEntity())) {
               std::swap(elements[0], elements[i]);
               break;
            }
         }
         for (size_t i = 0; i < results->GetLength(); ++i) {
            PerformanceManager::EntityMetricBase* result = results->Get(i);
            // A result without its entity is the peer's fault: it answers nobody.
            Ostra::MoRef* entity = result != nullptr ? result->GetEntity() : nullptr;
            auto found = entity != nullptr ? dispatch.find(entity->GetId()) : dispatch.end();
            if (found == dispatch.end()) {
               StatsLog::At(kLogWarning, "%1 Could not find metric handlers for %2", kTag,
                            entity != nullptr ? entity->GetId() : std::string("(no entity)"));
               continue;
            }
            Handler handler = std::move(found->second);
            dispatch.erase(found);
            handler(result, nullptr);
         }
      }
      if (!dispatch.empty()) {
         if (!error) {
            error = std::make_shared<Pelion::NotFoundException>();
            for (const auto& [moId, handler] : dispatch) {
               StatsLog::At(kLogError, "%1 No metrics are returned for MoId %2", kTag, moId);
            }
         }
         for (auto& [moId, handler] : dispatch) {
            handler(nullptr, error);
         }
      }
      dispatch.clear();
      batch = new Batch();
   }
   newHostSample = false;
}

void StatsProviderImpl::BuildQuickStatsQueries(SubscriptionMap& subscribed, Batch& batch,
                                               DispatchMap& dispatch, int32_t rate) {
   Ref<Ostra::MoRef> host = GetHostRef();
   Ref<PerformanceManager::QuerySpec> hostSpec = MakeQuickStatsQuerySpec(host.Get());
   hostSpec->SetIntervalId(rate);
   batch.Append(hostSpec.Get());
   dispatch[host->GetId()] = [this](PerformanceManager::EntityMetricBase* result,
                                    const Error& error) { ProcessHostQStats(result, error); };
   for (auto entry = subscribed.begin(); entry != subscribed.end();) {
      Ref<Ostra::MoRef> vm = GetVmRef(entry->first);
      if (!vm) {
         ++entry;
         continue;
      }
      Ref<PerformanceManager::QuerySpec> spec = MakeQuickStatsQuerySpec(vm.Get());
      spec->SetIntervalId(rate);
      dispatch.emplace(vm->GetId(), entry->second);
      batch.Append(spec.Get());
      entry = subscribed.erase(entry);
   }
}

void StatsProviderImpl::AddPendingQueries(QueryList& queries, Batch& batch, DispatchMap& dispatch,
                                          int32_t rate) {
   for (auto entry = queries.begin(); entry != queries.end();) {
      Ref<Ostra::MoRef> vm = GetVmRef((*entry)->vmKey);
      if (!vm) {
         ++entry;
         continue;
      }
      Ref<StatsQuerySpec> query = *entry;
      Ref<PerformanceManager::QuerySpec> spec = MakeQuerySpec(*query, vm.Get(), rate);
      const bool added =
          dispatch
              .emplace(vm->GetId(),
                       [query](PerformanceManager::EntityMetricBase* result, const Error& error) {
                          ProcessVmStats(*query, result, error);
                       })
              .second;
      if (!added) {
         // One request per entity and call: it goes in the next one.
         ++entry;
         continue;
      }
      batch.Append(spec.Get());
      entry = queries.erase(entry);
   }
}

Ref<PerformanceManager::QuerySpec>
StatsProviderImpl::MakeQuickStatsQuerySpec(Ostra::MoRef* entity) {
   Ref<PerformanceManager::QuerySpec> spec(new PerformanceManager::QuerySpec());
   spec->SetEntity(entity);
   spec->SetMetricId(GetQuickStatsMetrics(entity));
   spec->SetMaxSample(1);
   spec->SetFormat("normal");
   return spec;
}

Ref<PerformanceManager::QuerySpec>
StatsProviderImpl::MakeQuerySpec(const StatsQuerySpec& query, Ostra::MoRef* entity, int32_t rate) {
   Ref<PerformanceManager::QuerySpec> spec(new PerformanceManager::QuerySpec());
   spec->SetEntity(entity);
   spec->SetStartTime(query.startTime);
   spec->SetEndTime(query.endTime);
   if (query.maxSample.IsSet()) {
      spec->SetMaxSample(*query.maxSample);
   }
   spec->SetMetricId(query.metricId.Get());
   spec->SetIntervalId(rate);
   spec->SetFormat("csv");
   return spec;
}

int32_t StatsProviderImpl::GetHostRefreshRate() {
   if (refreshRateSec > 0) {
      return refreshRateSec;
   }
   try {
      Ref<PerformanceManager::ProviderSummary> summary;
      Ref<Ostra::MoRef> host = GetHostRef();
      GetPerfManager()->QueryPerfProviderSummary(host.Get(), summary);
      if (summary && summary->GetRefreshRate().IsSet()) {
         refreshRateSec = *summary->GetRefreshRate();
      }
   } catch (const Pelion::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to get performance provider summary, %2",
                   "[StatsProviderImpl::GetHostRefreshRate]", e);
      throw;
   }
   return refreshRateSec;
}

Inventory::StatsProvider::MetricIds* StatsProviderImpl::GetQuickStatsMetrics(Ostra::MoRef* entity) {
   static const char* const kTag = "[StatsProviderImpl::GetQuickStatsMetrics]";
   const bool host = IsStatsHostEntity(entity);
   if (!host && entity->GetManagedType() != Ostra::GetType<Tovan::VirtualMachine>()) {
      Panic("NOT_REACHED %s:%d\n", "qor/csi/kel/hal/statsProviderImpl", 521);
   }
   Ref<MetricIds>& wanted = host ? hostMetricIds : vmMetricIds;
   bool& resolved = host ? hostMetricsResolved : vmMetricsResolved;
   if (resolved) {
      return wanted.Get();
   }
   Ref<MetricIds> available = GetAvailableMetric(entity);
   if (!available || available->GetLength() == 0) {
      StatsLog::At(kLogError, "%1 Failed to get available metrics for entity %2", kTag,
                   entity->GetId());
      throw Pelion::InternalErrorException("Failed to get available metrics");
   }
   Ref<MetricIds> kept(new MetricIds());
   for (size_t i = 0; i < wanted->GetLength(); ++i) {
      PerformanceManager::MetricId* id = wanted->Get(i);
      for (size_t a = 0; a < available->GetLength(); ++a) {
         PerformanceManager::MetricId* offered = available->Get(a);
         if (offered != nullptr && offered->GetCounterId() == id->GetCounterId() &&
             offered->GetInstance() == id->GetInstance()) {
            StatsLog::At(kLogVerbose, "%1 Quick stat metric %2,%3 is available", kTag,
                         id->GetCounterId(), id->GetInstance());
            kept->Append(id);
            break;
         }
      }
   }
   wanted = kept;
   resolved = true;
   return wanted.Get();
}

Ref<Inventory::StatsProvider::MetricIds>
StatsProviderImpl::GetAvailableMetric(Ostra::MoRef* entity) {
   Ref<MetricIds> available;
   try {
      const int32_t rate = GetHostRefreshRate();
      GetPerfManager()->QueryAvailablePerfMetric(entity, {}, {}, rate, available);
   } catch (const Pelion::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to query available metrics for %2, %3",
                   "[StatsProviderImpl::GetAvailableMetric]", entity->GetId(), e);
      throw;
   }
   return available;
}

StatsProviderImpl::Error StatsProviderImpl::QueryBatchedStats(
    Batch& batch, Ref<Ostra::DataArray<PerformanceManager::EntityMetricBase>>& results) {
   static const char* const kTag = "[StatsProviderImpl::QueryBatchedStats]";
   try {
      GetPerfManager()->QueryPerf(&batch, results);
      return nullptr;
   } catch (const Ostra::MethodFault::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to query stats.  Fault: %2", kTag, StatsLog::FaultText(e));
      results = nullptr;
      return Error(e.Clone());
   } catch (const Pelion::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to query stats.  Exception: %2", kTag, e);
      results = nullptr;
      return Error(e.Clone());
   }
}

} // namespace Csi
