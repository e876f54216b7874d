// The VM monitoring policy's life: its listeners, the configuration it follows, the walk of
// the local VMs when monitoring starts, and its dump.
#include "qor/csi/kel/policies/LocalVmMonitoringPolicy.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <string>

namespace Csi::Policies {

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostAgentCnxChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmAppStateChange;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
namespace Inventory = Csi::Inventory;
namespace VmOps = Csi::Policies::VmOperations;

// The two heartbeats use different scales: red is 3 in the inventory's guestHB but 2 in appHB, so
// one constant can't stand in for the other.
constexpr int32_t kVmMonGuestHbRed = 3;
constexpr int32_t kVmMonAppHbRed = 2;
constexpr int32_t kVmMonAppStateNeedReset = 2;

const char* VmMonDumpBool(bool value) {
   return value ? "true" : "false";
}

} // namespace

// The bases are built before the members. Inside the parentheses workQueue names the parameter,
// not the member of the same name, so the listeners get the caller's pointer and not a field that
// is still unbuilt.
LocalVmMonitoringPolicy::LocalVmMonitoringPolicy(Csi::WorkQueue* workQueue,
                                                 VmOps::HeartbeatOperationRequests* vmOpManager,
                                                 ClusterConfigCache* clusterConfigCache)
    : QueueingListener<ClusterConfigChange>(workQueue), QueueingListener<VmHeartbeatStateChange>(
                                                            workQueue),
      QueueingListener<VmAppStateChange>(workQueue), QueueingListener<HostAgentCnxChange>(
                                                         workQueue),
      QueueingListener<VmStateChange>(workQueue), QueueingListener<DsStateChange>(workQueue),
      workQueue(workQueue), vmOpManager(vmOpManager), clusterConfigCache(clusterConfigCache),
      lock(new QorMutex("LocalVmMonitoringPolicy", 2, false)) {}

LocalVmMonitoringPolicy::~LocalVmMonitoringPolicy() = default;

// This subscription doesn't depend on the policy being enabled. A configuration change that
// arrives while it is disabled still refreshes configProvider, and ProcessVmMonitoringChange then
// returns at its isEnabled test.
void LocalVmMonitoringPolicy::Start() {
   LogAt(kLogVerbose,
         "%1 Starting ClusterConfigNotification listener for local VM Monitoring policy.",
         "[LocalVmMonitoringPolicy::Start]");
   Notification<ClusterConfigChange>::AddListener(this);
}

// Ends what Start began. The heartbeat and application state listeners are removed by
// ProcessDisable, and the host agent, VM and datastore listeners by DisableVmMonitoring.
void LocalVmMonitoringPolicy::Stop() {
   LogAt(kLogVerbose,
         "%1 Stopping ClusterConfigNotification, VmHeartbeatNotification, VmAppStateNotification "
         "listeners for local VM Monitoring policy.",
         "[LocalVmMonitoringPolicy::Stop]");
   Notification<ClusterConfigChange>::RemoveListener(this);
}

bool LocalVmMonitoringPolicy::OnEnable() {
   // The queued functor holds its own reference, so the policy can't be destroyed before
   // ProcessEnable has run, even if the caller lets go of it at once.
   Pelion::Ref<LocalVmMonitoringPolicy> self(this);
   workQueue->Enqueue(Pelion::Functor<void>([self] { self->ProcessEnable(); }));
   return true;
}

bool LocalVmMonitoringPolicy::OnDisable() {
   Pelion::Ref<LocalVmMonitoringPolicy> self(this);
   workQueue->Enqueue(Pelion::Functor<void>([self] { self->ProcessDisable(); }));
   return true;
}

// The flag goes up first because ProcessVmMonitoringChange does nothing without it, and the
// provider is fetched before that call because a null one also makes it return. If the cache has
// no provider yet, the policy stays enabled without the walk until a ClusterConfigChange brings
// one.
void LocalVmMonitoringPolicy::ProcessEnable() {
   LogAt(kLogVerbose, "%1 Enabling local VM Monitoring policy.",
         "[LocalVmMonitoringPolicy::ProcessEnable]");
   isEnabled = true;
   Notification<VmHeartbeatStateChange>::AddListener(this);
   Notification<VmAppStateChange>::AddListener(this);
   UpdateConfigProvider();
   ProcessVmMonitoringChange();
}

