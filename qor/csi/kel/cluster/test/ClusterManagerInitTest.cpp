// The cluster manager's start from its local files, the failed-write bookkeeping, the zlib
// images and the message record.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/cluster/VmMetadataUtils.h"
#include "qor/csi/kel/service/EventManager.h"

#include <zlib.h>

#include <cerrno>
#include <filesystem>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::KELData;
using Csi::Cluster::kReasonLocalStoreInaccessible;

// The file is the host id, a newline and then the list as XML. It has to be written before
// world.Make(), because the manager reads it while it starts.
void WriteHostFile(World& world, const std::string& hostId, const Ref<Csi::HostList>& list) {
   world.dir.Write("hostlist",
                   hostId + "\n" +
                       QorOstra::SerializeToXml(list.Get(), "csi.version.version1", false));
}

// For the objects kept as compressed files, such as `clusterconfig` and `kvstore`; like the host
// list, they must be there before the manager is made.
void WriteCompressed(World& world, const std::string& name, Ostra::Any* object) {
   world.dir.Write(name, CompressedFile(object));
}

// A missing host list is a normal first start and not an I/O error: it is logged with ioError 0
// and gives the election no reason. Callers still get a list object, with no hosts in it, and not
// null.
TEST(ClusterManagerInit, NoFilesGiveAnEmptyListWithoutReason) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      EXPECT_EQ(manager->GetHostListVersion(), 0);
      EXPECT_EQ(manager->GetFaultDomainId(), "");
      Ref<Csi::HostList> copy;
      manager->GetHostList(copy);
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy->GetHost()->GetLength(), 0u);
      EXPECT_EQ(log.Count("Failed to read host file (ioError 0): Starting with NULL hostlist"), 1);
      EXPECT_EQ(world.election.Reasons(), 0u);
      EXPECT_EQ(manager->GetClusterConfigVersion(), 0);
      EXPECT_EQ(manager->GetVmMetadataVersion(), 0);
   });
}

// Reading a directory fails with EISDIR, which is 21 on Linux. Unlike a missing file this marks
// the local store as inaccessible, though the version is 0 in both cases.
TEST(ClusterManagerInit, UnreadableHostListMarksTheElection) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      std::filesystem::create_directory(world.dir / "hostlist");
      Ref<ClusterManagerImpl> manager = world.Make();
      EXPECT_EQ(log.Count("Got IO Error 21 reading host list - going to Uninitialized"), 1)
          << log.Text();
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      EXPECT_EQ(manager->GetHostListVersion(), 0);
   });
}

TEST(ClusterManagerInit, ReadsHostIdAndListAndDropsObjectsOfAnotherFaultDomain) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      // WriteHostFile() adds one more newline after this id. The manager must skip the blanks on
      // both sides, so that the id is exactly `host-1` and the XML is still found behind them.
      WriteHostFile(world, "\n\n host-1\t\n\n",
                    List("domain-a", 3, {Host("host-1", "AA:01", "127.0.0.2")}));
      // The write above puts blanks before the id and several separators after it.
      Ref<Csi::ConfigInfoEx> config = new Csi::ConfigInfoEx();
      // Differs from the `domain-a` of the host list, which decides which objects belong to this
      // host.
      config->SetFaultDomainId("domain-b");
      config->SetVersion(7);
      WriteCompressed(world, "clusterconfig", config.Get());
      Ref<Csi::KvStore> store = new Csi::KvStore();
      // The store carries the list's own domain, so the mismatch logged below is the config's.
      store->SetFaultDomainId("domain-a");
      store->SetVersion(4);
      WriteCompressed(world, "kvstore", store.Get());

      Ref<ClusterManagerImpl> manager = world.Make();
      std::string hostId;
      manager->GetHostId(hostId);
      EXPECT_EQ(hostId, "host-1");
      EXPECT_EQ(manager->GetHostListVersion(), 3);
      EXPECT_EQ(manager->GetFaultDomainId(), "domain-a");
      // The file said version 7. The 0 shows that the whole object was replaced by an empty one
      // and not just given another domain.
      EXPECT_EQ(manager->GetClusterConfigVersion(), 0);
      EXPECT_EQ(log.Count("Cluster config fault domain id domain-b != host list fault domain id "
                          "domain-a - creating empty cluster config"),
                1)
          << log.Text();
      // Dropping a foreign object is no failure of the local store, so the election gets no reason
      // for it.
      EXPECT_EQ(world.election.Reasons(), 0u);
   });
}

