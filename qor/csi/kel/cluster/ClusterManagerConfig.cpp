// The cluster configuration: accepting it from the management server or a peer, applying it
// to the agent's own configuration, and the cluster manager's own listener of it.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "pelion/core/Exception.h"
#include "pelion/main/App.h"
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
constexpr const char* kRefusedValue = "%1 Refused value %2 of key %3 from the cluster "
                                      "configuration: outside its range %4 to %5 (%6); keeping %7";
constexpr const char* kRefusedNotNumber = "%1 Refused value %2 of key %3 from the cluster "
                                          "configuration: not a whole number; keeping %4";

using View = Pelion::Service::Config::View;

// Every leaf of `view` below `path` as (path, value), depth first.
void CollectLeaves(View& view, const std::string& path,
                   std::vector<std::pair<std::string, std::string>>& out) {
   std::vector<std::string> children;
   // A node without children counts as a leaf. One that has children is only walked through, so a
   // value of its own is not collected.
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
      // Compared as text. A configuration that repeats what kel.cfg holds writes nothing and so
      // causes no save.
      if (root.GetString(path, current) && current == value) {
         return false;
      }
      LogAt(kLogVerbose, "%1 Set configParameter %2 to %3", kSaveTag, path, value);
      root.SetString(path, value);
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Failed to set key %2, value %3 - ignoring: %4", kSaveTag, path, value,
            e);
      // One key that cannot be written does not stop the others.
      return false;
   }
}

// A key of the configuration as it is named there, its path in kel.cfg and its value.
struct OfferedKey {
   std::string name;
   std::string path;
   std::string value;
};

std::string CurrentValueText(View& root, const std::string& path) {
   std::string current;
   return root.GetString(path, current) ? current : std::string("its default");
}

// The tuning keys among `offered` whose values are within their ranges; every other one is
// refused with its line and kel.cfg keeps what it holds.
std::vector<OfferedKey> AcceptTuningKeys(View& root, const std::vector<OfferedKey>& offered) {
   std::vector<OfferedKey> accepted;
   for (const OfferedKey& key : offered) {
      // Looked up by path, while the log lines use the name under which the configuration offered
      // the key.
      const ClusterTunableKey* tunable = FindClusterTunableKey(key.path);
      if (tunable == nullptr) {
         LogAt(kLogWarning, kRefusedKey, kSaveTag, key.name);
      } else if (!IsWholeNumber(key.value)) {
         LogAt(kLogWarning, kRefusedNotNumber, kSaveTag, key.value, key.name,
               CurrentValueText(root, key.path));
      } else if (!IsInTunableRange(*tunable, key.value)) {
         LogAt(kLogWarning, kRefusedValue, kSaveTag, key.value, key.name, tunable->minimum,
               tunable->maximum, tunable->unit, CurrentValueText(root, key.path));
      } else {
         accepted.push_back(key);
      }
   }
   return accepted;
}

// The value a heartbeat key will have: the last accepted one (the one written last), else
// kel.cfg's, else the default, as its reader would take it.
int64_t HeartbeatSeconds(View& root, const std::vector<OfferedKey>& accepted, const char* path,
                         int64_t defaultSeconds) {
   // Backwards because keys are written in list order and a path may occur twice. If 5 and then 8
   // were accepted for one path, kel.cfg ends up with 8, so 8 is the value to judge.
   for (auto key = accepted.rbegin(); key != accepted.rend(); ++key) {
      if (key->path == path) {
         return std::stoll(key->value);
      }
   }
   int64_t value = defaultSeconds;
   try {
      root.GetInt64(path, value);
   } catch (const Pelion::Exception&) {
      // A value in kel.cfg that cannot be read as a number counts as the default.
      value = defaultSeconds;
   }
   return value;
}

