// The policies' copy of the cluster configuration, refreshed on the policy work queue.
#include "qor/csi/kel/policies/ClusterConfigCache.h"

#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <memory>
#include <utility>

namespace Csi::Policies {

namespace {

using Csi::Notifications::ClusterConfigChange;
using Tovan::Cluster::VmComponentProtectionSettings;

// Keeps a lock-guarded picture of the cluster's HA configuration and hands it out as shared
// references or copies. Once Start has registered the listener, queued changes reach
// ProcessQueuedChanges, which uses the newest: with cluster settings present ApplyRuvoConfig
// rebuilds the state, otherwise just the VMCP provider is told. Protection settings are resolved
// from built-in values through the cluster's record down to each VM's own. The per-VM map and its
// records are replaced, not edited, once the lock is released, so a reader can go on using them
// without it.
constexpr char kProcessTag[] = "[ClusterConfigCache::ProcessElements(ClusterConfigChange)]";

const char* EnabledText(bool value) {
   return value ? "enabled" : "disabled";
}

// A missing inventory gives the same false as an unknown VM, so GetVmMonitoringConfigProvider
// skips the entry in both cases.
bool FindInInventory(const std::string& vmId, Pelion::Ref<Csi::Inventory::Vm>& out) {
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   return inventory != nullptr && inventory->GetVm(vmId, out);
}

// ParseVmcpConfiguration reads the two protection modes, the delay and the reaction from here with
// GetValue and no IsSet test, so those four must stay set.
Pelion::Ref<VmComponentProtectionSettings> MakeDefaultVmcpSettings() {
   Pelion::Ref<VmComponentProtectionSettings> settings(new VmComponentProtectionSettings());
   settings->SetVmStorageProtectionForAPD("disabled");
   settings->SetVmStorageProtectionForPDL("disabled");
   settings->SetVmReactionOnAPDCleared("none");
   settings->SetVmTerminateDelayForAPDSec(180);
   settings->SetEnableAPDTimeoutForHosts(false);
   return settings;
}

// A field the cluster's record leaves unset takes the built-in value; a set one is kept.
template <typename T, typename Getter, typename Setter>
void Complete(VmComponentProtectionSettings& record, Getter get, Setter set, T& start) {
   // `start` goes in as the built-in value and comes out as the cluster's effective one, which the
   // VMs then inherit. With a built-in delay of 180, a cluster value of 60 makes `start` 60; an
   // unset one leaves it at 180 and writes 180 into the record.
   if ((record.*get)().IsSet()) {
      start = (record.*get)().GetValue();
   } else {
      (record.*set)(start);
   }
}

} // namespace

// The per-VM map starts empty rather than null, because GetVmMonitoringConfigProvider dereferences
// it even before the first configuration arrives.
ClusterConfigCache::ClusterConfigCache(Csi::WorkQueue* queue, VmLookup lookup)
    : QueueingListener(queue), lookup(lookup ? std::move(lookup) : VmLookup(FindInInventory)),
      workQueue(queue), defaultVmcpSettings(MakeDefaultVmcpSettings()),
      perVmSettings(std::make_shared<const PerVmSettingsMap>()),
      lock(new QorMutex("ClusterConfigCache", 1, false)) {
   ReadMonitorPeriods();
}

ClusterConfigCache::~ClusterConfigCache() = default;

void ClusterConfigCache::Start() {
   LogAt(kLogVerbose, "%1 Starting the failure manager's clusterConfig cache.",
         "[ClusterConfigCache::Start]");
   Csi::Notifications::Notification<ClusterConfigChange>::AddListener(this);
}

void ClusterConfigCache::Stop() {
   LogAt(kLogVerbose, "%1 Stopping the failure manager's clusterConfig cache.",
         "[ClusterConfigCache::Stop]");
   Csi::Notifications::Notification<ClusterConfigChange>::RemoveListener(this);
}

// The helper works on a plain int64_t, so each atomic is copied out and stored back. The three
// stores are separate: a reader without the lock may see one new period beside an old one.
void ClusterConfigCache::ReadMonitorPeriods() {
   int64_t value = uncleanPowerOffMonitorPeriod.load();
   Csi::UpdateFromConfig("kel.policy.uncleanPowerOffMonitorPeriod", 30, value);
   uncleanPowerOffMonitorPeriod = value;
   value = unknownStateMonitorPeriod.load();
   Csi::UpdateFromConfig("kel.policy.unknownStateMonitorPeriod", 10, value);
   unknownStateMonitorPeriod = value;
   value = unknownStateMonitorPeriodForKessaVm.load();
   Csi::UpdateFromConfig("kel.policy.unknownStateMonitorPeriodForKessaVm", 60, value);
   unknownStateMonitorPeriodForKessaVm = value;
}

void ClusterConfigCache::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<ClusterConfigChange>>& changes) {
   if (changes.empty()) {
      return;
   }
   // The reference stays valid for the whole call because the batch holds the change.
   const ClusterConfigChange& change = *changes.back();
   if (change.config->GetRuvoConfig() != nullptr) {
      ApplyRuvoConfig(change);
   } else {
      // Without cluster settings the flags, records and options keep their earlier values. The
      // provider is null until ApplyRuvoConfig has run once, hence the test.
      QorLocker hold(*lock);
      if (vmcpConfigProvider) {
         vmcpConfigProvider->UpdateAgentVms(change.config.Get());
      }
   }
   // Runs after either kind of change, so edited periods take effect with the next configuration
   // change and no restart.
   ReadMonitorPeriods();
}

