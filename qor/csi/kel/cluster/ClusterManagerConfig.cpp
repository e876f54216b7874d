// The cluster configuration: accepting it from the management server or a peer, applying it
// to the agent's own configuration, and the cluster manager's own listener of it.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "pelion/main/App.h"
#include "pelion/main/Exception.h"
#include "pelion/main/XmlConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/service/HostAgentConnected.h"

#include <algorithm>
#include <vector>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr const char* kConfigApiVersion = "csi.version.version1";
constexpr const char* kSaveTag = "[SaveKelConfigSettings]";
constexpr const char* kRefusedKey =
    "%1 Refused key %2 from the cluster configuration: not an agent tuning key";

using View = Pelion::Service::Config::View;

// Every leaf of `view` below `path` as (path, value), depth first.
void CollectLeaves(View& view, const std::string& path,
                   std::vector<std::pair<std::string, std::string>>& out) {
   std::vector<std::string> children;
   if (!view.GetChildren(path, children)) {
      std::string value;
      if (!path.empty() && view.GetString(path, value)) {
         out.emplace_back(path, value);
      }
      return;
   }
   for (const std::string& child : children) {
      CollectLeaves(view, path.empty() ? child : path + "/" + child, out);
   }
}

// Writes one allowed key when its value differs; true when it wrote.
bool SetAgentKey(View& root, const std::string& path, const std::string& value) {
   try {
      std::string current;
      if (root.GetString(path, current) && current == value) {
         return false;
      }
      LogAt(kLogVerbose, "%1 Set configParameter %2 to %3", kSaveTag, path, value);
      root.SetString(path, value);
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Failed to set key %2, value %3 - ignoring: %4", kSaveTag, path, value,
            e);
      return false;
   }
}

} // namespace

void ClusterManagerImpl::SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>& config) {
   static const char* const kTag = "[ClusterManagerImpl::SetClusterConfig]";
   LogAt(kLogVerbose, "%1 version %2", kTag, config->GetVersion());
   QorLocker apply(*configApplyLock);
   try {
      const std::string xml = QorOstra::SerializeToXml(config.Get(), kConfigApiVersion, false);
      Pelion::Ref<KELData> record;
      if (!Compress(xml, record)) {
         throw Pelion::InternalErrorException("the cluster configuration could not be compressed");
      }
      bool stale = false;
      if (!UpdatePersistentObject("clusterconfig", ClusterPersistence::kClusterConfig, config.Get(),
                                  record, true, clusterConfig, clusterConfigData, &stale)) {
         // A version that is not newer is the management server repeating itself.
         if (stale) {
            return;
         }
         // Another cluster's configuration is refused; the management server must hear of
         // it, or it counts the configuration as applied here.
         throw Pelion::InvalidArgumentException(
             "the cluster configuration belongs to another cluster");
      }
      SaveKelConfigSettings(config);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 serialize failed with %2", kTag, e);
      throw;
   }
}

void ClusterManagerImpl::NewClusterConfig(uint32_t, uint64_t version, const uint8_t* bytes,
                                          uint32_t length, bool, uint32_t uncompressedLength) {
   static const char* const kTag = "[ClusterManagerImpl::NewClusterConfig]";
   LogAt(Pelion::Service::kLogInfo, "%1 version %2", kTag, version);
   // Peers always send it compressed, whatever their flag says.
   Pelion::Ref<KELData> record = new KELData(bytes, length, true, uncompressedLength);
   std::string xml;
   if (!Uncompress(*record, xml)) {
      LogAt(kLogError, "%1 Failed to uncompress cluster config", kTag);
      return;
   }
   QorLocker apply(*configApplyLock);
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(xml, true);
      Pelion::Ref<Csi::ConfigInfoEx> config = dynamic_cast<Csi::ConfigInfoEx*>(any.Get());
      if (!config) {
         throw Pelion::TypeMismatchException("not a cluster configuration");
      }
      if (UpdatePersistentObject("clusterconfig", ClusterPersistence::kClusterConfig, config.Get(),
                                 record, false, clusterConfig, clusterConfigData)) {
         SaveKelConfigSettings(config);
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1: Couldn't deserialize: %2", kTag, e);
   }
}

