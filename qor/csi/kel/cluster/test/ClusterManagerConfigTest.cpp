// The cluster configuration: the agent keys it may set in kel.cfg (read back from the file),
// the refused ones, the notification, failures reported to the caller, and two
// configurations applied at once.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "gen/tovan/cluster/KessaConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/option/OptionValue.h"
#include "ostra/Primitive.h"
#include "pelion/main/App.h"
#include "testsupport/Waits.h"

#include <thread>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Notifications::ClusterConfigChange;
using ConfigNotification = Csi::Notifications::Notification<ClusterConfigChange>;
using Options = std::vector<std::pair<std::string, std::string>>;

// With withHa false the configuration has no Ruvo part at all, which is not the same as a part
// with no options. The domain matches the membership list of MakeManager; a configuration of
// another domain is refused.
Ref<Csi::ConfigInfoEx> Config(int64_t version, const Options& options, bool withHa = true) {
   Ref<Csi::ConfigInfoEx> config = new Csi::ConfigInfoEx();
   config->SetFaultDomainId("domain-a");
   config->SetVersion(version);
   if (withHa) {
      Ref<Tovan::Cluster::RuvoConfigInfo> ruvo = new Tovan::Cluster::RuvoConfigInfo();
      for (const auto& [key, value] : options) {
         Ref<Tovan::Option::OptionValue> option = new Tovan::Option::OptionValue();
         option->SetKey(key);
         option->SetValue(Ostra::Primitive<std::string>::Create(value).Get());
         ruvo->GetOption()->Append(option.Get());
      }
      config->SetRuvoConfig(ruvo.Get());
   }
   return config;
}

// The test application's kel.cfg sits beside its log folder.
std::string AgentConfigFile() {
   Ref<Pelion::Service::Config::View> root;
   Pelion::Service::GetApp()->GetConfig()->GetRootView(root);
   std::string logs;
   root->GetString("log/directory", logs);
   // Cuts the last path component, so a log folder "/a/logs" gives "/a/kel.cfg". This relies on
   // the log directory having no slash at its end.
   return logs.substr(0, logs.rfind('/')) + "/kel.cfg";
}

// A mark only a save removes: the saved file is written from the tree.
void MarkAgentConfigFile() {
   // The mark is an XML comment after the content, so it changes no setting and the file still
   // parses.
   KelTest::WriteFile(AgentConfigFile(), KelTest::ReadFile(AgentConfigFile()) + "<!--mark-->");
}

// Means something only after MarkAgentConfigFile: without a mark in the file it returns true
// though nothing was saved.
bool AgentConfigFileSaved() {
   return KelTest::ReadFile(AgentConfigFile()).find("<!--mark-->") == std::string::npos;
}

// Reads the running application's configuration, not the file. GetString leaves the value alone
// when the key is missing, so "(unset)" tells a missing key from an empty one.
std::string AgentKey(const std::string& path) {
   Ref<Pelion::Service::Config::View> root;
   Pelion::Service::GetApp()->GetConfig()->GetRootView(root);
   std::string value = "(unset)";
   root->GetString(path, value);
   return value;
}

// Records every ClusterConfigChange; optionally blocks the first until released.
class ConfigListener : public Csi::Notifications::NotificationHandler<ClusterConfigChange>,
                       public Pelion::ObjectImpl {
public:
   // The change is recorded first, under the lock, and the optional wait comes after that scope
   // has ended. Versions can therefore be called while the first notification is being held.
   bool Handle(const Ref<ConfigNotification>& notification) override {
      {
         std::lock_guard<std::mutex> hold(lock);
         versions.push_back(notification->GetChanges()[0]->config->GetVersion());
         settings = notification->GetChanges()[0]->settings;
      }
      if (blockFirst && versions.size() == 1) {
         entered.Raise();
         release.WaitFor();
      }
      return true;
   }
   std::vector<int64_t> Versions() {
      std::lock_guard<std::mutex> hold(lock);
      return versions;
   }

   std::mutex lock;
   std::vector<int64_t> versions;
   QorRuvo::ClusterAdvancedSettings settings;
   // To be set before the listener is added, so that the first notification already finds it.
   bool blockFirst = false;
   KelTest::ThreadTestFlag entered;
   KelTest::ThreadTestFlag release;
};

// Gives a manager that knows its own id and a membership list for "domain-a", the domain that
// Config puts into its configurations.
Ref<ClusterManagerImpl> MakeManager(World& world) {
   Ref<ClusterManagerImpl> manager = world.Make();
   manager->SetHostId("host-1");
   manager->UpdateMembershipList(List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}));
   return manager;
}

