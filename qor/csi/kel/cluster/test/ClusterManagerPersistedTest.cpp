// The persisted cluster objects: damaged state files at start, a write into a full disk, the
// rule that accepts a newer version, and the answers to a peer's fetch.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/PrivateMounts.h"
#include "qor/csi/kel/service/EventManager.h"
#include "testsupport/ScratchDirectory.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::ClusterPersistence;
using Csi::Cluster::KELData;
using Csi::Cluster::kReasonLocalStoreInaccessible;

constexpr int64_t kSecond = 1000000;

Ref<Csi::ConfigInfoEx> Config(const std::string& domain, int64_t version) {
   Ref<Csi::ConfigInfoEx> config = new Csi::ConfigInfoEx();
   config->SetFaultDomainId(domain);
   config->SetVersion(version);
   return config;
}

void WriteHostFile(const std::string& directory) {
   KelTest::WriteFile(directory + "/hostlist",
                      "host-1\n" +
                          QorOstra::SerializeToXml(
                              List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}).Get(),
                              "csi.version.version1", false));
}

// The version of the configuration in a "clusterconfig" file; -1 when it does not read.
int64_t StoredConfigVersion(const std::string& path) {
   const std::string bytes = KelTest::ReadFile(path);
   if (bytes.size() < 4) {
      return -1;
   }
   Ref<KELData> record =
       new KELData(bytes.data() + 4, uint32_t(bytes.size() - 4), true,
                   Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data())));
   std::string xml;
   if (!ClusterManagerImpl::Uncompress(*record, xml)) {
      return -1;
   }
   Ref<Ostra::Any> object = QorOstra::DeserializeFromXml(xml, false);
   auto* config = dynamic_cast<Csi::ConfigInfoEx*>(object.Get());
   return config != nullptr ? config->GetVersion() : -1;
}

struct DamagedFile {
   const char* name;
   std::function<std::string(const std::string& good)> damage;
   const char* logged;
};

// Each damaged file costs its object and nothing else: an empty object of version 0, no
// I/O-error mark, the file left as it was until a newer version replaces it.
TEST(ClusterManagerPersisted, DamagedFilesStartEmptyAndStayUntilReplaced) {
   Ref<Csi::KvStore> store = new Csi::KvStore();
   store->SetFaultDomainId("domain-a");
   store->SetVersion(4);
   const DamagedFile kCases[] = {
       {"truncated stream", [](const std::string& good) { return good.substr(0, good.size() / 2); },
        "[ClusterManagerImpl::ReadPersistentObject] failed to uncompress clusterconfig"},
       {"length 0xFFFFFFFF",
        [](const std::string& good) { return std::string(4, '\xff') + good.substr(4); },
        "uncompressed size 4294967295 above the limit"},
       {"flipped byte",
        [](std::string good) {
           good[4 + (good.size() - 4) / 2] ^= 0x20;
           return good;
        },
        "[ClusterManagerImpl::ReadPersistentObject] failed to uncompress clusterconfig"},
       {"not XML",
        [](const std::string&) {
           Ref<KELData> data;
           ClusterManagerImpl::Compress("plain words, no markup", data);
           std::string bytes(4, '\0');
           Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()),
                                   data->GetUncompressedLength());
           return bytes +
                  std::string(reinterpret_cast<const char*>(data->GetData()), data->GetLength());
        },
        "[ClusterManagerImpl::ReadPersistentObject] Couldn't deserialize: "},
       {"another type", [&](const std::string&) { return CompressedFile(store.Get()); },
        "[ClusterManagerImpl::ReadPersistentObject] Couldn't deserialize: "},
       {"another fault domain",
        [](const std::string&) { return CompressedFile(Config("domain-b", 8).Get()); },
        "Cluster config fault domain id domain-b != host list fault domain id domain-a - "
        "creating empty cluster config"},
   };
   for (const DamagedFile& c : kCases) {
      SCOPED_TRACE(c.name);
      InChild([&](World& world, KelTest::DefaultLogCapture& log) {
         WriteHostFile(world.dir.Path());
         const std::string bytes = c.damage(CompressedFile(Config("domain-a", 7).Get()));
         world.dir.Write("clusterconfig", bytes);
         Ref<ClusterManagerImpl> manager = world.Make();
         EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
         EXPECT_EQ(manager->GetClusterConfigVersion(), 0);
         EXPECT_EQ(world.election.Reasons(), 0u);
         manager->StartQueues();
         world.clock.Advance(0);
         EXPECT_EQ(KelTest::ReadFile(world.dir / "clusterconfig"), bytes);

         manager->SetClusterConfig(Config("domain-a", 9));
         world.clock.Advance(0);
         EXPECT_EQ(StoredConfigVersion(world.dir / "clusterconfig"), 9);
         EXPECT_EQ(world.election.versions[ClusterPersistence::kClusterConfig], 9u);
      });
   }
}