void ClusterConfigCache::ApplyRuvoConfig(const ClusterConfigChange& change) {
   const Csi::ConfigInfoEx& config = *change.config;
   const Tovan::Cluster::RuvoConfigInfo& ruvo = *config.GetRuvoConfig();
   // Held to the end, across both parse steps, so that a getter taking the lock sees the old state
   // or the new one and no mixture. IsHostMonitoringEnabled doesn't take it and may run ahead of
   // the rest.
   QorLocker hold(*lock);
   // An unset switch keeps its earlier value; the same goes for host monitoring and VM component
   // protection below.
   if (ruvo.GetEnabled().IsSet()) {
      failoverEnabled = ruvo.GetEnabled().GetValue();
      LogAt(kLogInfo, "%1 Failover is %2", kProcessTag, EnabledText(failoverEnabled));
   }
   if (ruvo.GetHostMonitoring().IsSet()) {
      // Any set value other than "enabled" switches it off.
      hostMonitoringEnabled = ruvo.GetHostMonitoring().GetValue() == "enabled";
      LogAt(kLogInfo, "%1 Host monitoring is %2", kProcessTag,
            EnabledText(hostMonitoringEnabled.load()));
   }
   ParseVmMonitoringConfiguration(ruvo);
   LogAt(kLogInfo, "%1 Update _ruvoOptions", kProcessTag);
   // Has to come before ParseVmcpConfiguration, which passes the options to the new provider.
   ruvoOptions = change.settings;
   // Copies: the cache completes its records, and the configuration is shared with every
   // other listener.
   if (ruvo.GetDefaultVmSettings() != nullptr) {
      LogAt(kLogInfo, "%1 Update clusterVmDefaults", kProcessTag);
      clusterVmDefaults = ruvo.GetDefaultVmSettings()->Clone();
   }
   // Built from nothing each time, so a VM that is gone from the configuration also leaves the
   // cache, and a configuration without VM entries gives an empty map. Holders of the previous map
   // are not disturbed.
   auto fresh = std::make_shared<PerVmSettingsMap>(10);
   if (config.GetRuvoVmConfig() != nullptr) {
      for (const auto& element : config.GetRuvoVmConfig()->GetElements()) {
         const auto* vm = dynamic_cast<const Csi::RuvoVmConfigInfo*>(element.Get());
         // Elements of another type and VMs without HA settings get no entry; if a path occurs
         // twice, the later element wins.
         if (vm == nullptr || vm->GetRuvoSettings() == nullptr) {
            continue;
         }
         (*fresh)[vm->GetCfgFilePath()] = vm->GetRuvoSettings()->Clone();
         LogAt(kLogInfo, "%1 Update ruvoVmConfig for %2", kProcessTag, vm->GetCfgFilePath());
      }
   }
   // The records in this map still lack their inherited values; ParseVmcpConfiguration fills them
   // in before the lock is released.
   perVmSettings = std::move(fresh);
   LogAt(kLogInfo, "%1 Update VMCP settings", kProcessTag);
   if (ruvo.GetVmComponentProtecting().IsSet()) {
      vmcpEnabled = ruvo.GetVmComponentProtecting().GetValue() == "enabled";
      LogAt(kLogInfo, "%1 RuvoConfig#vmComponentProtecting is %2", kProcessTag,
            EnabledText(vmcpEnabled));
   }
   ParseVmcpConfiguration(config);
   LogAt(kLogInfo, "%1 Finish ParseVmcpConfiguration", kProcessTag);
}