void LocalVmMonitoringPolicy::ProcessDisable() {
   LogAt(kLogVerbose, "%1 Disabling local VM monitoring policy.",
         "[LocalVmMonitoringPolicy::ProcessDisable]");
   // Cleared before the teardown, so that a ClusterConfigChange handled later can't switch
   // monitoring on again.
   isEnabled = false;
   Notification<VmHeartbeatStateChange>::RemoveListener(this);
   Notification<VmAppStateChange>::RemoveListener(this);
   DisableVmMonitoring();
}

// Takes the provider afresh from the cache and hands it to vmOpManager, so that both judge VMs by
// the same configuration. When the cache has none, configProvider becomes null too, while
// vmOpManager isn't told.
void LocalVmMonitoringPolicy::UpdateConfigProvider() {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::UpdateConfigProvider]";
   LogAt(kLogVerbose, "%1 Updating configProvider from the clusterConfigCache", tag);
   Pelion::Ref<VmMonitoringConfigProviderImpl> made;
   clusterConfigCache->GetVmMonitoringConfigProvider(made);
   const Pelion::Ref<VmOps::VmMonitoringConfigProvider> provider(made.Get());
   {
      QorLocker hold(*lock);
      configProvider = provider;
   }
   if (!provider) {
      LogAt(kLogVerbose,
            "%1 VmMonitoringConfigProvider isn't initialized yet. Wait for ClusterConfigChange.",
            tag);
      return;
   }
   vmOpManager->SetVmMonitoringConfigProvider(provider);
}

void LocalVmMonitoringPolicy::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<ClusterConfigChange>>&) {
   LogAt(kLogVerbose,
         "%1 Processing a ClusterConfigChange. Calling ProcessVmMonitoringChange as a result",
         "[LocalVmMonitoringPolicy::ProcessElements]");
   // The content of the batch doesn't matter, since the cache is read afresh: five queued changes
   // lead to one refresh and at most one walk.
   UpdateConfigProvider();
   ProcessVmMonitoringChange();
}

bool LocalVmMonitoringPolicy::IsMonitoringOn() const {
   // Only the queue writes the reference, and this runs on the queue.
   return configProvider && configProvider->IsVmOrAppMonitoringEnabled();
}

// Returns a copy, or a default-built Settings when there is no provider or it leaves the pointer
// empty, so callers need no null test. It takes no lock itself: Dump calls it with the lock held,
// and InitializeVmMonitoring runs on the queue, where the provider is written.
LocalVmMonitoringPolicy::Settings
LocalVmMonitoringPolicy::GetSettings(const std::string& path) const {
   std::shared_ptr<Settings> settings;
   if (configProvider) {
      configProvider->GetVmMonitoringSettings(path, settings);
   }
   return settings ? *settings : Settings();
}

bool LocalVmMonitoringPolicy::WaitsForDumpOnGosCrash() const {
   QorRuvo::ClusterAdvancedSettings options;
   clusterConfigCache->GetAdvancedSettings(options);
   return options.waitForDumpOnGosCrash;
}

// Makes no comparison with the previous state. While monitoring is on, a configuration change
// repeats the listener registration and the whole walk, which is how new per-VM settings reach VMs
// that are already monitored. With a null provider the current monitoring is left as it is.
void LocalVmMonitoringPolicy::ProcessVmMonitoringChange() {
   if (!isEnabled || !configProvider) {
      return;
   }
   LogAt(kLogInfo, "%1 Updating VM monitoring cluster configuration",
         "[LocalVmMonitoringPolicy::ProcessVmMonitoringChange]");
   if (IsMonitoringOn()) {
      EnableMonitoring();
   } else {
      DisableVmMonitoring();
   }
}

void LocalVmMonitoringPolicy::EnableMonitoring() {
   LogAt(kLogInfo, "%1 Initializing VM monitoring ...",
         "[LocalVmMonitoringPolicy::EnableMonitoring]");
   // The listeners are added before the walk, so that a change which comes in while the VMs are
   // being read isn't missed.
   Notification<HostAgentCnxChange>::AddListener(this);
   Notification<VmStateChange>::AddListener(this);
   Notification<DsStateChange>::AddListener(this);
   InitializeVmMonitoring();
}