// A write into a full disk: the error, the mark, the object current in memory, the old file
// byte for byte and read back at the next start; the next good write of the type clears it.
TEST(ClusterManagerPersisted, WriteIntoAFullDiskKeepsTheOldFile) {
   const std::string why = KelClusterTest::WhyNoPrivateMounts();
   if (!why.empty()) {
      GTEST_SKIP() << why;
   }
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      KelClusterTest::EnterPrivateMountNamespace();
      const std::string store = world.dir / "store";
      std::filesystem::create_directory(store);
      KelClusterTest::MountTmpfs(store, 64 * 1024);
      Qord_SetConfigDirectory(store);
      WriteHostFile(store);
      Ref<ClusterManagerImpl> manager = world.Make();
      manager->StartQueues();
      manager->SetClusterConfig(Config("domain-a", 1));
      world.clock.Advance(0);
      const std::string first = KelTest::ReadFile(store + "/clusterconfig");
      ASSERT_EQ(StoredConfigVersion(store + "/clusterconfig"), 1);

      {
         std::ofstream filler(store + "/filler", std::ios::binary);
         const std::string block(4096, 'f');
         while (filler.write(block.data(), block.size()) && filler.flush()) {
         }
      }
      manager->SetClusterConfig(Config("domain-a", 2));
      world.clock.Advance(0);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::StoreDone] Failed writing cluster-config version "
                          "2 ioError 28 - Going to uninitialized"),
                1)
          << log.Text();
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      EXPECT_EQ(manager->GetClusterConfigVersion(), 2);
      EXPECT_EQ(KelTest::ReadFile(store + "/clusterconfig"), first);

      // The next start reads what the disk kept.
      FakeElection restarted;
      Ref<ClusterManagerImpl> again = new ClusterManagerImpl(LoopbackParts(restarted));
      again->Initialize();
      EXPECT_EQ(again->GetClusterConfigVersion(), 1);

      // Room again: the retry writes what memory holds, with no newer version.
      std::filesystem::remove(store + "/filler");
      world.clock.Advance(kSecond);
      EXPECT_EQ(world.election.Reasons(), 0u);
      EXPECT_EQ(StoredConfigVersion(store + "/clusterconfig"), 2);
      manager->SetClusterConfig(Config("domain-a", 3));
      world.clock.Advance(0);
      EXPECT_EQ(StoredConfigVersion(store + "/clusterconfig"), 3);
   });
}

// A write that fails is tried again from memory after 1, 2, 4... seconds, until one succeeds
// and clears the mark; no newer version has to come.
TEST(ClusterManagerPersisted, AFailedWriteIsRetriedFromMemoryWithABackOff) {
   struct Case {
      const char* name;
      const char* typeName;
      const char* file;
      std::function<void(ClusterManagerImpl&)> write;
      std::function<bool(const std::string&)> written;
   };
   const Case kCases[] = {
       {"cluster configuration", "cluster-config", "clusterconfig",
        [](ClusterManagerImpl& manager) { manager.SetClusterConfig(Config("domain-a", 2)); },
        [](const std::string& path) { return StoredConfigVersion(path) == 2; }},
       {"host list", "hostlist", "hostlist",
        [](ClusterManagerImpl& manager) {
           manager.UpdateMembershipList(
               List("domain-a", 4,
                    {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "AA:02", "127.0.0.2")}));
        },
        [](const std::string& path) {
           return KelTest::ReadFile(path).find("host-2") != std::string::npos;
        }},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      InChild([&](World& world, KelTest::DefaultLogCapture& log) {
         WriteHostFile(world.dir.Path());
         KelClusterTest::FaultyFilePlatform platform;
         Csi::Cluster::SetClusterFileIO(
             Ref<Csi::Cluster::ClusterFileIO>(new Csi::Cluster::ClusterFileIO(platform)).Get());
         Ref<ClusterManagerImpl> manager = world.Make();
         manager->StartQueues();
         world.clock.Advance(0);
         platform.Fail(KelClusterTest::FaultyFilePlatform::kWrite, EIO, 3);
         c.write(*manager);
         world.clock.Advance(0);
         const std::string failed = std::string("[ClusterManagerImpl::StoreDone] Failed writing ") +
                                    c.typeName + " version ";
         const std::string again =
             std::string("[ClusterManagerImpl::RetryStore] Writing ") + c.typeName;
         ASSERT_EQ(log.Count(failed), 1) << log.Text();
         EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
         for (int64_t wait : {1, 2}) {
            world.clock.Advance(wait * kSecond - 1000);
            EXPECT_EQ(log.Count(again), wait - 1) << "not before " << wait << " s";
            world.clock.Advance(1000);
            EXPECT_EQ(log.Count(failed), wait + 1) << log.Text();
         }
         EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
         world.clock.Advance(4 * kSecond);
         EXPECT_EQ(log.Count(again), 3);
         EXPECT_EQ(log.Count(failed), 3);
         EXPECT_EQ(world.election.Reasons(), 0u);
         EXPECT_TRUE(c.written(world.dir / c.file));
         world.clock.Advance(60 * kSecond);
         EXPECT_EQ(log.Count(again), 3);
      });
   }
}

