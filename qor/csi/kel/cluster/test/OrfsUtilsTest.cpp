// The ORFS utilities: loading the kernel's user library (the stand-in, found through the
// loader seam), the simulator without it, lock verification, and the heartbeats of a volume's
// hosts through the library's iteration and through the direct reader.
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include "pelion/core/StringWriter.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::OrfsHostUuid;
using Csi::Cluster::OrfsUtils;
using KelClusterTest::FaultyFilePlatform;
using KelClusterTest::HeartbeatSlotSpec;
using KelClusterTest::MakeUuid;
using Pelion::Ref;

constexpr uint32_t kLive = 0xABCDEF04;
constexpr uint32_t kLiveToo = 0xABCDEF02;
constexpr int kExclusive = Csi::Cluster::kExclusiveOpenFlag | O_RDWR;

const OrfsHostUuid kLocalUuid = MakeUuid(0x5f000001, 0x1234, 0x4242, 0x0211aaaabbcc);

struct OrfsTest : ::testing::Test {
   void SetUp() override { Csi::Cluster::SetClusterFileIO(fileIO.Get()); }
   void TearDown() override { Csi::Cluster::SetClusterFileIO(nullptr); }

   Ref<OrfsUtils> Loaded() {
      Ref<OrfsUtils> utils(new OrfsUtils(agent, loader));
      utils->KovdConnected();
      EXPECT_TRUE(utils->IsLoaded());
      return utils;
   }

   KelTest::ScratchDirectory scratch;
   KelClusterTest::StandinControl control{scratch / "obluser.control"};
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   KelClusterTest::FakeAgentInfo agent;
   KelClusterTest::StandinLoader loader;
};

TEST_F(OrfsTest, KovdConnectedLoadsAllFunctionsOrNothing) {
   control.Write("uuid " + KelClusterTest::UuidText(kLocalUuid) + "\n");
   const char* const functions[] = {
       "ObluserORFS_VerifyLock",          "ObluserORFS_GetHostUUID",
       "ObluserORFS_GetMacAddr",          "ObluserORFS_GetHostInfo",
       "ObluserORFS_ActiveHostIterBegin", "ObluserORFS_ActiveHostIterNext",
       "ObluserORFS_ActiveHostIterEnd",   "ObluserStatus_CodeToString",
       "ObluserStatus_CodeToErrno",
   };
   struct Case {
      std::string what;
      bool hasProduct;
      bool failOpen;
      std::string hidden;
      std::string logged;
   };
   std::vector<Case> cases = {
       {"no product", false, false, "", "[OrfsUtils::KovdConnected] Product is NULL"},
       {"no library", true, true, "",
        "[OrfsUtils::KovdConnected] Failed to open /lib/libobluser.so with error "
        "/lib/libobluser.so: cannot open shared object file"},
   };
   for (const char* name : functions) {
      cases.push_back({name, true, false, name,
                       std::string("[OrfsUtils::LookupSymbol] Failed to resolve symbol ") + name +
                           " with error undefined symbol: " + name});
   }
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      KelClusterTest::StandinLoader refusing;
      refusing.failOpen = c.failOpen;
      refusing.hidden = {c.hidden};
      KelClusterTest::FakeAgentInfo answers;
      answers.hasProduct = c.hasProduct;
      Ref<OrfsUtils> utils(new OrfsUtils(answers, refusing));
      utils->KovdConnected();
      EXPECT_FALSE(utils->IsLoaded());
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      OrfsHostUuid uuid;
      EXPECT_EQ(utils->GetHostUUID(uuid), ENOENT);
      if (!c.hidden.empty()) {
         // Looked up in table order up to the missing one, then the library is closed.
         EXPECT_EQ(refusing.lookedUp.back(), c.hidden);
         EXPECT_EQ(refusing.closes, 1);
      }

      // The next connection to the host agent tries again.
      answers.hasProduct = true;
      refusing.failOpen = false;
      refusing.hidden.clear();
      utils->KovdConnected();
      EXPECT_TRUE(utils->IsLoaded());
   }

   KelTest::DefaultLogCapture log;
   Ref<OrfsUtils> utils = Loaded();
   EXPECT_EQ(loader.opened, std::vector<std::string>{"/lib/libobluser.so"});
   EXPECT_EQ(loader.lookedUp, std::vector<std::string>(std::begin(functions), std::end(functions)));
   EXPECT_EQ(log.Count("[OrfsUtils::KovdConnected] Looking up 7 functions"), 1);
   EXPECT_EQ(log.Count("[OrfsUtils::KovdConnected] looked up all functions successfully"), 1);
   EXPECT_EQ(log.Count("[OrfsUtils::KovdConnected] Version 1.2.0 Build 4242"), 1);
   EXPECT_EQ(
       log.Count("[OrfsUtils::KovdConnected] mac addr in UUID for localhost 02:11:aa:aa:bb:cc"), 1);
   utils->KovdConnected();
   EXPECT_EQ(loader.opened.size(), 1u) << "loaded once for the process";
}