void LocalVmMonitoringPolicy::DisableVmMonitoring() {
   Notification<HostAgentCnxChange>::RemoveListener(this);
   Notification<VmStateChange>::RemoveListener(this);
   Notification<DsStateChange>::RemoveListener(this);
   MoveVmsToHeartbeatState(VmOps::kNotMonitored, false);
   LogAt(kLogInfo, "%1 Stopped monitoring all heartbeats",
         "[LocalVmMonitoringPolicy::DisableVmMonitoring]");
}

// The quick-statistics subscriptions end first, so that no confirmation of a red guest heartbeat
// stays pending for a VM whose state is being overwritten. Guest and application heartbeats are
// tracked separately, so each needs its own request.
void LocalVmMonitoringPolicy::MoveVmsToHeartbeatState(VmOps::HeartbeatValue value, bool crashed) {
   UnsubscribeAnyFromQuickStats();
   LogAt(kLogInfo, "%1 Moving all VMs into heartbeat state %2",
         "[LocalVmMonitoringPolicy::MoveVmsToHeartbeatState]", int32_t(value));
   vmOpManager->RequestHeartbeatMonitoringForAny(VmOps::kGuestHeartbeat, value, crashed);
   vmOpManager->RequestHeartbeatMonitoringForAny(VmOps::kAppHeartbeat, value, crashed);
}

// Ends the quick-statistics subscription as well, since it serves the guest heartbeat.
// DisableVmAppMonitoring has no such step, so stopping the application side leaves a pending guest
// confirmation alone.
void LocalVmMonitoringPolicy::DisableVmGuestMonitoring(const std::string& path) {
   UnsubscribeFromQuickStats(path);
   vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kGuestHeartbeat, VmOps::kNotMonitored,
                                           false);
   LogAt(kLogInfo, "%1 Stopped monitoring GUEST heartbeat for VM %2",
         "[LocalVmMonitoringPolicy::DisableVmGuestMonitoring(vmId)]", path);
}

void LocalVmMonitoringPolicy::DisableVmAppMonitoring(const std::string& path) {
   vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kAppHeartbeat, VmOps::kNotMonitored, false);
   LogAt(kLogInfo, "%1 Stopped monitoring APP heartbeat for VM %2",
         "[LocalVmMonitoringPolicy::DisableVmAppMonitoring(vmId)]", path);
}

// Brings the heartbeat states in line with the inventory's present picture of this host, VM by VM.
// Guest and application monitoring are decided separately, except that while connected a crashed
// guest also holds back the healthy application request. Example: connected, both settings on, no
// crash, guestHB 3 and appHB 2 lead to a quick-statistics subscription and a red application
// request.
void LocalVmMonitoringPolicy::InitializeVmMonitoring() {
   constexpr char tag[] = "[LocalVmMonitoringPolicy::InitializeVmMonitoring]";
   isConnected = Csi::IsHostAgentConnected();
   const bool connected = isConnected;
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   Inventory::InventoryManager::VmList vms;
   inventory->GetVmsOnHost(inventory->GetHostId(), vms);
   for (const Pelion::Ref<Inventory::Vm>& vm : vms) {
      const std::string& path = vm->id;
      const bool crashed = vm->guestKernelCrashed == Csi::kFlagTrue;
      if (vm->powerState != Inventory::kPoweredOn) {
         DisableVmAppMonitoring(path);
         DisableVmGuestMonitoring(path);
         continue;
      }
      const Settings settings = GetSettings(path);
      if (!settings.vmMonitoring) {
         DisableVmGuestMonitoring(path);
      } else if (connected && crashed) {
         LogAt(kLogInfo, "%1 GOSdum monitoring via RequestHeartbeatMonitoring", tag);
         // The crash test comes before the heartbeat test, so a VM that is both crashed and red
         // isn't sent for confirmation.
         vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kGuestCrash, VmOps::kNotMonitored,
                                                 true);
      } else if (connected && vm->guestHB.IsSet() && vm->guestHB.GetValue() == kVmMonGuestHbRed) {
         LogAt(kLogInfo, "%1 SubscribeForQuickStats", tag);
         // A red guest heartbeat isn't passed on as red here; the host agent's statistics have to
         // confirm it, which is why this branch needs the connection. Disconnected, the same VM
         // falls to the branch below and is requested as healthy.
         SubscribeForQuickStats(path);
      } else {
         UnsubscribeFromQuickStats(path);
         vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kGuestHeartbeat, VmOps::kHealthy,
                                                 crashed);
      }
      if (!settings.appMonitoring) {
         DisableVmAppMonitoring(path);
         continue;
      }
      if (!connected) {
         // Without the host agent the application values in the inventory aren't consulted: the VM
         // is requested as healthy, and a known crash travels along in the last argument.
         vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kAppHeartbeat, VmOps::kHealthy,
                                                 crashed);
         continue;
      }
      const bool appRed = vm->appHB.IsSet() && vm->appHB.GetValue() == kVmMonAppHbRed;
      const bool needReset =
          vm->appState.IsSet() && vm->appState.GetValue() == kVmMonAppStateNeedReset;
      if (appRed) {
         vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kAppHeartbeat, VmOps::kRed, crashed);
         LogAt(kLogInfo, "%1 Application monitoring heartbeat for VM %2 is RED", tag, path);
      }
      if (needReset) {
         LogAt(kLogInfo, "%1 Application state for VM %2 is appStateNeedReset", tag, path);
         vmOpManager->RequestImmediateReset(path);
      }
      // Red and reset-needed can hold together, and then both requests are sent. Either one rules
      // out the healthy request below, which would contradict it.
      if (appRed || needReset) {
         continue;
      }
      if (crashed) {
         LogAt(kLogInfo, "%1 Not requesting app hb monitoring as GOS has crashed", tag);
      } else {
         vmOpManager->RequestHeartbeatMonitoring(path, VmOps::kAppHeartbeat, VmOps::kHealthy,
                                                 crashed);
      }
   }
}