// Drops the heartbeat keys of `accepted` when, with them, a live host could be declared dead
// between two of its heartbeat writes.
void RefuseUnsoundHeartbeatTimes(View& root, std::vector<OfferedKey>& accepted) {
   const auto isHeartbeatKey = [](const OfferedKey& key) {
      return key.path == kHeartbeatWriteIntervalPath || key.path == kHeartbeatCheckIntervalPath ||
             key.path == kHeartbeatCompletionTimePath;
   };
   // Without an offered heartbeat key nothing about these times changes, so the values already in
   // kel.cfg are not judged.
   if (std::none_of(accepted.begin(), accepted.end(), isHeartbeatKey)) {
      return;
   }
   // The three times are judged as they would stand together, mixing offered, stored and default
   // values. The defaults give 10 + 5 = 15 against 2 * 5 = 10 and pass; an offered write interval
   // of 8 alone gives 15 against 16 and is refused.
   const int64_t write = HeartbeatSeconds(root, accepted, kHeartbeatWriteIntervalPath, 5);
   const int64_t check = HeartbeatSeconds(root, accepted, kHeartbeatCheckIntervalPath, 10);
   const int64_t completion = HeartbeatSeconds(root, accepted, kHeartbeatCompletionTimePath, 5);
   if (AreHeartbeatTimesSound(write, check, completion)) {
      return;
   }
   for (const OfferedKey& key : accepted) {
      if (isHeartbeatKey(key)) {
         LogAt(kLogWarning,
               "%1 Refused value %2 of key %3 from the cluster configuration: the heartbeat "
               "check interval (%4 s) and completion time (%5 s) must together be at least "
               "twice the write interval (%6 s); keeping %7",
               kSaveTag, key.value, key.name, check, completion, write,
               CurrentValueText(root, key.path));
      }
   }
   // All offered heartbeat keys go together, as the fault lies in their combination; keeping some
   // could leave another unsound mix. Other tuning keys stay accepted.
   accepted.erase(std::remove_if(accepted.begin(), accepted.end(), isHeartbeatKey), accepted.end());
}

} // namespace