void ClusterConfigCache::ParseVmMonitoringConfiguration(
    const Tovan::Cluster::RuvoConfigInfo& ruvo) {
   constexpr char tag[] = "[ClusterConfigCache::ParseVmMonitoringConfiguration]";
   // Declared outside the block because it alone is used afterwards; the other parsed values are
   // dropped here.
   QorRuvo::OptionalInt iostatsInterval;
   if (ruvo.GetOption() != nullptr) {
      bool failover = false;
      QorRuvo::OptionalInt failureInterval, appFailureInterval, maxFailures, window, uptime;
      try {
         QorRuvo::ParseVmMonitoringOptions(ruvo.GetOption(), failover, failureInterval,
                                           appFailureInterval, maxFailures, window, uptime,
                                           iostatsInterval);
      } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
         LogAt(kLogError, "%1 Failed to parse advanced VM monitoring settings: %2", tag, e);
         // The parser may have filled the value before it threw, so it is reset and the fallback
         // below applies.
         iostatsInterval = QorRuvo::OptionalInt();
      }
   }
   // Only an unset interval becomes 120; a parsed 0 stays 0.
   ioStatsInterval = iostatsInterval.isSet ? iostatsInterval.value : 120;
   // Cleared first, so a configuration that doesn't mention VM monitoring switches both kinds off,
   // unlike the failover switch, which would keep its value.
   vmMonitoringEnabled = appMonitoringEnabled = false;
   if (ruvo.GetVmMonitoring().IsSet()) {
      VmMonitoringConfigProviderImpl::ApplyVmMonitoringState(
          ruvo.GetVmMonitoring().GetValue(), vmMonitoringEnabled, appMonitoringEnabled);
   }
   LogAt(kLogVerbose, "%1 VM guest OS monitoring is %2", tag, EnabledText(vmMonitoringEnabled));
   LogAt(kLogVerbose, "%1 VM application monitoring is %2", tag, EnabledText(appMonitoringEnabled));
}

// Resolves each protection field in three steps: built-in value, cluster value, VM value. With 180
// built in and 60 set for the cluster, a VM delay of -1 or none becomes 60, while a VM delay of
// 300 stays. The lock must be held, as records and provider are changed in place.
void ClusterConfigCache::ParseVmcpConfiguration(const Csi::ConfigInfoEx& config) {
   // Local copies, because Complete overwrites them and the built-in record must keep its values
   // for the next configuration.
   std::string apd = defaultVmcpSettings->GetVmStorageProtectionForAPD().GetValue();
   std::string pdl = defaultVmcpSettings->GetVmStorageProtectionForPDL().GetValue();
   int delay = defaultVmcpSettings->GetVmTerminateDelayForAPDSec().GetValue();
   std::string cleared = defaultVmcpSettings->GetVmReactionOnAPDCleared().GetValue();
   // A cluster record kept from an earlier configuration was completed then, so Complete just
   // reads it this time.
   if (clusterVmDefaults && clusterVmDefaults->GetVmComponentProtectionSettings() != nullptr) {
      VmComponentProtectionSettings& cluster =
          *clusterVmDefaults->GetVmComponentProtectionSettings();
      using S = VmComponentProtectionSettings;
      Complete(cluster, &S::GetVmStorageProtectionForAPD, &S::SetVmStorageProtectionForAPD, apd);
      Complete(cluster, &S::GetVmStorageProtectionForPDL, &S::SetVmStorageProtectionForPDL, pdl);
      Complete(cluster, &S::GetVmTerminateDelayForAPDSec, &S::SetVmTerminateDelayForAPDSec, delay);
      Complete(cluster, &S::GetVmReactionOnAPDCleared, &S::SetVmReactionOnAPDCleared, cleared);
   }
   // The map is const but the records it refers to are not, which is what lets them be completed
   // here.
   for (const auto& [path, settings] : *perVmSettings) {
      VmComponentProtectionSettings* vm = settings->GetVmComponentProtectionSettings();
      // A VM without a protection section isn't given one.
      if (vm == nullptr) {
         continue;
      }
      const auto& ownApd = vm->GetVmStorageProtectionForAPD();
      if (!ownApd.IsSet() || ownApd.GetValue() == "clusterDefault") {
         vm->SetVmStorageProtectionForAPD(apd);
      }
      const auto& ownPdl = vm->GetVmStorageProtectionForPDL();
      if (!ownPdl.IsSet() || ownPdl.GetValue() == "clusterDefault") {
         vm->SetVmStorageProtectionForPDL(pdl);
      }
      const auto& ownDelay = vm->GetVmTerminateDelayForAPDSec();
      // The number -1 plays the part that the "clusterDefault" text plays for the two protection
      // modes.
      if (!ownDelay.IsSet() || ownDelay.GetValue() == -1) {
         vm->SetVmTerminateDelayForAPDSec(delay);
      }
      const auto& ownCleared = vm->GetVmReactionOnAPDCleared();
      // The marker for this field is spelled differently from the one for the protection modes.
      if (!ownCleared.IsSet() || ownCleared.GetValue() == "useClusterDefault") {
         vm->SetVmReactionOnAPDCleared(cleared);
      }
   }
   // Created last, since it shares the records completed above and takes the switches as they
   // stand now. Callers that hold the previous provider keep it alive through their own reference.
   vmcpConfigProvider =
       new VmcpConfigProviderImpl(IsVmcpEnabled(), hostMonitoringEnabled.load(), clusterVmDefaults,
                                  perVmSettings, defaultVmcpSettings, ruvoOptions);
   // Done before the lock is released, so GetVmcpConfigProvider can't return a new provider that
   // hasn't been told of the VMs.
   vmcpConfigProvider->UpdateAgentVms(&config);
}

