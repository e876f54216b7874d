// The check of a VM's disk and network I/O before a reset for a guest's failure: I/O seen
// over the recent interval calls the reset off.
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationCompletionVisitors.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"

namespace Csi::Policies::VmOperations {

namespace {

// Scales the interval, which is in seconds, to the microseconds of the wall clock used for the
// query window.
constexpr int64_t kIoStatsMicrosPerSecond = 1000000;
// Disk and network counters: per device and adapter from version 6 on, else the VM's total.
constexpr int32_t kDiskCounterPerDevice = 0x90002;
constexpr int32_t kNetCounterPerDevice = 0x90003;
constexpr int32_t kDiskCounterTotal = 0x20000;
constexpr int32_t kNetCounterTotal = 0x30000;

// Accepts the counters of both host versions, whichever were asked for. A counter added to
// IoMetricIds must be added here too, or CompleteCheckVmMetrics logs its series as invalid and
// ignores its samples.
bool IsIoCounter(int32_t counterId) {
   return counterId == kDiskCounterTotal || counterId == kNetCounterTotal ||
          counterId == kDiskCounterPerDevice || counterId == kNetCounterPerDevice;
}

void AddIoMetric(Csi::Inventory::StatsProvider::MetricIds& ids, int32_t counterId,
                 const std::string& instance) {
   Pelion::Ref<Tovan::PerformanceManager::MetricId> id(new Tovan::PerformanceManager::MetricId());
   id->SetCounterId(counterId);
   id->SetInstance(instance);
   ids.Append(id.Get());
}

Pelion::Ref<Csi::Inventory::StatsProvider::MetricIds> IoMetricIds() {
   Pelion::Ref<Csi::Inventory::StatsProvider::MetricIds> ids(
       new Csi::Inventory::StatsProvider::MetricIds());
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   Csi::Inventory::InventoryOperationProvider* operations =
       inventory != nullptr ? inventory->GetOperationProvider() : nullptr;
   // Without an inventory manager or operation provider the host's version is unknown, and the
   // choice falls to the totals. A compatible host is asked for three metrics, any other for two,
   // because the network total below is added in both cases.
   if (operations != nullptr &&
       operations->IsHostAgentVersionCompatible("tovan.version.version6")) {
      AddIoMetric(*ids, kDiskCounterPerDevice, "*");
      AddIoMetric(*ids, kNetCounterPerDevice, "*");
   } else {
      AddIoMetric(*ids, kDiskCounterTotal, "");
   }
   AddIoMetric(*ids, kNetCounterTotal, "");
   return ids;
}

} // namespace

void VmOperationsManager::PerformCheckIoStats(const Resets& vms) {
   if (vms.empty()) {
      return;
   }
   LogAt(kLogInfo, "%1 Checking io stats on  a list of %2 VMs.",
         "[VmOperationsManager::PerformCheckIoStats]", vms.size());
   Pelion::Ref<VmMonitoringConfigProvider> provider;
   {
      // The lock covers only the copy of the reference. The copy keeps the provider alive if the
      // member is replaced meanwhile, and the provider is then called without the lock held.
      QorLocker hold(*lock);
      provider = vmMonitoringConfigProvider;
   }
   // One interval serves the whole batch. With no provider it is 0, which StartCheckVmMetrics
   // answers as "no I/O seen" for each VM.
   const int32_t interval = provider ? provider->GetIoStatsInterval() : 0;
   for (const auto& [vmId, reason] : vms) {
      StartCheckVmMetrics(vmId, reason, interval);
   }
}

void VmOperationsManager::StartCheckVmMetrics(const std::string& vmId, int32_t, int32_t interval) {
   // The work item and the query callback below copy this reference, which keeps the manager alive
   // until they have run.
   Pelion::Ref<VmOperationsManager> self(this);
   if (interval <= 0) {
      LogAt(kLogWarning, "%1 Interval <= 0, so won't check for IO stats",
            "[VmOperationsManager::StartCheckVmMetrics]");
      // The answer false means no I/O was seen, so a disabled check does not hold up the reset. It
      // is queued, so the completion runs outside this call.
      Csi::QueueWorkItem(
          Pelion::Functor<void>([self, vmId] { self->ReportVmMetricsResult(vmId, false); }));
      return;
   }
   Pelion::Ref<VmMonitoringConfigProvider> provider;
   {
      // Fetched anew, since the provider may have been replaced after the caller read the
      // interval. If it is gone by now, `sampling` stays unset and the query still goes out.
      QorLocker hold(*lock);
      provider = vmMonitoringConfigProvider;
   }
   const int64_t nowUs = Pelion::System::GetWallClockUs();
   const Pelion::System::DateTime end(nowUs, false);
   // An interval of 120 gives a window that starts 120,000,000 microseconds before `end`. The
   // product needs 64 bits: from 2148 seconds on it would no longer fit an int32_t.
   const Pelion::System::DateTime start(nowUs - int64_t(interval) * kIoStatsMicrosPerSecond, false);
   Pelion::Optional<int32_t> sampling;
   if (provider) {
      sampling = provider->GetIoStatsSamplingInterval();
   }
   try {
      Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
      Csi::Inventory::StatsProvider* stats =
          inventory != nullptr ? inventory->GetStatsProvider() : nullptr;
      if (stats == nullptr) {
         // Caught by the handler below, so a missing statistics provider ends like a query that
         // failed and the VM still gets its result.
         throw Pelion::Exception("No statistics provider");
      }
      Pelion::Ref<Csi::Inventory::StatsProvider::MetricIds> ids = IoMetricIds();
      // The lambda captures its own copy of `vmId`, as the answer may come after this call has
      // returned.
      stats->QueryStats(
          vmId, start, end, sampling, ids.Get(),
          Csi::Inventory::StatsProvider::QueryCallback(
              [self, vmId](const std::string&, Tovan::PerformanceManager::EntityMetric* metric,
                           const Pelion::Exception* error) {
                 self->CompleteCheckVmMetrics(vmId, metric, error);
              }));
   } catch (const Pelion::Exception& e) {
      // A query that cannot be asked sees no I/O, as one that failed.
      CompleteCheckVmMetrics(vmId, nullptr, &e);
   }
}

void VmOperationsManager::CompleteCheckVmMetrics(const std::string& vmId,
                                                 Tovan::PerformanceManager::EntityMetric* metric,
                                                 const Pelion::Exception* error) {
   constexpr char tag[] = "[VmOperationsManager::CompleteCheckVmMetrics]";
   // Stays false on an error, a missing metric or an empty series list. These cases are logged and
   // still reach the report at the end, so a failed query does not leave the waiting state without
   // an answer.
   bool ioSeen = false;
   if (error != nullptr) {
      LogAt(kLogError, "%1 Received unexpected exception %2", tag, *error);
   } else if (metric == nullptr) {
      LogAt(kLogError, "%1 Could not retrieve VM IO stats for vm %2 ", tag, vmId);
   } else if (metric->GetValue()->GetLength() == 0) {
      LogAt(kLogError, "%1 Could not retrieve VM IO stats for vm %2 metric series is null", tag,
            vmId);
   } else {
      for (const auto& element : metric->GetValue()->GetElements()) {
         const auto* series =
             static_cast<const Tovan::PerformanceManager::MetricSeries*>(element.Get());
         const Tovan::PerformanceManager::MetricId* id = series ? series->GetId() : nullptr;
         // A null series or one without an id gets counter 0, which IsIoCounter rejects, so such
         // elements are skipped here before anything else is read from them.
         const int32_t counterId = id != nullptr ? id->GetCounterId() : 0;
         if (!IsIoCounter(counterId)) {
            LogAt(kLogWarning, "%1 Invalid counter id %2", tag, counterId);
            continue;
         }
         const auto* values = dynamic_cast<const Tovan::PerformanceManager::IntSeries*>(series);
         // A series of another type than IntSeries, or one without a value array, counts as no
         // evidence of I/O and is passed over without a log line.
         if (values == nullptr || values->GetValue() == nullptr) {
            continue;
         }
         const auto& samples = values->GetValue()->GetElements();
         for (size_t index = 0; index < samples.size(); ++index) {
            LogAt(kLogVerbose, "%1 IO metrics value is %2 at %3 for metric %4", tag,
                  int64_t(samples[index]), index, counterId);
            // One sample above zero on any counter is enough: 0, 0, 3, 0 gives true, while only
            // zeros or negative values give false. The loop does not stop at the first hit, so
            // that each sample is logged.
            ioSeen = ioSeen || samples[index] > 0;
         }
      }
   }
   ReportVmMetricsResult(vmId, ioSeen);
}

void VmOperationsManager::ReportVmMetricsResult(const std::string& vmId, bool ioSeen) {
   // The logged value is the inverse of `ioSeen`: "true" means the reset may go ahead.
   LogAt(kLogVerbose, "%1 reset vm %2: %3", "[VmOperationsManager::ReportVmMetricsResult]", vmId,
         !ioSeen ? "true" : "false");
   {
      // The lock is taken here because the callers arrive from a work item, a query callback or
      // the failure path of the query. It is held while the visitor is delivered to the VM's state
      // and released before the rescan is requested.
      QorLocker hold(*lock);
      VmCheckIoStatsCompletionVisitor visitor(vmId, ioSeen);
      DeliverLocked(vmId, visitor);
   }
   RequestRescan(rescanInterval);
}

} // namespace Csi::Policies::VmOperations