// The path from the management server: compress, persist, then apply. Failures are thrown on to
// the caller, unlike in NewClusterConfig, where they end in the log.
void ClusterManagerImpl::SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>& config) {
   static const char* const kTag = "[ClusterManagerImpl::SetClusterConfig]";
   LogAt(kLogVerbose, "%1 version %2", kTag, config->GetVersion());
   // Held over both persisting and applying, so that two configurations arriving together cannot
   // leave the stored object from one and the kel.cfg keys from the other.
   QorLocker apply(*configApplyLock);
   try {
      const std::string xml = QorOstra::SerializeToXml(config.Get(), kConfigApiVersion, false);
      Pelion::Ref<KELData> record;
      if (!Compress(xml, record)) {
         throw Pelion::InternalErrorException("the cluster configuration could not be compressed");
      }
      // Tells the two refusals apart: a version that is not newer returns quietly, any other
      // refusal throws.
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

// The path from a peer. Nothing is thrown: a record that cannot be unpacked, parsed or accepted
// leaves the current configuration in force.
void ClusterManagerImpl::NewClusterConfig(uint32_t, uint64_t version, const uint8_t* bytes,
                                          uint32_t length, bool, uint32_t uncompressedLength) {
   static const char* const kTag = "[ClusterManagerImpl::NewClusterConfig]";
   LogAt(Pelion::Service::kLogInfo, "%1 version %2", kTag, version);
   // Peers always send it compressed, whatever their flag says.
   Pelion::Ref<KELData> record = new KELData(bytes, length, true, uncompressedLength);
   std::string xml;
   // Done before configApplyLock is taken, so a damaged record does not hold up another
   // configuration.
   if (!Uncompress(*record, xml)) {
      LogAt(kLogError, "%1 Failed to uncompress cluster config", kTag);
      return;
   }
   QorLocker apply(*configApplyLock);
   try {
      Pelion::Ref<Ostra::Any> any = QorOstra::DeserializeFromXml(xml, true);
      Pelion::Ref<Csi::ConfigInfoEx> config = dynamic_cast<Csi::ConfigInfoEx*>(any.Get());
      // Catches both an object of another type and no object at all, since the cast gives null for
      // each.
      if (!config) {
         throw Pelion::TypeMismatchException("not a cluster configuration");
      }
      // The record goes on as it was received, without compressing the text again. No stale flag
      // is asked for, because a refusal needs no answer here.
      if (UpdatePersistentObject("clusterconfig", ClusterPersistence::kClusterConfig, config.Get(),
                                 record, false, clusterConfig, clusterConfigData)) {
         SaveKelConfigSettings(config);
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1: Couldn't deserialize: %2", kTag, e);
   }
}

// Both callers hold configApplyLock and come here only once the configuration was accepted. The
// order is tuning keys into kel.cfg, then the settings objects, then the listeners, so that each
// step follows the values it depends on.
void ClusterManagerImpl::SaveKelConfigSettings(const Pelion::Ref<Csi::ConfigInfoEx>& config) {
   QorRuvo::ClusterAdvancedSettings parsed;
   QorRuvo::OptionFailures failures;
   const Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
   QorRuvo::ParseClusterAdvancedSettings(ruvo != nullptr ? ruvo->GetOption() : nullptr, parsed,
                                         failures);

   Pelion::Service::App* app = Pelion::Service::GetApp();
   Pelion::Service::Config* agentConfig = app != nullptr ? app->GetConfig() : nullptr;
   // Without an application or its configuration the keys are skipped, but the settings are still
   // updated and the listeners still told.
   if (agentConfig != nullptr) {
      Pelion::Ref<View> root;
      agentConfig->GetRootView(root);
      // Only the agent's tuning keys, within their ranges, may be set from the cluster: a peer
      // or the management server must not reach logging, TLS, SOAP, ports or paths.
      std::vector<OfferedKey> offered;
      if (!parsed.xmlConfig.empty()) {
         LogAt(kLogVerbose, "%1 config is %2", kSaveTag, parsed.xmlConfig);
         // A copy, because the parser takes a pointer to text it may change.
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
            // A failure part way through could leave some leaves collected. The fragment counts as
            // a whole or not at all; the single parameters below are still offered.
            leaves.clear();
         }
         for (const auto& [path, value] : leaves) {
            offered.push_back({path, path, value});
         }
      }
      for (const auto& [key, value] : parsed.configParameters) {
         std::string path = key;
         // Parameters are named with dots and kel.cfg paths use slashes: a.b.c becomes a/b/c. They
         // come after the fragment's leaves, so for the same path the parameter is written last
         // and wins.
         std::replace(path.begin(), path.end(), '.', '/');
         offered.push_back({"ruvo.config." + key, path, value});
      }
      std::vector<OfferedKey> accepted = AcceptTuningKeys(*root, offered);
      // Runs on the complete accepted list, since a heartbeat time from the fragment may only be
      // sound together with one from the parameters.
      RefuseUnsoundHeartbeatTimes(*root, accepted);
      bool changed = false;
      for (const OfferedKey& key : accepted) {
         // The call stands first on purpose: with changed in front, the || would skip every write
         // after the first successful one.
         changed = SetAgentKey(*root, key.path, key.value) || changed;
      }
      if (changed) {
         try {
            if (!agentConfig->Save()) {
               // A failed save is only logged. The steps below still run, so the configuration is
               // applied even when it could not be stored in kel.cfg.
               LogAt(kLogError, "%1 Failed to save the agent configuration", kSaveTag);
            }
         } catch (const Pelion::Exception& e) {
            LogAt(kLogError, "%1 Failed to save the agent configuration: %2", kSaveTag, e);
         }
      }
   }
   {
      // The hold ends before Notify, because Handle, a listener of this notification, takes
      // clusterLock itself.
      QorLocker hold(*clusterLock);
      settings.Update();
      slaveSettings.Update();
   }
   ConfigNotification::Notify(
       new ConfigNotification(new Notifications::ClusterConfigChange(config.Get(), parsed)));
}

bool ClusterManagerImpl::Handle(const Pelion::Ref<ConfigNotification>& notification) {
   LogAt(kLogVerbose, "Processing cluster config");
   // Nothing to apply counts as handled. Otherwise only the first change is used.
   if (notification->GetChanges().empty()) {
      return true;
   }
   const QorRuvo::ClusterAdvancedSettings newSettings = notification->GetChanges()[0]->settings;
   // The isolation addresses and pinger are touched only while the host agent is connected; the
   // new settings are stored below in either case.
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
   // Copied under the lock, so the caller can walk its set while the manager replaces its own.
   out = isolationAddresses;
}

} // namespace Csi::Cluster
