// The agent's one source of performance statistics: one batched query of the host agent's
// performance manager per refresh interval of the host, for the quick-stats subscribers and
// the one-shot queries that wait.
#pragma once

#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/PerformanceManager/EntityMetricBase.h"
#include "gen/tovan/PerformanceManager/QuerySpec.h"
#include "gen/tovan/PerformanceManager/SampleInfo.h"
#include "ostra/MoRef.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/hal/StatsProvider.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Csi {

// The interface operations, Connect and Disconnect take the stats lock; the host-agent calls
// and every callback run on the poll's work item without it. Lock order: the stats lock
// before the poll callback's.
class StatsProviderImpl : public virtual Inventory::StatsProvider, public Pelion::ObjectImpl {
public:
   // What the provider reaches outside itself.
   struct Peers {
      // The host agent's managed-object id of a VM key; false when the inventory lacks the VM.
      Pelion::Functor<bool, const std::string& /*vmKey*/, std::string& /*moId*/> findVm;
      // Null while the host agent is not connected.
      Pelion::Functor<Pelion::Ref<Tovan::PerformanceManager>> perfManager;
      Pelion::Functor<Pelion::Ref<Ostra::MoRef>> host;
   };
   // The connection's performance manager and host, and the inventory's `findVm`.
   static Peers ConnectionPeers(Pelion::Functor<bool, const std::string&, std::string&> findVm);

   explicit StatsProviderImpl(Peers peers);

   bool SubscribeForQuickStats(const std::string& vmKey, QuickStatsCallback callback) override;
   void UnsubscribeFromQuickStats(const std::string& vmKey) override;
   void QueryStats(const std::string& vmKey, const Pelion::System::DateTime& startTime,
                   const Pelion::System::DateTime& endTime,
                   const Pelion::Optional<int32_t>& maxSample, MetricIds* metricIds,
                   QueryCallback callback) override;

   // The host agent connected or went away; the poll that follows a disconnection fails
   // every waiter.
   void Connect();
   void Disconnect();
   // For an owner that lets the provider go: the poll callback and the subscriptions hold
   // the provider, so it lives until they drop it. No poll runs afterwards.
   void Retire();

   class StatsQuerySpec;

private:
   using Error = std::shared_ptr<const Pelion::Exception>;
   using Handler =
       Pelion::Functor<void, Tovan::PerformanceManager::EntityMetricBase*, const Error&>;
   using SubscriptionMap = std::map<std::string, Handler>;
   using QueryList = std::list<Pelion::Ref<StatsQuerySpec>>;
   using DispatchMap = std::map<std::string, Handler>;
   using Batch = Ostra::DataArray<Tovan::PerformanceManager::QuerySpec>;

   // The quick-stat counters: the host's sample, a VM's uptime; a VM's guest heartbeats.
   static constexpr int32_t kUptimeCounter = 0x40000;
   static constexpr int32_t kHeartbeatCounter = 0x40001;

   ~StatsProviderImpl() override = default;

   // With the stats lock held.
   void ScheduleNextPoll();
   void ExecutePolling();
   static void DeliverError(const Error& error, QueryList& queries, SubscriptionMap& handlers);

   // The poll's requests and their results (StatsProviderQuery.cpp).
   void QueryHost(SubscriptionMap& subscribed, QueryList& queries);
   void BuildQuickStatsQueries(SubscriptionMap& subscribed, Batch& batch, DispatchMap& dispatch,
                               int32_t rate);
   void AddPendingQueries(QueryList& queries, Batch& batch, DispatchMap& dispatch, int32_t rate);
   Pelion::Ref<Tovan::PerformanceManager::QuerySpec> MakeQuickStatsQuerySpec(Ostra::MoRef* entity);
   static Pelion::Ref<Tovan::PerformanceManager::QuerySpec>
   MakeQuerySpec(const StatsQuerySpec& query, Ostra::MoRef* entity, int32_t rate);
   int32_t GetHostRefreshRate();
   MetricIds* GetQuickStatsMetrics(Ostra::MoRef* entity);
   Pelion::Ref<MetricIds> GetAvailableMetric(Ostra::MoRef* entity);
   Error QueryBatchedStats(
       Batch& batch,
       Pelion::Ref<Ostra::DataArray<Tovan::PerformanceManager::EntityMetricBase>>& results);
   Pelion::Ref<Ostra::MoRef> GetHostRef();
   Pelion::Ref<Tovan::PerformanceManager> GetPerfManager();
   Pelion::Ref<Ostra::MoRef> GetVmRef(const std::string& vmKey);

   // The results' handlers (StatsProviderResults.cpp).
   void ProcessHostQStats(Tovan::PerformanceManager::EntityMetricBase* result, const Error& error);
   void ProcessVmQStats(const QuickStatsCallback& callback, const std::string& vmKey,
                        Tovan::PerformanceManager::EntityMetricBase* result, const Error& error);
   static void ProcessVmStats(const StatsQuerySpec& query,
                              Tovan::PerformanceManager::EntityMetricBase* result,
                              const Error& error);
   bool IsSameSample(Tovan::PerformanceManager::EntityMetric* result) const;
   static void
   PopulateVmQuickStats(Ostra::DataArray<Tovan::PerformanceManager::MetricSeries>* series,
                        Inventory::VmQuickStats& record);

   const Peers peers;
   Pelion::Ref<MetricIds> hostMetricIds;
   Pelion::Ref<MetricIds> vmMetricIds;
   int32_t refreshRateSec = -1;
   int64_t lastPollTimeUs = -1;
   bool hostMetricsResolved = false;
   bool vmMetricsResolved = false;
   bool newHostSample = false;
   Pelion::Ref<Tovan::PerformanceManager::SampleInfo> lastHostSample;
   const Pelion::Ref<QorMutex> statsLock;
   Pelion::Ref<QorScheduledSingleCallback> pollCallback;
   SubscriptionMap subscriptions;
   QueryList pendingQueries;
   bool connected = false;
};

class StatsProviderImpl::StatsQuerySpec : public Pelion::ObjectImpl {
public:
   std::string vmKey;
   Pelion::System::DateTime startTime;
   Pelion::System::DateTime endTime;
   Pelion::Optional<int32_t> maxSample;
   Pelion::Ref<MetricIds> metricId;
   QueryCallback callback;
};

} // namespace Csi