TEST(ClusterManagerConfig, AllowedKeyIsWrittenOnceAndSavedOnlyWhenChanged) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      // The option key turns into a configuration path by losing "ruvo.config." and having its
      // dots replaced by slashes: ruvo.config.kel.hostTimeout becomes kel/hostTimeout, stored as
      // an element inside another.
      manager->SetClusterConfig(Config(5, {{"ruvo.config.kel.hostTimeout", "20"}}));
      EXPECT_EQ(log.Count("[SaveKelConfigSettings] Set configParameter kel/hostTimeout to 20"), 1);
      EXPECT_NE(KelTest::ReadFile(AgentConfigFile()).find("<hostTimeout>20</hostTimeout>"),
                std::string::npos)
          << KelTest::ReadFile(AgentConfigFile());

      MarkAgentConfigFile();
      // The version must be higher than 5, or the configuration would be turned away before its
      // keys were looked at. Here it is accepted, which the version shows, but the equal value
      // causes neither a set nor a save.
      manager->SetClusterConfig(Config(6, {{"ruvo.config.kel.hostTimeout", "20"}}));
      EXPECT_EQ(log.Count("Set configParameter"), 1);
      EXPECT_FALSE(AgentConfigFileSaved());
      EXPECT_EQ(manager->GetClusterConfigVersion(), 6);
   });
}

// Logging, TLS and SOAP keys stay local edits, whether single keys or inside a fragment; the
// allowed keys of the same configuration are still applied, and the re-read timers see them.
TEST(ClusterManagerConfig, OnlyTheAgentTuningKeysAreApplied) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      // Read before any configuration is applied, to compare with after the fragment has tried to
      // change it.
      const std::string logDirectory = AgentKey("log/directory");
      MarkAgentConfigFile();
      // With both keys refused nothing has changed, so the mark must still be in the file
      // afterwards.
      manager->SetClusterConfig(
          Config(5, {{"ruvo.config.log.level", "none"}, {"ruvo.config.kel.useSSL", "true"}}));
      EXPECT_EQ(log.Count("[SaveKelConfigSettings] Refused key ruvo.config.log.level from the "
                          "cluster configuration: not an agent tuning key"),
                1)
          << log.Text();
      EXPECT_EQ(log.Count("Refused key ruvo.config.kel.useSSL"), 1);
      EXPECT_EQ(AgentKey("log/level"), "verbose");
      EXPECT_EQ(AgentKey("kel/useSSL"), "false");
      EXPECT_FALSE(AgentConfigFileSaved());

      // A fragment is judged key by key, not as a whole: its log directory is refused while its
      // two kel timers are applied. The mark set earlier now disappears, because this time there
      // is something to save.
      manager->SetClusterConfig(Config(
          6, {{"ruvo.xmlConfig", "<config><kel><hostTimeout>17</hostTimeout><icmpPingTimeout>7"
                                 "</icmpPingTimeout></kel><log><directory>/tmp/elsewhere"
                                 "</directory></log></config>"}}));
      // Keys from a fragment are logged by their path, log/directory, while single options are
      // logged by their full dotted name.
      EXPECT_EQ(log.Count("Refused key log/directory"), 1);
      EXPECT_EQ(AgentKey("log/directory"), logDirectory);
      EXPECT_EQ(AgentKey("kel/hostTimeout"), "17");
      EXPECT_TRUE(AgentConfigFileSaved());
      EXPECT_EQ(KelTest::ReadFile(AgentConfigFile()).find("elsewhere"), std::string::npos);
      // The fragment's 7 seconds arrive as 7000000 microseconds, in the manager's settings and the
      // slave settings alike, without a restart.
      EXPECT_EQ(manager->GetSettings().icmpPingTimeoutUs, 7000000);
      EXPECT_EQ(manager->GetSlaveSettings().icmpPingTimeoutUs, 7000000);
   });
}

