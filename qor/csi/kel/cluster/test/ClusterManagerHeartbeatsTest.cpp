// The cluster manager's power-off file requests, its heartbeat step and the read-heartbeat
// request and reply.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"

#include <sys/stat.h>

namespace {

using namespace ClusterManagerTest;
using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::LoadLE32;

// True for a directory as well as a file, which the check for the `.Ambrine-HA` folder relies on.
// Any failure of stat counts as absent, not just a missing path.
bool Exists(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0;
}

// No datastore list is delivered here, so ds1 is unknown to the manager. Three of the requests
// then answer false, while the cancellation answers true; each one logs its own line.
TEST(ClusterManagerPowerOff, UnknownDatastoreAnswersAndLogs) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeHost1(world);
      const std::string vm = "/orfs/volumes/ds1/vm1/vm1.cfg";
      int called = 0;
      auto callback = [&called](const std::string&, int) { ++called; };
      EXPECT_FALSE(manager->CreatePowerOffFile(vm, callback));
      EXPECT_TRUE(manager->CancelPowerOffFileCreation(vm));
      EXPECT_FALSE(manager->CheckIfPowerOffFileExists(vm, callback));
      EXPECT_FALSE(manager->RemovePowerOffFile(vm));
      // A refusal is told by the return value alone. A caller that gets false must not wait for
      // its callback.
      EXPECT_EQ(called, 0);
      for (const char* line :
           {"[ClusterManagerImpl::CreatePowerOffFile] Couldn't find datastore /orfs/volumes/ds1",
            "[ClusterManagerImpl::CancelPowerOffFileCreation] Couldn't find datastore "
            "/orfs/volumes/ds1",
            "[ClusterManagerImpl::CheckIfPowerOffFileExists] Couldn't find datastore "
            "/orfs/volumes/ds1 so check is not done",
            "[ClusterManagerImpl::RemovePowerOffFile] Couldn't find datastore /orfs/volumes/ds1 "
            "so file not removed"}) {
         EXPECT_EQ(log.Count(line), 1) << line;
      }
   });
}

TEST(ClusterManagerPowerOff, FileAppearsIsFoundAndGoes) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      // The scratch folder is made under the datastore base so that GetDatastorePath() can cut a
      // VM path back to it: `<scratch>/vm1/vm1.cfg` gives `<scratch>`. The assertion below stops
      // the test if that does not hold.
      KelTest::ScratchDirectory scratch(kDatastoreBase);
      ASSERT_EQ(mkdir((scratch / "vm1").c_str(), 0700), 0);
      const std::string vm = scratch / "vm1/vm1.cfg";
      const std::string datastore = Csi::GetDatastorePath(vm);
      ASSERT_EQ(datastore, scratch.Path()) << "a scratch folder that names a datastore";
      const std::string file = scratch / "vm1/.AmbrineHA-poweroff";
      Ref<ClusterManagerImpl> manager = MakeHost1(world);
      ClusterManagerImpl::MainLoopState loop;
      // The manager has to know the datastore before the first request, or it would refuse it as
      // in the test above.
      Deliver(*manager, loop, DsList({DsChange(datastore, 2, 1)}));
      manager->StartQueues();
      std::vector<int> results;
      auto record = [&results](const std::string&, int result) { results.push_back(result); };
      // `count` is the total number of results since the start, not of new ones, so the three
      // requests with a callback wait for 1, 2 and 3. The clock is advanced by 0 at each poll, so
      // no passing of fake time is needed for a result.
      auto runUntil = [&](size_t count) {
         return KelTest::WaitUntil([&] {
            world.clock.Advance(0);
            return results.size() >= count;
         });
      };

      ASSERT_TRUE(manager->CreatePowerOffFile(vm, record));
      ASSERT_TRUE(runUntil(1)) << log.Text();
      // For a creation 0 means the file was made. For a check 0 means that it is there and 1, as
      // seen at the end, that it is not.
      EXPECT_EQ(results[0], 0);
      EXPECT_TRUE(Exists(file));
      ASSERT_TRUE(manager->CheckIfPowerOffFileExists(vm, record));
      ASSERT_TRUE(runUntil(2));
      EXPECT_EQ(results[1], 0) << "this cluster's file";

      ASSERT_TRUE(manager->RemovePowerOffFile(vm));
      // A removal takes no callback, so its effect can only be seen by polling for the file.
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         world.clock.Advance(0);
         return !Exists(file);
      }));
      // True says no more than that the check was accepted. That the file is gone comes later, as
      // result 1 in the callback.
      ASSERT_TRUE(manager->CheckIfPowerOffFileExists(vm, record));
      ASSERT_TRUE(runUntil(3));
      EXPECT_EQ(results[2], 1);
   });
}