bool ClusterConfigCache::IsVmcpEnabled() const {
   // Component protection counts only while failover is on: enabled protection with failover
   // disabled gives false.
   return vmcpEnabled && failoverEnabled;
}

void ClusterConfigCache::GetVmcpConfigProvider(Pelion::Ref<VmcpConfigProviderImpl>& out) {
   QorLocker hold(*lock);
   out = vmcpConfigProvider;
}

void ClusterConfigCache::GetVmMonitoringConfigProvider(
    Pelion::Ref<VmMonitoringConfigProviderImpl>& out) {
   VmMonitoringConfigProviderImpl::Snapshot snapshot;
   {
      // Only references and plain values are copied under the lock. The inventory lookups below
      // run without it, which is possible because the snapshot keeps its own reference to the map.
      QorLocker hold(*lock);
      snapshot.vmMonitoringEnabled = vmMonitoringEnabled;
      snapshot.appMonitoringEnabled = appMonitoringEnabled;
      snapshot.ioStatsInterval = ioStatsInterval;
      snapshot.clusterVmDefaults = clusterVmDefaults;
      snapshot.perVmSettings = perVmSettings;
   }
   snapshot.ftPairSettings.reserve(10);
   for (const auto& [path, settings] : *snapshot.perVmSettings) {
      Pelion::Ref<Csi::Inventory::Vm> vm;
      try {
         if (!lookup(path, vm)) {
            continue;
         }
      } catch (const Pelion::Exception&) {
         continue;
      }
      // Lets an FT partner without settings of its own use those of its pair. If A has an entry
      // and its partner B has none, B gets A's settings; if both have entries, neither is added.
      if (vm->vmType == Csi::Inventory::kNonFt || !vm->ftPairCfg.IsSet() ||
          snapshot.perVmSettings->count(vm->ftPairCfg.GetValue()) != 0) {
         continue;
      }
      snapshot.ftPairSettings[vm->ftPairCfg.GetValue()] = settings;
   }
   out = new VmMonitoringConfigProviderImpl(std::move(snapshot));
}

void ClusterConfigCache::GetPerVmSettings(SharedPerVmSettings& out) {
   QorLocker hold(*lock);
   out = perVmSettings;
}

// Hands out the cached record itself, not a copy, so a caller that changed it would change it for
// the other holders too.
void ClusterConfigCache::GetClusterVmDefaults(Pelion::Ref<Tovan::Cluster::RuvoVmSettings>& out) {
   QorLocker hold(*lock);
   out = clusterVmDefaults;
}

void ClusterConfigCache::GetAdvancedSettings(QorRuvo::ClusterAdvancedSettings& out) {
   QorLocker hold(*lock);
   out = ruvoOptions;
}

void ClusterConfigCache::Dump(Pelion::Writer& writer, int32_t indent) {
   // A negative indent counts as zero; converted to size_t as it is, it would ask for an enormous
   // string.
   const std::string blanks(size_t(std::max(indent, 0)), ' ');
   Pelion::Format(writer, "%1%2 = %3\n", blanks, "ClusterConfigCache", "(object)");
   Pelion::Format(writer, "%1    %2 = %3\n", blanks, "_workQueue",
                  static_cast<const void*>(workQueue.Get()));
   Pelion::Format(writer, "%1    %2 = %3\n", blanks, "base class",
                  "QueueingListener<ClusterConfigChange>");
   QueueingListener::Dump(writer, indent + 8);
}

} // namespace Csi::Policies