// The timers of the failover path reach kel.cfg within their ranges; a value outside its range
// or not a whole number, or heartbeat times that could declare a live host dead, is refused
// with its line and kel.cfg keeps the old value.
TEST(ClusterManagerConfig, TunedKeysReachKelCfgAndOutOfRangeOnesDoNot) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      // Three of the six values are good and three are not, and each is decided by itself. 0 lies
      // below the range, "5s" is not a number, and the twenty-digit value is too big for 64 bits,
      // which is reported as out of range and not as a bad number.
      manager->SetClusterConfig(
          Config(5, {{"ruvo.config.kel.policy.unknownStateMonitorPeriod", "7"},
                     {"ruvo.config.kel.datastoreHeartbeatCheckCompletionTime", "2"},
                     {"ruvo.config.kel.hostTimeout", "4"},
                     {"ruvo.config.kel.icmpPingTimeout", "0"},
                     {"ruvo.config.kel.icmpPingInterval", "5s"},
                     {"ruvo.config.kel.testPingSize", "99999999999999999999"}}));
      const std::string file = KelTest::ReadFile(AgentConfigFile());
      EXPECT_NE(file.find("<unknownStateMonitorPeriod>7</unknownStateMonitorPeriod>"),
                std::string::npos)
          << file;
      // A key with several dots ends up in nested elements, here policy inside kel.
      EXPECT_EQ(AgentKey("kel/policy/unknownStateMonitorPeriod"), "7");
      EXPECT_EQ(AgentKey("kel/datastoreHeartbeatCheckCompletionTime"), "2");
      EXPECT_EQ(log.Count("[SaveKelConfigSettings] Refused value 0 of key "
                          "ruvo.config.kel.icmpPingTimeout from the cluster configuration: "
                          "outside its range 1 to 60 (s); keeping its default"),
                1)
          << log.Text();
      // The key was never in kel.cfg and a refusal must not create it. That is why the log says
      // "keeping its default"; where a value is set already, it names that value instead.
      EXPECT_EQ(AgentKey("kel/icmpPingTimeout"), "(unset)");
      // Each entry is the middle of a log line; the common start and end are added in the check
      // below.
      for (const char* refused :
           {"5s of key ruvo.config.kel.icmpPingInterval from the cluster configuration: not a "
            "whole number",
            "99999999999999999999 of key ruvo.config.kel.testPingSize from the cluster "
            "configuration: outside its range 0 to 65000 (bytes)"}) {
         EXPECT_EQ(log.Count(std::string("[SaveKelConfigSettings] Refused value ") + refused +
                             "; keeping its default"),
                   1)
             << log.Text();
      }
      EXPECT_EQ(AgentKey("kel/icmpPingInterval"), "(unset)");
      // The refused 0 has left the timer at its default of 5 seconds.
      EXPECT_EQ(manager->GetSettings().icmpPingTimeoutUs, 5000000);

      MarkAgentConfigFile();
      // One bad value comes as a single option and one inside a fragment, so the ranges are shown
      // to hold on both ways in. The values 4 and 7 accepted before must survive, and as nothing
      // changes there is no save either.
      manager->SetClusterConfig(
          Config(6, {{"ruvo.config.kel.hostTimeout", "2"},
                     {"ruvo.xmlConfig", "<config><kel><policy><unknownStateMonitorPeriod>0"
                                        "</unknownStateMonitorPeriod></policy></kel></config>"}}));
      EXPECT_EQ(log.Count("Refused value 2 of key ruvo.config.kel.hostTimeout from the cluster "
                          "configuration: outside its range 3 to 600 (s); keeping 4"),
                1)
          << log.Text();
      EXPECT_EQ(log.Count("Refused value 0 of key kel/policy/unknownStateMonitorPeriod from the "
                          "cluster configuration: outside its range 1 to 3600 (s); keeping 7"),
                1)
          << log.Text();
      EXPECT_EQ(AgentKey("kel/hostTimeout"), "4");
      EXPECT_EQ(AgentKey("kel/policy/unknownStateMonitorPeriod"), "7");
      EXPECT_FALSE(AgentConfigFileSaved());

      // Check interval 10 (its default) and completion time 2 leave a 10 s writer one write.
      manager->SetClusterConfig(
          Config(7, {{"ruvo.config.kel.datastoreHeartbeatWriteInterval", "10"},
                     {"ruvo.config.kel.testPingsToSend", "1"}}));
      // The check interval of 10 s and the completion time of 2 s make 12 s, less than the 20 s
      // that two writes take. A live host could then be seen with no new heartbeat in the whole
      // window.
      EXPECT_EQ(log.Count("Refused value 10 of key ruvo.config.kel.datastoreHeartbeatWriteInterval"
                          " from the cluster configuration: the heartbeat check interval (10 s) "
                          "and completion time (2 s) must together be at least twice the write "
                          "interval (10 s); keeping its default"),
                1)
          << log.Text();
      EXPECT_EQ(AgentKey("kel/datastoreHeartbeatWriteInterval"), "(unset)");
      // The refusal is limited to the write interval; the other key of the same configuration is
      // applied.
      EXPECT_EQ(AgentKey("kel/testPingsToSend"), "1");

      // With the check interval in the same configuration the write interval is sound.
      manager->SetClusterConfig(
          Config(8, {{"ruvo.config.kel.datastoreHeartbeatWriteInterval", "10"},
                     {"ruvo.config.kel.datastoreHeartbeatCheckInterval", "18"}}));
      EXPECT_EQ(AgentKey("kel/datastoreHeartbeatWriteInterval"), "10");
      EXPECT_EQ(AgentKey("kel/datastoreHeartbeatCheckInterval"), "18");
   });
}