void ClusterManagerImpl::SaveKelConfigSettings(const Pelion::Ref<Csi::ConfigInfoEx>& config) {
   QorRuvo::ClusterAdvancedSettings parsed;
   QorRuvo::OptionFailures failures;
   const Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
   QorRuvo::ParseClusterAdvancedSettings(ruvo != nullptr ? ruvo->GetOption() : nullptr, parsed,
                                         failures);

   Pelion::Service::App* app = Pelion::Service::GetApp();
   Pelion::Service::Config* agentConfig = app != nullptr ? app->GetConfig() : nullptr;
   if (agentConfig != nullptr) {
      Pelion::Ref<View> root;
      agentConfig->GetRootView(root);
      bool changed = false;
      // Only the cluster manager's tuning keys may be set from the cluster: a peer or the
      // management server must not reach logging, TLS or SOAP settings.
      if (!parsed.xmlConfig.empty()) {
         LogAt(kLogVerbose, "%1 config is %2", kSaveTag, parsed.xmlConfig);
         std::string text = parsed.xmlConfig;
         Pelion::Ref<Pelion::Service::Config> fragment;
         std::vector<std::pair<std::string, std::string>> leaves;
         try {
            Pelion::Service::CreateXmlConfigFromString(&text, fragment);
            fragment->Load();
            Pelion::Ref<View> fragmentRoot;
            fragment->GetRootView(fragmentRoot);
            CollectLeaves(*fragmentRoot, "", leaves);
         } catch (const Pelion::Exception& e) {
            LogAt(kLogError, "%1 Failed to load ruvo.xmlConfig: %2 - ignoring change", kSaveTag, e);
            leaves.clear();
         }
         for (const auto& [path, value] : leaves) {
            if (!IsClusterTunableKey(path)) {
               LogAt(kLogWarning, kRefusedKey, kSaveTag, path);
               continue;
            }
            changed = SetAgentKey(*root, path, value) || changed;
         }
      }
      for (const auto& [key, value] : parsed.configParameters) {
         std::string path = key;
         std::replace(path.begin(), path.end(), '.', '/');
         if (!IsClusterTunableKey(path)) {
            LogAt(kLogWarning, kRefusedKey, kSaveTag, "ruvo.config." + key);
            continue;
         }
         changed = SetAgentKey(*root, path, value) || changed;
      }
      if (changed) {
         try {
            if (!agentConfig->Save()) {
               LogAt(kLogError, "%1 Failed to save the agent configuration", kSaveTag);
            }
         } catch (const Pelion::Exception& e) {
            LogAt(kLogError, "%1 Failed to save the agent configuration: %2", kSaveTag, e);
         }
      }
   }
   {
      QorLocker hold(*clusterLock);
      settings.Update();
   }
   ConfigNotification::Notify(
       new ConfigNotification(new Notifications::ClusterConfigChange(config.Get(), parsed)));
}

bool ClusterManagerImpl::Handle(const Pelion::Ref<ConfigNotification>& notification) {
   LogAt(kLogVerbose, "Processing cluster config");
   if (notification->GetChanges().empty()) {
      return true;
   }
   const QorRuvo::ClusterAdvancedSettings newSettings = notification->GetChanges()[0]->settings;
   if (Csi::IsHostAgentConnected()) {
      SetIsolationAddresses(newSettings);
      CreateIsolationPinger();
   }
   QorLocker hold(*clusterLock);
   clusterConfigSettings = newSettings;
   return true;
}

void ClusterManagerImpl::GetIsolationAddresses(std::set<std::string>& out) {
   QorLocker hold(*clusterLock);
   out = isolationAddresses;
}

} // namespace Csi::Cluster