// Being listed as a heartbeat datastore is not enough for a file to be written. The test goes from
// no role and no VM, through one VM, to a host list that takes the datastore away again.
TEST(ClusterManagerHeartbeats, WrittenOnlyOnceSlaveMasterOrRunningAVm) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      KelTest::ScratchDirectory datastore;
      Ref<ClusterManagerImpl> manager = MakeHost1(world, {datastore.Path()});
      ClusterManagerImpl::MainLoopState loop;
      manager->StartQueues();
      Deliver(*manager, loop, DsList({DsChange(datastore.Path(), 2, 1)}));
      // Already true before any file is written: this and the total follow the configuration,
      // while the active count is checked once the heartbeat file exists.
      EXPECT_TRUE(manager->IsHeartbeatDatastore(datastore.Path()));
      uint32_t total = 0, active = 0;
      manager->GetHeartbeatDatastoreCount(total, active);
      EXPECT_EQ(total, 1u);
      const std::string file = datastore / ".Ambrine-HA/KEL-domain-a/host-1-hb";
      // Something that must not happen cannot be waited for, so the main loop gets a fixed three
      // passes in which it could have written the file.
      for (int pass = 0; pass < 3; ++pass) {
         manager->MainLoopIteration(loop, false);
         world.clock.Advance(0);
      }
      EXPECT_FALSE(Exists(datastore / ".Ambrine-HA")) << "no role and no VM: no heartbeat";

      // The host still has no role, so this VM on the datastore is the one thing that changes, and
      // it is enough to start the heartbeat.
      manager->Handle(VmList({{datastore / "vm1/vm1.cfg", 1}}));
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         manager->MainLoopIteration(loop, false);
         world.clock.Advance(0);
         return Exists(file);
      })) << log.Text();
      manager->GetHeartbeatDatastoreCount(total, active);
      EXPECT_EQ(active, 1u);

      // Taken off this host's heartbeat datastores, it removes its files.
      manager->UpdateMembershipList(List(
          "domain-a", 6, {HbHost("host-1", "127.0.0.1", {}), Host("host-two", "", "127.0.0.2")}));
      // The removal is not awaited from the list update itself; the main loop keeps turning until
      // the file is gone. The VM was not taken away, so it is the new list, with no heartbeat
      // datastores for host-1, that ends the heartbeat.
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         manager->MainLoopIteration(loop, false);
         world.clock.Advance(0);
         return !Exists(file);
      })) << log.Text();
      EXPECT_FALSE(manager->IsHeartbeatDatastore(datastore.Path()));
      // The loop may have run many passes by now, yet the removal is logged once.
      EXPECT_EQ(log.Count("UpdateLocalHeartbeatInfo: Removing hb datastore " + datastore.Path()),
                1);
   });
}

TEST(ClusterManagerHeartbeats, ReadRequestsAndRepliesThatCannotBeServed) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeHost1(world);
      ClusterManagerImpl::MainLoopState loop;
      const std::string ds = "/orfs/volumes/ds1";
      Deliver(*manager, loop, DsList({DsChange(ds, 2, 1)}));
      // The path goes with its length in front: `/orfs/volumes/ds1` has 17 characters, so this
      // gives `17 /orfs/volumes/ds1`. The requests below add three more numbers after it.
      const std::string path = std::to_string(ds.size()) + " " + ds;
      struct Case {
         const char* name;
         std::string text;
         const char* logged;
         std::string answer; // the reply's text; empty for no reply
      };
      // All three requests come over a connection the manager does not hold as its master's. The
      // first names a known datastore and so fails on the connection; the second is logged for its
      // unknown datastore. Both are answered with the length and path alone, without the trailing
      // numbers.
      const Case kCases[] = {
          {"not the master connection", path + " 0 0 0",
           "[ClusterManagerImpl::ProcessReadHBMsg] Master cnx mismatch", path},
          {"unknown datastore", "17 /orfs/volumes/ds9 1 0 0",
           "[ClusterManagerImpl::ProcessReadHBMsg] Couldn't find datastore /orfs/volumes/ds9",
           "17 /orfs/volumes/ds9"},
          {"no path", "x", "[ClusterManagerImpl::ProcessReadHBMsg] Missing path", ""},
      };
      for (const Case& c : kCases) {
         SCOPED_TRACE(c.name);
         Ref<FakeConnection> connection = new FakeConnection();
         // The log is shared by all the cases, so the difference is compared and not the total.
         const int before = log.Count(c.logged);
         // Type 24 is the read request and type 25, expected below, its reply.
         manager->ReadComplete(connection.Get(), MsgOf(24, c.text).Get());
         EXPECT_EQ(log.Count(c.logged), before + 1) << log.Text();
         // Without a path there is no datastore the reply could name, so none is sent.
         if (c.answer.empty()) {
            EXPECT_TRUE(connection->sent.empty());
            continue;
         }
         ASSERT_EQ(connection->sent.size(), 1u);
         const Ref<MsgLib::Msg>& reply = connection->sent[0];
         EXPECT_EQ(reply->GetType(), 25u);
         // Three 32-bit little-endian words come before the text. For `17 /orfs/volumes/ds1`, 20
         // characters, the body has 12 + 20 = 32 bytes. This has to hold before the reads at fixed
         // offsets below.
         ASSERT_EQ(reply->GetBodyLength(), 12 + c.answer.size());
         const auto* body = reinterpret_cast<const uint8_t*>(reply->GetBody());
         // The first two words are 0 in both of these refusals; the third holds the length of the
         // text, which is not NUL-terminated for the reader's sake.
         EXPECT_EQ(LoadLE32(body), 0u);
         EXPECT_EQ(LoadLE32(body + 4), 0u);
         EXPECT_EQ(LoadLE32(body + 8), c.answer.size());
         EXPECT_EQ(std::string(reply->GetBody() + 12, c.answer.size()), c.answer);
      }

      // A reply is dropped when its text names no datastore, or one this master does not know.
      Ref<FakeConnection> slave = new FakeConnection();
      auto replyOf = [](const std::string& text) {
         return Csi::Cluster::MakeReadHeartbeatReply(1, 0, text);
      };
      manager->ReadComplete(slave.Get(), replyOf("").Get());
      manager->ReadComplete(slave.Get(), replyOf("17 /orfs/volumes/ds9 0").Get());
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessReadHBReply] No datastore path"), 1);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessReadHBReply] Couldn't find datastore "
                          "/orfs/volumes/ds9"),
                1);
      // A reply that cannot be used costs a log line but not the slave's connection.
      EXPECT_EQ(slave->closes, 0);
   });
}

} // namespace
