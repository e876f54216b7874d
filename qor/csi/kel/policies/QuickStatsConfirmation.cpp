// The confirmation of a red guest heartbeat: the VM is subscribed to the host agent's quick
// statistics, and every sample decides whether the state machine hears healthy or red.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/LocalVmMonitoringPolicy.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <string>

namespace Csi::Policies {

namespace {

namespace VmOps = Csi::Policies::VmOperations;

Csi::Inventory::StatsProvider* QuickStatsSource() {
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   return inventory != nullptr ? inventory->GetStatsProvider() : nullptr;
}

} // namespace

void LocalVmMonitoringPolicy::SubscribeForQuickStats(const std::string& path) {
   const SubscriptionFlag flag = std::make_shared<std::atomic<bool>>(true);
   {
      QorLocker hold(*lock);
      if (!quickStatsSubscriptions.emplace(path, flag).second) {
         return;
      }
   }
   Csi::Inventory::StatsProvider* stats = QuickStatsSource();
   bool answer = false;
   if (stats != nullptr) {
      Pelion::Ref<LocalVmMonitoringPolicy> self(this);
      Pelion::Ref<Csi::WorkQueue> queue = workQueue;
      answer = stats->SubscribeForQuickStats(
          path, [self, queue, flag](const std::string& vmKey, Csi::Inventory::QuickStats* sample,
                                    const Pelion::Exception* error) {
             Pelion::Optional<std::string> errorText;
             if (error != nullptr) {
                errorText = std::string(error->what());
             }
             const Pelion::Ref<Csi::Inventory::QuickStats> kept(sample);
             queue->Enqueue(Pelion::Functor<void>([self, flag, vmKey, errorText, kept] {
                self->ProcessQuickStats(flag, vmKey, errorText, kept);
             }));
          });
   }
   LogAt(kLogVerbose, "%1 Subscribed %2 for stats: %3",
         "[LocalVmMonitoringPolicy::SubscribeForQuickStats]", path, answer ? "true" : "false");
}

bool LocalVmMonitoringPolicy::UnsubscribeFromQuickStats(const std::string& path) {
   bool had = false;
   {
      QorLocker hold(*lock);
      const auto found = quickStatsSubscriptions.find(path);
      if (found != quickStatsSubscriptions.end()) {
         *found->second = false;
         quickStatsSubscriptions.erase(found);
         had = true;
      }
   }
   if (Csi::Inventory::StatsProvider* stats = QuickStatsSource()) {
      stats->UnsubscribeFromQuickStats(path);
   }
   LogAt(kLogVerbose, "%1 Unsubscribed %2 from stats",
         "[LocalVmMonitoringPolicy::UnsubscribeFromQuickStats]", path);
   return had;
}

void LocalVmMonitoringPolicy::UnsubscribeAnyFromQuickStats() {
   std::unordered_map<std::string, SubscriptionFlag> taken;
   {
      QorLocker hold(*lock);
      taken.swap(quickStatsSubscriptions);
   }
   Csi::Inventory::StatsProvider* stats = QuickStatsSource();
   for (const auto& [path, flag] : taken) {
      if (stats != nullptr) {
         stats->UnsubscribeFromQuickStats(path);
      }
      *flag = false;
      LogAt(kLogVerbose, "%1 Unsubscribed %2 from stats",
            "[LocalVmMonitoringPolicy::UnsubscribeAnyFromQuickStats]", path);
   }
}

void LocalVmMonitoringPolicy::ProcessQuickStats(
    const SubscriptionFlag& flag, const std::string& path,
    const Pelion::Optional<std::string>& error,
    const Pelion::Ref<Csi::Inventory::QuickStats>& sample) {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::ProcessQuickStats]";
   if (!flag || !*flag) {
      return;
   }
   if (error.IsSet() || !sample) {
      LogAt(kLogWarning, "%1 No heartbeat quick stats are available for VM:%2, %3", tag, path,
            error.IsSet() ? error.GetValue() : std::string("no sample"));
      return;
   }
   const VmOps::HeartbeatValue value = GetQSHeartbeatStatus(path, *sample);
   if (value == VmOps::kNotMonitored) {
      return;
   }
   Pelion::Ref<Csi::Inventory::Vm> vm;
   if (!Csi::Inventory::GetInventoryManager()->GetVm(path, vm)) {
      LogAt(kLogVerbose, "VM %1 is no longer in inventory. Skip processing quickstats", path);
      return;
   }
   const bool crashed = vm->guestKernelCrashed == Csi::kFlagTrue;
   LogAt(kLogInfo, "%1 Quick stats guest QS heartbeat for VM:%2, is %3guestKernelCrashed is %4",
         tag, path, int32_t(value), crashed ? "true" : "false");
   vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kGuestHeartbeat, value, crashed);
}

VmOps::HeartbeatValue
LocalVmMonitoringPolicy::GetQSHeartbeatStatus(const std::string& path,
                                              const Csi::Inventory::QuickStats& sample) {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::GetQSHeartbeatStatus]";
   // A broken statistics path must never lead to a reset.
   const Csi::Inventory::VmQuickStats* vm = sample.vmStats.Get();
   const char* incomplete = nullptr;
   if (vm == nullptr) {
      incomplete = "%1 Heartbeat quick stats are incomplete (vmStats). VM:%2";
   } else if (!vm->hbValue.IsSet()) {
      incomplete = "%1 Heartbeat quick stats are incomplete (hbValue). VM:%2";
   } else if (!sample.sampleInterval.IsSet()) {
      incomplete = "%1 Heartbeat quick stats are incomplete (sampleInterval). VM:%2";
   } else if (sample.sampleInterval.GetValue() <= 0) {
      incomplete = "%1 Heartbeat quick stats have invalid sampleInterval. VM:%2";
   } else if (!vm->uptime.IsSet()) {
      incomplete = "%1 Heartbeat quick stats are incomplete (uptime). VM:%2";
   }
   if (incomplete != nullptr) {
      LogAt(kLogWarning, incomplete, tag, path);
      return VmOps::kHealthy;
   }
   const Settings settings = GetSettings(path);
   const int32_t uptime = vm->uptime.GetValue();
   if (!settings.vmMonitoring || uptime < settings.minUpTime) {
      LogAt(kLogVerbose, "%1 Insufficient uptime (%2 sec). VM:%3", tag, uptime, path);
      return VmOps::kNotMonitored;
   }
   if (vm->hbValue.GetValue() == 0) {
      LogAt(kLogVerbose, "%1 Guest heartbeat is lost (red). VM:%2", tag, path);
      return VmOps::kRed;
   }
   return VmOps::kHealthy;
}

} // namespace Csi::Policies