TEST_F(OrfsTest, NothingWorksBeforeTheLibraryIsLoaded) {
   Ref<OrfsUtils> utils(new OrfsUtils(agent, loader));
   OrfsHostUuid uuid;
   std::string mac = "unchanged";
   EXPECT_EQ(utils->GetHostUUID(uuid), ENOENT);
   EXPECT_EQ(utils->GetMacAddrFromUUID(kLocalUuid, mac), ENOENT);
   EXPECT_EQ(mac, "unchanged");
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(scratch.Write("hb", "x"), O_RDWR, 0, file), 0);
   int64_t delay = 7;
   EXPECT_EQ(utils->VerifyFileLock(*file, delay), ENOENT);
   EXPECT_EQ(delay, -1);
   OrfsUtils::HeartbeatCounters changes;
   EXPECT_EQ(
       utils->ReadOrfsHeartbeats("/orfs/volumes/ds1", scratch / "volume", {{"a", 1}}, changes),
       ENOENT);
   EXPECT_TRUE(changes.empty());
}

TEST_F(OrfsTest, SimulatorWorksWithoutTheLibrary) {
   agent.simulator = true;
   KelTest::DefaultLogCapture log;
   Ref<OrfsUtils> utils = Loaded();
   EXPECT_TRUE(loader.opened.empty());
   EXPECT_EQ(log.Count("[OrfsUtils::KovdConnected] Quelt simulator: No verify lock ioctl"), 1);

   OrfsHostUuid uuid;
   EXPECT_EQ(utils->GetHostUUID(uuid), ENOENT);
   std::string mac;
   EXPECT_EQ(utils->GetMacAddrFromUUID(kLocalUuid, mac), 0) << "the MAC of the UUID's bytes";
   EXPECT_EQ(mac, "02:11:aa:aa:bb:cc");

   const std::string path = scratch.Write("host-1-hb", "");
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(path, O_RDWR, 0, file), 0);
   int64_t delay = 7;
   EXPECT_EQ(utils->VerifyFileLock(*file, delay), 0);
   EXPECT_EQ(delay, -1);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kWrite), 0);
}

TEST_F(OrfsTest, HostUuidAndMacFromTheLibrary) {
   control.Write("uuid " + KelClusterTest::UuidText(kLocalUuid) + "\n");
   Ref<OrfsUtils> utils = Loaded();
   OrfsHostUuid uuid;
   ASSERT_EQ(utils->GetHostUUID(uuid), 0);
   EXPECT_EQ(uuid.bytes, kLocalUuid.bytes);
   std::string mac;
   EXPECT_EQ(utils->GetMacAddrFromUUID(uuid, mac), 0);
   EXPECT_EQ(mac, "02:11:aa:aa:bb:cc");

   // Hosts of older formats have no MAC in their UUID; the library's error is logged.
   KelTest::DefaultLogCapture log;
   mac = "unchanged";
   EXPECT_EQ(utils->GetMacAddrFromUUID(MakeUuid(1, 2, 3, 0), mac), EINVAL);
   EXPECT_EQ(mac, "unchanged");
   EXPECT_EQ(log.Count("[OrfsUtils::GetMacAddrFromUUID] ObluserORFS_GetMacAddr returned error "
                       "Obluser status 0x2016 (" +
                       Pelion::System::GetErrorText(EINVAL) + ")"),
             1)
       << log.Text();

   control.Write("");
   EXPECT_EQ(utils->GetHostUUID(uuid), ENOENT);
   EXPECT_EQ(log.Count("[OrfsUtils::GetHostUUID] ObluserORFS_GetHostUUID returned error"), 1);

   const Ref<Pelion::StringWriter> dump = Pelion::NewStringWriter();
   OrfsUtils::WriteHostUuid(kLocalUuid, *dump, "   ");
   EXPECT_EQ(dump->GetString(), "   HostUUID: timestamp 1593835521.4660 rand 16962 mac "
                                "02:11:aa:aa:bb:cc\n");
}