void LocalVmMonitoringPolicy::Dump(const Csi::Notifications::DumpStateChange& request,
                                   int32_t indent) {
   QorLocker hold(*lock);
   Pelion::Writer& writer = *request.writer;
   Pelion::Format(writer, "%1", "\nMODULE=VMAPPMONITORING\n");
   if (configProvider) {
      Pelion::Format(writer, "MaxIoStatsSamples = %1\n",
                     configProvider->GetIoStatsSamplingInterval());
      Pelion::Format(writer, "IoStatsInterval = %1\n", configProvider->GetIoStatsInterval());
      Pelion::Format(writer, "IsVmMonitoringEnabled = %1\n",
                     VmMonDumpBool(configProvider->IsVmOrAppMonitoringEnabled()));
      if (!quickStatsSubscriptions.empty()) {
         Pelion::Format(writer, "%1 VMs have a red heartbeat\n", quickStatsSubscriptions.size());
         for (const auto& [path, flag] : quickStatsSubscriptions) {
            const Settings s = GetSettings(path);
            Pelion::Format(writer, "%1", "***\n");
            Pelion::Format(writer, "VMId = %1\n", path);
            Pelion::Format(writer,
                           "isGuestMonitoringEnabled=%1 isAppMonitoringEnabled=%2                  "
                           " failureInterval=%3 minUptime=%4 maxFailures=%5 maxFailureWindow=%6\n",
                           VmMonDumpBool(s.vmMonitoring), VmMonDumpBool(s.appMonitoring),
                           s.failureInterval, s.minUpTime, s.maxFailures, s.maxFailureWindow);
         }
      }
   }
   WriteDumpLine(writer, indent, "LocalVmMonitoringPolicy", "object");
   WriteDumpLine(writer, indent + 4, "_workQueue", DumpAddress(workQueue.Get()));
   workQueue->Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "_vmOpManager", DumpAddress(vmOpManager.Get()));
   WriteDumpLine(writer, indent + 4, "_isEnabled", isEnabled ? "true" : "false");
   WriteDumpLine(writer, indent + 4, "_isConnected", isConnected ? "true" : "false");
   // A dump for another reason than a user's request ends here in its short form, without the
   // listener bases, Policy and the configuration cache.
   if (request.reason != Csi::Notifications::DumpStateChange::kReasonUser) {
      return;
   }
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<ClusterConfigChange>");
   QueueingListener<ClusterConfigChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<VmHeartbeatStateChange>");
   QueueingListener<VmHeartbeatStateChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<HostAgentCnxChange>");
   QueueingListener<HostAgentCnxChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<VmStateChange>");
   QueueingListener<VmStateChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<DsStateChange>");
   QueueingListener<DsStateChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "Policy");
   Policy::Dump(request, indent + 8);
   WriteDumpLine(writer, indent + 4, "_clusterConfigCache", DumpAddress(clusterConfigCache.Get()));
   if (clusterConfigCache) {
      clusterConfigCache->Dump(writer, indent + 8);
   }
}

} // namespace Csi::Policies