// The id reaches the event manager as soon as it is read: events name this host at once.
TEST(ClusterManagerInit, HostFileWithoutAUsableListKeepsTheIdAndEventsNameTheHost) {
   // The first file ends in blanks after the id, so there is no list at all; the second has text
   // there that is not a host list.
   for (const char* file : {"host-4 \n\t ", "host-4\n<not a host list/>"}) {
      SCOPED_TRACE(file);
      InChild([file](World& world, KelTest::DefaultLogCapture& log) {
         Ostra::InitTypes();
         // Has to come before world.Make(), which reads the id: the event manager must exist by
         // then to be told of it.
         ASSERT_TRUE(Csi::CreateEventManager());
         world.dir.Write("hostlist", file);
         Ref<ClusterManagerImpl> manager = world.Make();
         std::string hostId;
         manager->GetHostId(hostId);
         EXPECT_EQ(hostId, "host-4");
         // Either message will do, but the sum of 1 asks for exactly one of them for each file.
         EXPECT_EQ(log.Count("[ClusterManagerImpl::ReadHostFile] Missing host list") +
                       log.Count("ReadHostFile: Couldn't deserialize"),
                   1)
             << log.Text();
         EXPECT_EQ(manager->GetHostListVersion(), 0);

         const Ref<Tovan::Event::EventEx> event = Csi::PostEventEx(
             "", "com.zembla.brl.HA.HostAgentErrorEvent", "error", nullptr, nullptr);
         // Ends the test before the next line would go through a null host argument.
         ASSERT_NE(event->GetHost(), nullptr) << log.Text();
         EXPECT_EQ(event->GetHost()->GetHost()->GetId(), "host-4");
         EXPECT_FALSE(log.Contains("not part of a cluster")) << log.Text();
      });
   }
}

// A type stays failed until its own write succeeds, whatever other types do meanwhile.
TEST(ClusterManagerInit, FailedWriteStaysFailedUntilItsOwnTypeSucceeds) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      // The arguments are the type, the version and the errno of the write, 0 for success. Type 1
      // is logged as cluster-config, and EIO is the 5 in the message.
      manager->StoreDone(1, 5, EIO);
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      EXPECT_EQ(log.Count("Failed writing cluster-config version 5 ioError 5 - Going to "
                          "uninitialized"),
                1);
      // Types 0 and 2 succeed, with higher versions even, but the failure of type 1 remains.
      manager->StoreDone(0, 9, 0);
      manager->StoreDone(2, 9, 0);
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      // Types 1 and 3 are now both failed. The success of type 1 that follows leaves type 3, so
      // the reason stays; it goes when type 3 succeeds as well.
      manager->StoreDone(3, 2, ENOSPC);
      manager->StoreDone(1, 6, 0);
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      manager->StoreDone(3, 3, 0);
      EXPECT_EQ(world.election.Reasons(), 0u);
      EXPECT_EQ(manager->GetFailedStoreTypes(), 0u);
   });
}

// A failed read at the start is held against the host list's type, 0, just as a failed write would
// be. So a good write of type 1 does not clear it, and one of type 0 does.
TEST(ClusterManagerInit, FailedHostListReadClearsOnlyWithAHostListWrite) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      std::filesystem::create_directory(world.dir / "hostlist");
      Ref<ClusterManagerImpl> manager = world.Make();
      manager->StoreDone(1, 1, 0);
      EXPECT_EQ(world.election.Reasons(), kReasonLocalStoreInaccessible);
      manager->StoreDone(0, 1, 0);
      EXPECT_EQ(world.election.Reasons(), 0u);
   });
}

// The result is unpacked first by zlib itself and then by Uncompress(), so a fault shared by both
// of the manager's methods could not hide. The texts are the empty one and a long one of 100004
// bytes.
TEST(ClusterManagerCompress, RoundTripsAgainstZlib) {
   KelTest::DefaultLogCapture log;
   for (const std::string& text : {std::string(), std::string(100000, 'x') + "tail"}) {
      SCOPED_TRACE(text.size());
      Ref<KELData> data;
      ASSERT_TRUE(ClusterManagerImpl::Compress(text, data));
      EXPECT_TRUE(data->IsCompressed());
      EXPECT_EQ(data->GetUncompressedLength(), text.size());
      // Holds for the empty text too, as a zlib stream has a header and a checksum even without
      // data.
      EXPECT_GT(data->GetLength(), 0u);
      EXPECT_LE(data->GetLength(), compressBound(uLong(text.size())));
      std::string zlibOut(text.size(), '\0');
      // Goes in as the room in the output buffer and comes back as the number of bytes written.
      uLongf length = uLongf(text.size());
      // Gives uncompress() a real address to write to when the text is empty and the buffer has no
      // bytes.
      Bytef spare = 0;
      EXPECT_EQ(uncompress(text.empty() ? &spare : reinterpret_cast<Bytef*>(zlibOut.data()),
                           &length, data->GetData(), data->GetLength()),
                Z_OK);
      EXPECT_EQ(zlibOut, text);
      std::string back;
      ASSERT_TRUE(ClusterManagerImpl::Uncompress(*data, back));
      EXPECT_EQ(back, text);
   }
}