TEST_F(OrfsTest, VerifyFileLockAsksTheLibraryThenChecksByIo) {
   struct Case {
      const char* what;
      bool exclusive;
      const char* content;
      bool lost;
      int64_t delay;
      int writes;
   };
   const Case cases[] = {
       {"held", true, "x", false, 250, 0},
       {"no lock", false, "x", false, -1, 1},
       {"lost", true, "y", true, -1, 1},
       // A heartbeat file is empty after its truncating open: there is nothing to write back.
       {"empty", false, "", false, -1, 0},
   };
   Ref<OrfsUtils> utils = Loaded();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path = scratch.Write(std::string(c.what) + "-hb", c.content);
      control.Write("delay 250\n" + (c.lost ? "lost " + path + "\n" : std::string()));
      Ref<ClusterFileIO::File> file;
      ASSERT_EQ(fileIO->OpenFile(path, c.exclusive ? kExclusive : O_RDWR, 0, file), 0);
      const int writes = platform.Count(FaultyFilePlatform::kWrite);
      const int syncs = platform.Count(FaultyFilePlatform::kFsync);
      int64_t delay = 0;
      EXPECT_EQ(utils->VerifyFileLock(*file, delay), 0);
      EXPECT_EQ(delay, c.delay);
      EXPECT_EQ(platform.Count(FaultyFilePlatform::kWrite) - writes, c.writes);
      EXPECT_EQ(platform.Count(FaultyFilePlatform::kFsync) - syncs, c.delay < 0 ? 1 : 0);
      EXPECT_EQ(KelTest::ReadFile(path), c.content);
   }

   // The first failing step of the check is the answer.
   const std::string path = scratch.Write("failing-hb", "z");
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(path, O_RDWR, 0, file), 0);
   for (const auto call : {FaultyFilePlatform::kLseek, FaultyFilePlatform::kRead,
                           FaultyFilePlatform::kWrite, FaultyFilePlatform::kFsync}) {
      SCOPED_TRACE(call);
      KelTest::DefaultLogCapture log;
      platform.Fail(call, ESTALE, 1);
      int64_t delay = 0;
      EXPECT_EQ(utils->VerifyFileLock(*file, delay), ESTALE);
      EXPECT_EQ(delay, -1);
      EXPECT_EQ(log.Count("[OrfsUtils::VerifyFileLock] VerifyFileLock returned error " +
                          std::to_string(ESTALE)),
                1);
   }
}

// Known hosts A, B, C, E and F; D is not known.
const OrfsHostUuid kHostA = MakeUuid(100, 1, 1, 0x0000000000a1);
const OrfsHostUuid kHostARebooted = MakeUuid(200, 1, 2, 0x0000000000a1);
const OrfsHostUuid kHostB = MakeUuid(300, 1, 3, 0x0000000000b2);
const OrfsHostUuid kHostC = MakeUuid(400, 1, 4, 0x0000000000c3);
const OrfsHostUuid kHostD = MakeUuid(500, 1, 5, 0x0000000000d4);
const OrfsHostUuid kHostE = MakeUuid(600, 1, 6, 0x0000000000e5);

const std::vector<HeartbeatSlotSpec> kSlots = {
    {kLive, 0x100000050, kHostA},
    {kLive, 10, kHostARebooted}, // a newer UUID wins over a greater counter
    {kLive, 50, kHostA},
    {kLiveToo, 9, kHostB},
    {kLive, 7, kHostB}, // same UUID time: the greater counter stays
    {0xABCDEF03, 99, kHostC},
    {0, 98, kHostC},
    {kLiveToo, 5, kHostC},
    {kLive, 77, kHostD},
    {kLive, 42, kHostE},
};
const OrfsUtils::HeartbeatCounters kKnown = {{"00:00:00:00:00:a1", 0},
                                             {"00:00:00:00:00:b2", 0},
                                             {"00:00:00:00:00:c3", 0},
                                             {"00:00:00:00:00:e5", 42},
                                             {"00:00:00:00:00:f6", 1}};
const OrfsUtils::HeartbeatCounters kChanged = {
    {"00:00:00:00:00:a1", 10}, {"00:00:00:00:00:b2", 9}, {"00:00:00:00:00:c3", 5}};

TEST_F(OrfsTest, HeartbeatsThroughTheIterationAndTheDirectReaderAgree) {
   const std::string image = scratch / "ds1-head";
   KelClusterTest::WriteVolumeImage(image, kSlots, 0x10001);
   control.Write("volume /orfs/volumes/ds1 " + image + "\n");
   for (const bool simulator : {false, true}) {
      SCOPED_TRACE(simulator ? "direct reader" : "iteration");
      agent.simulator = simulator;
      Ref<OrfsUtils> utils = Loaded();
      OrfsUtils::HeartbeatCounters changes = {{"00:00:00:00:00:f6", 3}};
      // The iteration reads the volume it is named; the direct reader the head partition.
      EXPECT_EQ(utils->ReadOrfsHeartbeats("/orfs/volumes/ds1", simulator ? image : "/nowhere",
                                          kKnown, changes),
                0);
      OrfsUtils::HeartbeatCounters expected = kChanged;
      expected["00:00:00:00:00:f6"] = 3;
      EXPECT_EQ(changes, expected) << "entries are added, others left alone";
   }
}