// The fragment lacks its closing tags, so it fails to load and nothing of it is used. The single
// key after it must not be lost with it.
TEST(ClusterManagerConfig, BadFragmentIsIgnoredAndSingleKeysStillApply) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      manager->SetClusterConfig(
          Config(5, {{"ruvo.xmlConfig", "<config><kel>"}, {"ruvo.config.kel.hostTimeout", "12"}}));
      EXPECT_EQ(log.Count("[SaveKelConfigSettings] Failed to load ruvo.xmlConfig: "), 1)
          << log.Text();
      EXPECT_EQ(AgentKey("kel/hostTimeout"), "12");
   });
}

// Every accepted configuration posts one change, with defaults when it has no HA settings; a
// refused one posts nothing.
TEST(ClusterManagerConfig, NotifiesEachAcceptedConfiguration) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      Ref<ConfigListener> listener = new ConfigListener();
      ConfigNotification::AddListener(listener.Get());
      manager->SetClusterConfig(Config(5, {}, false));
      // This has the same version as the one before, so it is refused. Its isolation address must
      // not show up in the listener's settings, which keep the defaults of the first.
      manager->SetClusterConfig(Config(5, {{"ruvo.isolationAddress0", "10.0.0.1"}}));
      EXPECT_EQ(listener->Versions(), std::vector<int64_t>{5});
      EXPECT_TRUE(listener->settings.isolationAddresses.empty());
      EXPECT_TRUE(listener->settings.useDefaultIsolationAddress);
      ConfigNotification::RemoveListener(listener.Get());
   });
}

// Listeners get the configuration read from disk once at start.
TEST(ClusterManagerConfig, StartPostsTheStoredConfiguration) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      // The stored host list starts with a line holding the host's own id, followed by the list as
      // XML. Its domain has to be that of the stored configuration.
      world.dir.Write("hostlist",
                      "host-1\n" +
                          QorOstra::SerializeToXml(
                              List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}).Get(),
                              "csi.version.version1", false));
      // Unlike the host list, the stored configuration is compressed.
      world.dir.Write("clusterconfig", CompressedFile(Config(7, {}).Get()));
      Ref<ConfigListener> listener = new ConfigListener();
      // Has to happen before Start, since the stored configuration is posted only that once and a
      // later listener would miss it.
      ConfigNotification::AddListener(listener.Get());
      world.Make()->Start();
      EXPECT_EQ(listener->Versions(), std::vector<int64_t>{7});
      ConfigNotification::RemoveListener(listener.Get());
   });
}

// A configuration that cannot be applied reaches the caller; one that is not newer does not.
TEST(ClusterManagerConfig, FailuresReachTheCallerAndRepeatsDoNot) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      // The domain differs from the "domain-a" of the membership list, and this is what makes the
      // configuration impossible to apply.
      Ref<Csi::ConfigInfoEx> foreign = Config(5, {});
      foreign->SetFaultDomainId("domain-b");
      EXPECT_THROW(manager->SetClusterConfig(foreign), Pelion::Exception);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::SetClusterConfig] serialize failed with"), 1);
      // The failed configuration must not leave its version behind. If 5 were kept, the good
      // configuration of version 5 below would be dropped as not newer.
      EXPECT_EQ(manager->GetClusterConfigVersion(), 0);
      manager->SetClusterConfig(Config(5, {}));
      // The repeat is dropped quietly, so a caller that sends the same configuration again sees no
      // error.
      EXPECT_NO_THROW(manager->SetClusterConfig(Config(5, {})));
   });
}

// The bytes are expanded even though the flag passed says false. Plain XML therefore fails and
// leaves the version at 0, while the compressed form of the same XML is accepted with the same
// flag.
TEST(ClusterManagerConfig, PeerCopyIsUncompressedWhateverItsFlag) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      const std::string xml =
          QorOstra::SerializeToXml(Config(5, {}).Get(), "csi.version.version1", false);
      manager->NewClusterConfig(1, 5, reinterpret_cast<const uint8_t*>(xml.data()),
                                uint32_t(xml.size()), false, uint32_t(xml.size()));
      EXPECT_EQ(log.Count("[ClusterManagerImpl::NewClusterConfig] Failed to uncompress cluster "
                          "config"),
                1);
      EXPECT_EQ(manager->GetClusterConfigVersion(), 0);

      Ref<Csi::Cluster::KELData> data;
      ASSERT_TRUE(ClusterManagerImpl::Compress(xml, data));
      // The uncompressed length is that of the XML and is passed beside the length of the
      // compressed bytes.
      manager->NewClusterConfig(1, 5, data->GetData(), data->GetLength(), false,
                                data->GetUncompressedLength());
      EXPECT_EQ(manager->GetClusterConfigVersion(), 5);
   });
}