// A recorded size the stream does not fill, one too small, and one above the limit are all
// refused; none allocates what a peer claims.
TEST(ClusterManagerCompress, UncompressRefusesSizesThatDoNotMatch) {
   KelTest::DefaultLogCapture log;
   Ref<KELData> good;
   ASSERT_TRUE(ClusterManagerImpl::Compress(std::string(1000, 'y'), good));
   struct Case {
      uint32_t size;
      const char* logged;
   };
   // The stream really holds 1000 bytes. With 2000 it ends early and the sizes are compared; with
   // 999 the buffer is one byte short and zlib answers Z_BUF_ERROR, -5. The last is one above 64
   // << 20 = 67108864 and is refused for its size alone.
   const Case kCases[] = {
       {2000, "uncompressed to size 1000, not the recorded 2000"},
       {999, "failed to uncompress with error -5"},
       {(64u << 20) + 1, "uncompressed size 67108865 above the limit of 67108864"},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.size);
      // The same compressed bytes each time, with just the recorded size changed, so the size is
      // the sole cause of the refusal.
      Ref<KELData> record = new KELData(good->GetData(), good->GetLength(), true, c.size);
      std::string out;
      EXPECT_FALSE(ClusterManagerImpl::Uncompress(*record, out));
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
   }
}

// A message of type 1 without a body. The length counts the header itself, so it is 8 and not 0:
// the bytes `08 00 00 00` and then `01 00 00 00`.
TEST(ClusterManagerMessages, HeaderIsLengthAndTypeLittleEndian) {
   Ref<MsgLib::Msg> msg = new MsgLib::Msg(0, 1);
   const std::string frame(msg->GetFrame(), msg->GetLength());
   // The explicit 8 is needed because the literal contains NULs; without it the string would end
   // after its first byte.
   EXPECT_EQ(frame, std::string("\x08\x00\x00\x00\x01\x00\x00\x00", 8));
}

// The host kernel's file-system time-out is not there on this kernel: EINVAL passes silently.
TEST(ClusterManagerInit, FileSystemTimeoutRefusedAsUnknownIsNotLogged) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          world.Make();
          EXPECT_EQ(log.Count("UW_PRCTL_SET_FSS_TIMEOUT failed"), 0);
          // The line that reports the time-out as set must be missing too, since the call did not
          // succeed.
          EXPECT_EQ(log.Count("[ClusterManagerImpl::Initialize] Set file system timeout"), 0);
       },
       AgentConfig("<maxFileOpWaitTime>5</maxFileOpWaitTime>"));
}

TEST(ClusterManagerInit, SettingsInTheirUnits) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture&) {
          const Csi::Cluster::ClusterManagerSettings& settings = world.Make()->GetSettings();
          // The 10 given below does not come out as 10 seconds: the setting is 30000000
          // microseconds, which is 30 seconds.
          EXPECT_EQ(settings.datastoreAcquireThresholdUs, 30000000);
          // 60 seconds from the config, times 1000000, in microseconds.
          EXPECT_EQ(settings.stateLogIntervalUSUs, 60000000);
          // The remaining settings are not among the two elements given below. The suffix of each
          // name tells its unit: 30000 ms is 30 s, and 1000000 us is 1 s.
          EXPECT_EQ(settings.masterConnectTimeoutMs, 30000);
          EXPECT_EQ(settings.clusterPollIntervalMs, 1000);
          EXPECT_EQ(settings.quorumTimeoutS, 10);
          EXPECT_EQ(settings.minPingTimerTimeUs, 1000000);
       },
       AgentConfig("<datastoreAcquireThreshold>10</datastoreAcquireThreshold>"
                   "<stateLogIntervalUS>60</stateLogIntervalUS>"));
}

TEST(VmMetadataUtils, QuickDictionaryKeepsTheLastEntryOfAnIndex) {
   Ref<Csi::HostVmDictionary> dictionary = new Csi::HostVmDictionary();
   auto entry = [](int32_t index, const std::string& name) {
      Ref<Csi::DictionaryEntry> made = new Csi::DictionaryEntry();
      made->SetIndex(index);
      made->SetName(name);
      return made;
   };
   // The order matters: both entries have index 7, and the one appended later must win.
   dictionary->GetVms()->Append(entry(7, "a").Get());
   dictionary->GetVms()->Append(entry(7, "b").Get());
   dictionary->GetHosts()->Append(entry(1, "host-1").Get());
   Ref<VmMetadataUtils::QuickDictionary> quick = new VmMetadataUtils::QuickDictionary(*dictionary);
   EXPECT_EQ(quick->vmNames, (std::unordered_map<int32_t, std::string>{{7, "b"}}));
   // Names are the keys here, so the two entries do not collide and both stay. The maps are then
   // not inverses: `a` leads to 7, but 7 leads to `b`.
   EXPECT_EQ(quick->vmIndexes, (std::unordered_map<std::string, int32_t>{{"a", 7}, {"b", 7}}));
   EXPECT_EQ(quick->hostNames, (std::unordered_map<int32_t, std::string>{{1, "host-1"}}));

   Ref<Csi::HostVmDictionary> empty = new Csi::HostVmDictionary();
   // A dictionary with no entries gives three empty maps and not a failure.
   Ref<VmMetadataUtils::QuickDictionary> none = new VmMetadataUtils::QuickDictionary(*empty);
   EXPECT_TRUE(none->hostNames.empty() && none->vmNames.empty() && none->vmIndexes.empty());
}

} // namespace
} // namespace ClusterManagerTest
