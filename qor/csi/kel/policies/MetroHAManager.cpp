// The MetroHA switch and the cluster's rules, as the configuration changes.
#include "qor/csi/kel/policies/MetroHAManager.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/cluster/MetroHASettings.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "ostra/LogAt.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <mutex>

namespace Csi::MetroHA {

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::Notification;

std::mutex& MetroHAInstanceMutex() {
   static std::mutex mutex;
   return mutex;
}

Pelion::Ref<MetroHAManagerImpl>& MetroHAInstance() {
   static Pelion::Ref<MetroHAManagerImpl>* instance = new Pelion::Ref<MetroHAManagerImpl>();
   return *instance;
}

Pelion::Service::Logger* MetroHALogger() {
   return QorGetModuleLogger("MetroHA");
}

} // namespace

MetroHAManagerImpl::MetroHAManagerImpl() : lock(new QorMutex("MetroHA", 0, false)) {}

void MetroHAManagerImpl::FillPlacementSet(const std::string&, std::set<std::string>&) {}

bool MetroHAManagerImpl::Handle(
    const Pelion::Ref<Notification<ClusterConfigChange>>& notification) {
   const auto& changes = notification->GetChanges();
   if (changes.empty() || !changes.front()->config) {
      return true;
   }
   const Csi::ConfigInfoEx& config = *changes.front()->config;
   const Tovan::Cluster::RuvoConfigInfo* ruvo = config.GetRuvoConfig();
   const Tovan::Cluster::MetroHASettings* settings =
       ruvo != nullptr ? ruvo->GetMetroHASettings() : nullptr;
   QorLocker hold(*lock);
   if (settings != nullptr && settings->GetEnabled().IsSet() &&
       settings->GetEnabled().GetValue() != enabled) {
      enabled = settings->GetEnabled().GetValue();
      Ostra::LogAt(MetroHALogger(), Pelion::Service::kLogInfo, "%1 Enabled value changed to %2",
                   "[MetroHA::ClusterConfigListener]", enabled);
   }
   if (enabled) {
      // A configuration without rules reads as an empty list.
      rules = config.GetRule();
   }
   return true;
}

bool MetroHAManagerImpl::IsEnabled() const {
   QorLocker hold(*lock);
   return enabled;
}

Pelion::Ref<MetroHAManagerImpl::Rules> MetroHAManagerImpl::GetRules() const {
   QorLocker hold(*lock);
   return rules;
}

bool Init(PlacementSetSource& source) {
   MetroHALogger();
   Pelion::Ref<MetroHAManagerImpl> manager(new MetroHAManagerImpl());
   Pelion::Ref<MetroHAManagerImpl> previous;
   {
      std::lock_guard<std::mutex> hold(MetroHAInstanceMutex());
      previous = MetroHAInstance();
      MetroHAInstance() = manager;
   }
   if (previous) {
      Notification<ClusterConfigChange>::RemoveListener(previous.Get());
   }
   Notification<ClusterConfigChange>::AddListener(manager.Get());
   source.SetNotificationCallback([manager](const std::string& key, std::set<std::string>& hosts) {
      manager->FillPlacementSet(key, hosts);
   });
   return true;
}

Pelion::Ref<MetroHAManagerImpl> GetMetroHAManager() {
   std::lock_guard<std::mutex> hold(MetroHAInstanceMutex());
   return MetroHAInstance();
}

} // namespace Csi::MetroHA
