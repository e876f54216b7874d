// The statistics provider's clients, its connection events and the rhythm of its polls.
#include "qor/csi/kel/hal/StatsProviderImpl.h"

#include "gen/tovan/HostSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "lib/log/panic.h"
#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/StatsProviderLog.h"

namespace Csi {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Tovan::PerformanceManager;

namespace {

// Until the host tells its refresh rate.
constexpr int32_t kStatsDefaultIntervalSec = 20;
constexpr int64_t kStatsMicrosPerSecond = 1000000;

Ref<Inventory::StatsProvider::MetricIds> StatsMetricList(std::initializer_list<int32_t> counters) {
   Ref<Inventory::StatsProvider::MetricIds> ids(new Inventory::StatsProvider::MetricIds());
   for (int32_t counter : counters) {
      Ref<PerformanceManager::MetricId> id(new PerformanceManager::MetricId());
      id->SetCounterId(counter);
      id->SetInstance("");
      ids->Append(id.Get());
   }
   return ids;
}

int64_t StatsNowUs() {
   return static_cast<int64_t>(Pelion::System::GetMonotonicTime());
}

} // namespace

StatsProviderImpl::Peers
StatsProviderImpl::ConnectionPeers(Pelion::Functor<bool, const std::string&, std::string&> findVm) {
   Peers made;
   made.findVm = std::move(findVm);
   made.perfManager = [] { return HalCnx::Objects().perfManager; };
   made.host = [] {
      Ref<Tovan::HostSystem> host = HalCnx::Objects().hostSystem;
      return host ? Ref<Ostra::MoRef>(host->GetMoRef()) : Ref<Ostra::MoRef>();
   };
   return made;
}

StatsProviderImpl::StatsProviderImpl(Peers peers)
    : peers(std::move(peers)), hostMetricIds(StatsMetricList({kUptimeCounter})),
      vmMetricIds(StatsMetricList({kHeartbeatCounter, kUptimeCounter})),
      statsLock(new QorMutex("StatsProviderImpl::Stats", -5, false)) {}

bool StatsProviderImpl::SubscribeForQuickStats(const std::string& vmKey,
                                               QuickStatsCallback callback) {
   QorLocker hold(*statsLock);
   Ref<StatsProviderImpl> self(this);
   Handler handler = [self, callback, vmKey](PerformanceManager::EntityMetricBase* result,
                                             const Error& error) {
      self->ProcessVmQStats(callback, vmKey, result, error);
   };
   const bool inserted = subscriptions.emplace(vmKey, std::move(handler)).second;
   ScheduleNextPoll();
   return inserted;
}

void StatsProviderImpl::UnsubscribeFromQuickStats(const std::string& vmKey) {
   QorLocker hold(*statsLock);
   subscriptions.erase(vmKey);
}

void StatsProviderImpl::QueryStats(const std::string& vmKey,
                                   const Pelion::System::DateTime& startTime,
                                   const Pelion::System::DateTime& endTime,
                                   const Pelion::Optional<int32_t>& maxSample, MetricIds* metricIds,
                                   QueryCallback callback) {
   Ref<StatsQuerySpec> query(new StatsQuerySpec());
   query->vmKey = vmKey;
   query->startTime = startTime;
   query->endTime = endTime;
   query->maxSample = maxSample;
   query->metricId = metricIds;
   query->callback = std::move(callback);
   QorLocker hold(*statsLock);
   pendingQueries.push_back(query);
   ScheduleNextPoll();
}

void StatsProviderImpl::Connect() {
   QorLocker hold(*statsLock);
   if (!pollCallback) {
      Ref<StatsProviderImpl> self(this);
      pollCallback = new QorScheduledSingleCallback([self] { self->ExecutePolling(); });
   }
   connected = true;
   ScheduleNextPoll();
}

void StatsProviderImpl::Disconnect() {
   QorLocker hold(*statsLock);
   connected = false;
   ScheduleNextPoll();
}

void StatsProviderImpl::Retire() {
   SubscriptionMap dropped;
   QueryList answered;
   {
      QorLocker hold(*statsLock);
      if (pollCallback) {
         pollCallback->SetFunction(nullptr);
      }
      connected = false;
      dropped.swap(subscriptions);
      answered.swap(pendingQueries);
   }
   // Released outside the lock: a handler's last reference may be the provider's.
}

void StatsProviderImpl::ScheduleNextPoll() {
   if (subscriptions.empty() && pendingQueries.empty()) {
      StatsLog::At(kLogVerbose, "No stats listeners! Nothing to do!");
      return;
   }
   // A rate the host got wrong (0 or less) is no rate: it would poll without pause.
   const int32_t interval = refreshRateSec > 0 ? refreshRateSec : kStatsDefaultIntervalSec;
   int64_t delay = interval * kStatsMicrosPerSecond;
   if (lastPollTimeUs != -1) {
      const int64_t remaining = delay - (StatsNowUs() - lastPollTimeUs);
      if (remaining < 0) {
         delay = 0;
      } else if (remaining < delay) {
         delay = remaining;
      }
   }
   if (!pollCallback) {
      // Not connected yet: the first Connect arms it.
      return;
   }
   try {
      pollCallback->Request(delay);
   } catch (const Pelion::Throwable& e) {
      StatsLog::At(kLogError, "Fatal error, unable to schedule next poll. Exception: %1", e);
      Panic("NOT_REACHED %s:%d\n", "qor/csi/kel/hal/statsProviderImpl", 132);
   }
}

void StatsProviderImpl::ExecutePolling() {
   static const char* const kTag = "[StatsProviderImpl::ExecutePolling]";
   QueryList queries;
   SubscriptionMap subscribed;
   bool wasConnected;
   {
      QorLocker hold(*statsLock);
      queries.swap(pendingQueries);
      wasConnected = connected;
      if (connected) {
         subscribed = subscriptions;
         lastPollTimeUs = StatsNowUs();
      } else {
         subscribed.swap(subscriptions);
      }
   }
   if (!wasConnected) {
      DeliverError(std::make_shared<Inventory::StatsProvider::NotConnectedException>(), queries,
                   subscribed);
      return;
   }
   Error error;
   try {
      QueryHost(subscribed, queries);
   } catch (const Ostra::MethodFault::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to query host.  Fault: %2", kTag, StatsLog::FaultText(e));
      error.reset(e.Clone());
   } catch (const Pelion::Exception& e) {
      StatsLog::At(kLogError, "%1 Failed to query host.  Exception: %2", kTag, e);
      error.reset(e.Clone());
   }
   if (!error && (!queries.empty() || !subscribed.empty())) {
      error = std::make_shared<Inventory::StatsProvider::EntityNotFoundException>();
   }
   if (error) {
      DeliverError(error, queries, subscribed);
   }
   QorLocker hold(*statsLock);
   ScheduleNextPoll();
}

void StatsProviderImpl::DeliverError(const Error& error, QueryList& queries,
                                     SubscriptionMap& handlers) {
   for (const Ref<StatsQuerySpec>& query : queries) {
      query->callback(query->vmKey, nullptr, error.get());
   }
   for (auto& [key, handler] : handlers) {
      handler(nullptr, error);
   }
}

Ref<Ostra::MoRef> StatsProviderImpl::GetHostRef() {
   Ref<Ostra::MoRef> host = peers.host();
   if (!host) {
      throw Inventory::StatsProvider::NotConnectedException();
   }
   return host;
}

Ref<PerformanceManager> StatsProviderImpl::GetPerfManager() {
   Ref<PerformanceManager> manager = peers.perfManager();
   if (!manager) {
      throw Inventory::StatsProvider::NotConnectedException();
   }
   return manager;
}

Ref<Ostra::MoRef> StatsProviderImpl::GetVmRef(const std::string& vmKey) {
   std::string moId;
   if (!peers.findVm(vmKey, moId)) {
      StatsLog::At(kLogWarning, "%1 MoRef is not found for %2", "[StatsProviderImpl::GetVmRef]",
                   vmKey);
      return nullptr;
   }
   return Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::VirtualMachine>()), moId);
}

} // namespace Csi