// The host id of the host-list file read at start names this host in its events, before the
// management server sends a list.
TEST(ClusterManagerPersisted, TheHostFileReadAtStartNamesTheHostInEvents) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ostra::InitTypes();
      ASSERT_TRUE(Csi::CreateEventManager());
      WriteHostFile(world.dir.Path());
      world.Make();
      const Ref<Tovan::Event::EventEx> event =
          Csi::PostEventEx("", "com.zembla.brl.HA.HostAgentErrorEvent", "error", nullptr, nullptr);
      ASSERT_NE(event->GetHost(), nullptr) << log.Text();
      EXPECT_EQ(event->GetHost()->GetHost()->GetId(), "host-1");
      EXPECT_FALSE(log.Contains("not part of a cluster")) << log.Text();
   });
}

struct Offer {
   const char* name;
   int64_t version;
   bool force;
   bool accepted;
   const char* logged;
};

// The one acceptance rule, on a configuration at version 5 of domain-a.
TEST(ClusterManagerPersisted, OnlyAHigherVersionOfThisClusterOrAForcedZeroIsAccepted) {
   const Offer kOffers[] = {
       {"same version", 5, true, false, "New version 5 not higher than 5."},
       {"lower from a peer", 4, false, false, "New version 4 not higher than 5."},
       {"higher from a peer", 6, false, true, "name clusterconfig version (6 ?> 5) force false"},
       {"forced zero", 0, true, true, "name clusterconfig version (0 ?> 5) force true"},
       {"zero from a peer", 0, false, false, "New version 0 not higher than 5."},
   };
   for (const Offer& c : kOffers) {
      SCOPED_TRACE(c.name);
      InChild([&](World& world, KelTest::DefaultLogCapture& log) {
         WriteHostFile(world.dir.Path());
         world.dir.Write("clusterconfig", CompressedFile(Config("domain-a", 5).Get()));
         Ref<ClusterManagerImpl> manager = world.Make();
         ASSERT_EQ(manager->GetClusterConfigVersion(), 5);
         Ref<Csi::ConfigInfoEx> current;
         Ref<KELData> currentData;
         // A forced zero is not checked against the cluster.
         Ref<Csi::ConfigInfoEx> offered = Config(c.version == 0 ? "" : "domain-a", c.version);
         Ref<KELData> data = new KELData("x", 1, true, 1);
         EXPECT_EQ(manager->UpdatePersistentObject("clusterconfig", 1, offered.Get(), data, c.force,
                                                   current = Config("domain-a", 5), currentData),
                   c.accepted);
         EXPECT_EQ(current.Get() == offered.Get(), c.accepted);
         EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      });
   }
}

TEST(ClusterManagerPersisted, RefusesAnotherClusterAndPeersWhileTheClusterIsUnknown) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      Ref<Csi::ConfigInfoEx> current = Config("", 0);
      Ref<KELData> currentData;
      Ref<KELData> data = new KELData("x", 1, true, 1);
      EXPECT_FALSE(manager->UpdatePersistentObject("clusterconfig", 1, Config("domain-a", 2).Get(),
                                                   data, false, current, currentData));
      EXPECT_EQ(log.Count("ignoring update because faultDomainId is unset"), 1);

      manager->SetHostId("host-1");
      manager->UpdateMembershipList(List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.1")}));
      EXPECT_FALSE(manager->UpdatePersistentObject("clusterconfig", 1, Config("domain-b", 2).Get(),
                                                   data, true, current, currentData));
      EXPECT_EQ(log.Count("Fault domain id 'domain-b' != host list fault domain id 'domain-a' - "
                          "not persisting object."),
                1);
      EXPECT_EQ(current->GetVersion(), 0);
   });
}

// A peer asking for an older version gets the current one; asking for a newer one gets 0.
TEST(ClusterManagerPersisted, FetchAnswersTheCurrentVersionOrNothing) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      WriteHostFile(world.dir.Path());
      world.dir.Write("clusterconfig", CompressedFile(Config("domain-a", 9).Get()));
      Ref<ClusterManagerImpl> manager = world.Make();
      struct Answer {
         uint64_t version = 99;
         KELData* data = nullptr;
      };
      auto ask = [&](uint64_t requested) {
         Answer answer;
         Ref<MsgLib::Msg> out;
         manager->FetchClusterConfig(
             1, requested,
             [&](uint32_t, uint64_t, uint64_t version, KELData* data, Ref<MsgLib::Msg>&) {
                answer.version = version;
                answer.data = data;
             },
             out);
         return answer;
      };
      const Answer older = ask(7);
      EXPECT_EQ(older.version, 9u);
      ASSERT_NE(older.data, nullptr);
      EXPECT_TRUE(older.data->IsCompressed());
      const Answer newer = ask(10);
      EXPECT_EQ(newer.version, 0u);
      EXPECT_EQ(newer.data, nullptr);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::FetchClusterConfig] We don't have the requested "
                          "version (10 > 9)"),
                1);
   });
}

} // namespace
} // namespace ClusterManagerTest