// The second configuration waits for the first to be applied, so kel.cfg ends with the newer.
TEST(ClusterManagerConfig, ConfigurationsApplyInTheOrderAccepted) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      Ref<ConfigListener> listener = new ConfigListener();
      // Holding the first notification keeps the first SetClusterConfig from returning, which
      // gives the second one time to overtake it if nothing stops it.
      listener->blockFirst = true;
      ConfigNotification::AddListener(listener.Get());
      std::thread first([&] {
         manager->SetClusterConfig(Config(5, {{"ruvo.config.kel.hostTimeout", "15"}}));
      });
      // The second thread may start only once the first is inside the listener. Otherwise version
      // 6 could be accepted first and version 5 then be refused as older.
      ASSERT_TRUE(listener->entered.WaitFor());
      KelTest::ThreadTestFlag secondDone;
      std::thread second([&] {
         manager->SetClusterConfig(Config(6, {{"ruvo.config.kel.hostTimeout", "16"}}));
         secondDone.Raise();
      });
      // The wait is expected to run out: the second call has to stay blocked for as long as the
      // first is being applied.
      EXPECT_FALSE(secondDone.WaitFor(KelTest::kMustNotHappen));
      // Must come before the joins, as the first thread waits for it and the second waits for the
      // first.
      listener->release.Raise();
      first.join();
      second.join();
      EXPECT_EQ(listener->Versions(), (std::vector<int64_t>{5, 6}));
      // Had the second overtaken the first, the 15 would have been written last and stayed in the
      // file beside version 6.
      EXPECT_NE(KelTest::ReadFile(AgentConfigFile()).find("<hostTimeout>16</hostTimeout>"),
                std::string::npos);
      ConfigNotification::RemoveListener(listener.Get());
   });
}

// Distributed storage counts as enabled only when the configuration's record says so; the
// record travels in the persisted configuration too.
TEST(ClusterManagerConfig, KessaIsEnabledOnlyByItsRecord) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeManager(world);
      EXPECT_FALSE(manager->IsKessaEnabled()) << "no configuration yet";
      // kNone has no record, kUnset has a record whose enabled field was never set, and the other
      // two set it. An unset field counts as false.
      enum class Record { kNone, kUnset, kFalse, kTrue };
      const std::pair<Record, bool> cases[] = {
          {Record::kNone, false},
          {Record::kUnset, false},
          {Record::kFalse, false},
          {Record::kTrue, true},
      };
      int64_t version = 5;
      for (const auto& [record, enabled] : cases) {
         SCOPED_TRACE(int(record));
         // The version goes up with each case, since a configuration that is not newer is ignored.
         // With a fixed version the kTrue case would still show the answer of the first.
         Ref<Csi::ConfigInfoEx> config = Config(version++, {});
         if (record != Record::kNone) {
            Ref<Tovan::Cluster::KessaConfigInfo> kessa = new Tovan::Cluster::KessaConfigInfo();
            if (record != Record::kUnset) {
               kessa->SetEnabled(record == Record::kTrue);
            }
            config->SetKessaConfigInfo(kessa.Get());
         }
         manager->SetClusterConfig(config);
         EXPECT_EQ(manager->IsKessaEnabled(), enabled);
      }
   });
   // The second part uses a fresh manager that gets its configuration from the stored files alone,
   // without a call to SetClusterConfig.
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      world.dir.Write("hostlist",
                      "host-1\n" +
                          QorOstra::SerializeToXml(
                              List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}).Get(),
                              "csi.version.version1", false));
      Ref<Csi::ConfigInfoEx> config = Config(7, {});
      Ref<Tovan::Cluster::KessaConfigInfo> kessa = new Tovan::Cluster::KessaConfigInfo();
      kessa->SetEnabled(true);
      config->SetKessaConfigInfo(kessa.Get());
      world.dir.Write("clusterconfig", CompressedFile(config.Get()));
      // The answer is right without a call to Start, so the stored configuration has been read by
      // the time Make returns.
      EXPECT_TRUE(world.Make()->IsKessaEnabled()) << "read back from the stored configuration";
   });
}

} // namespace
} // namespace ClusterManagerTest
