// What the agent's clients ask of the host's performance statistics: a VM's quick stats after
// every poll, or its counters over a time window once.
#pragma once

#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "ostra/Array.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Csi::Inventory {

class VmQuickStats : public Pelion::ObjectImpl {
public:
   std::string vmKey;
   // 0 until the heartbeat counter is read; then 1 green (19 and more), 2 yellow (11 to 18),
   // 3 red (10 and less).
   uint8_t hbStatus = 0;
   Pelion::Optional<int32_t> hbValue{0};
   // Seconds.
   Pelion::Optional<int32_t> uptime;
};

class QuickStats : public Pelion::ObjectImpl {
public:
   Pelion::Ref<VmQuickStats> vmStats;
   // Seconds between the host's samples.
   Pelion::Optional<int32_t> sampleInterval;
};

class StatsProvider : public virtual Pelion::Object {
public:
   class NotConnectedException : public Pelion::Exception {
   public:
      NotConnectedException() : Pelion::Exception("Stats provider is not connected") {}
      PELION_EXCEPTION_COPY(NotConnectedException)
   };
   class EntityNotFoundException : public Pelion::Exception {
   public:
      EntityNotFoundException() : Pelion::Exception("Entity with stats is not found") {}
      PELION_EXCEPTION_COPY(EntityNotFoundException)
   };

   // Exactly one of `stats` and `error` is set. Called on the poll's work item without the
   // provider's lock, so it may call the provider again.
   using QuickStatsCallback =
       Pelion::Functor<void, const std::string& /*vmKey*/, QuickStats* /*stats*/,
                       const Pelion::Exception* /*error*/>;
   // Exactly one of `metric` (the normal form) and `error` is set; same thread as above.
   using QueryCallback = Pelion::Functor<void, const std::string& /*vmKey*/,
                                         Tovan::PerformanceManager::EntityMetric* /*metric*/,
                                         const Pelion::Exception* /*error*/>;
   using MetricIds = Ostra::DataArray<Tovan::PerformanceManager::MetricId>;

   // False, keeping the first callback, when the key is subscribed already.
   virtual bool SubscribeForQuickStats(const std::string& vmKey, QuickStatsCallback callback) = 0;
   virtual void UnsubscribeFromQuickStats(const std::string& vmKey) = 0;
   // Answered once, by the next poll that reaches the VM.
   virtual void QueryStats(const std::string& vmKey, const Pelion::System::DateTime& startTime,
                           const Pelion::System::DateTime& endTime,
                           const Pelion::Optional<int32_t>& maxSample, MetricIds* metricIds,
                           QueryCallback callback) = 0;

protected:
   ~StatsProvider() override = default;
};

} // namespace Csi::Inventory