TEST_F(OrfsTest, FailedIterationReportsNothing) {
   const std::string image = scratch / "bad-head";
   KelClusterTest::WriteVolumeImage(image, kSlots, 0, 0xC001D00E);
   control.Write("volume /orfs/volumes/bad " + image + "\n");
   Ref<OrfsUtils> utils = Loaded();
   struct Case {
      const char* volume;
      int error;
   };
   for (const Case& c :
        {Case{"/orfs/volumes/unknown", ENOENT}, Case{"/orfs/volumes/bad", EINVAL}}) {
      SCOPED_TRACE(c.volume);
      KelTest::DefaultLogCapture log;
      OrfsUtils::HeartbeatCounters changes;
      EXPECT_EQ(utils->ReadOrfsHeartbeats(c.volume, image, kKnown, changes), c.error);
      EXPECT_TRUE(changes.empty());
      EXPECT_EQ(
          log.Count("[OrfsUtils::ReadOrfsHeartbeats] ObluserORFS_ActiveHostIterBegin returned "
                    "error Obluser status"),
          1);
   }
}

TEST_F(OrfsTest, DirectReaderRefusesWhatItCannotRead) {
   agent.simulator = true;
   Ref<OrfsUtils> utils = Loaded();
   const std::string image = scratch / "head";
   struct Case {
      const char* what;
      std::function<void()> prepare;
      int error;
      std::vector<std::string> logged;
   };
   const std::string offsetFailed =
       "[ReadHeartbeatRegion] Failed to compute volume data offset for " + image;
   const Case cases[] = {
       {"missing", [] {}, ENOENT, {"[ReadHeartbeatRegion] Open(" + image + ") failed: "}},
       {"short header",
        [&] { KelTest::WriteFile(image, std::string((1 << 20) + 100, '\0')); },
        EIO,
        {"[GetVolumeDataOffset] Short read for " + image, offsetFailed}},
       {"magic",
        [&] { KelClusterTest::WriteVolumeImage(image, kSlots, 0x5000, 0xD00DC001); },
        EINVAL,
        {"[GetVolumeDataOffset] Bad magic number in logical volume header for " + image,
         offsetFailed}},
       {"header seek",
        [&] {
           KelClusterTest::WriteVolumeImage(image, kSlots);
           platform.Fail(FaultyFilePlatform::kLseek, EINVAL, 1);
        },
        EINVAL,
        {"[GetVolumeDataOffset] Failed to seek to logical volume header for " + image,
         offsetFailed}},
       {"header read",
        [&] { platform.Fail(FaultyFilePlatform::kRead, EIO, 1); },
        EIO,
        {"[GetVolumeDataOffset] Failed to read logical volume header for " + image, offsetFailed}},
       {"region seek",
        [&] { platform.Fail(FaultyFilePlatform::kLseek, EOVERFLOW, 1, 1); },
        EOVERFLOW,
        {"[ReadHeartbeatRegion] Failed to seek to heartbeat region for " + image}},
       {"region read",
        [&] { platform.Fail(FaultyFilePlatform::kRead, EIO, 1, 1); },
        EIO,
        {"[ReadHeartbeatRegion]: Failed to read heartbeat region for " + image}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.prepare();
      KelTest::DefaultLogCapture log;
      OrfsUtils::HeartbeatCounters changes;
      EXPECT_EQ(utils->ReadOrfsHeartbeats("/orfs/volumes/ds1", image, kKnown, changes), c.error);
      EXPECT_TRUE(changes.empty());
      for (const std::string& line : c.logged) {
         EXPECT_EQ(log.Count(line), 1) << log.Text();
      }
      platform.Heal();
   }

   // A region cut short gives the whole slots it holds: the first five here.
   KelClusterTest::WriteVolumeImage(image, kSlots, 0x5000, 0xC001D00D, 5);
   {
      Ref<ClusterFileIO::File> file;
      ASSERT_EQ(fileIO->OpenFile(image, O_RDWR, 0, file), 0);
      ASSERT_EQ(ftruncate(file->GetDescriptor(), 0x5000 + (3 << 20) + 5 * 512 + 100), 0);
   }
   OrfsUtils::HeartbeatCounters changes;
   EXPECT_EQ(utils->ReadOrfsHeartbeats("/orfs/volumes/ds1", image, kKnown, changes), 0);
   EXPECT_EQ(changes,
             (OrfsUtils::HeartbeatCounters{{"00:00:00:00:00:a1", 10}, {"00:00:00:00:00:b2", 9}}));
}

} // namespace
