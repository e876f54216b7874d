// The cluster manager's datastore lock messages: acquire on a slave, for its master only, the
// failure reply, and the master's handlers of replies, releases and lost locks.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include <poll.h>
#include <sys/stat.h>

namespace {

using namespace ClusterManagerTest;
using Csi::Cluster::LoadLE32;

// Feeds datastore lock messages to a cluster manager and checks what it answers, logs, closes or
// creates on disk. The first test drives a slave in two ways: by calling ReadComplete with a fake
// connection, and over a real loopback socket held by the test as its master. The second passes
// crafted bodies to a manager that was given no election role, with a fresh fake connection for
// each case. Replies are picked apart at fixed byte offsets by ReadReply, not by the production
// decoder. In the slave test the refusal must come first, because the later acquisition creates
// the directory whose absence it checks.
bool Exists(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0;
}

// The result, the path and the slot count of a type-20 body.
struct Reply {
   // The tests expect 0 for an acquired datastore, 1 for an unknown one and 2 for a refused
   // request.
   uint32_t result;
   std::string path;
   // Only the count is kept; the slots themselves, which follow the fixed part, are not read.
   uint32_t slots;
};
// The body must hold at least 536 bytes, which callers assert first. The path field starts at 16
// and its length stands at 528, behind 512 bytes of path; the slot count at 532 ends the fixed
// part. The path is built from its stored length, so it needs no terminator.
Reply ReadReply(const uint8_t* body) {
   return {LoadLE32(body),
           std::string(reinterpret_cast<const char*>(body) + 16, LoadLE32(body + 528)),
           LoadLE32(body + 532)};
}

TEST(ClusterManagerDatastoreMsgs, SlaveAcquiresForItsMasterConnectionOnly) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      KelTest::ScratchDirectory datastore;
      SlaveOfRawMaster slave(world);
      ASSERT_TRUE(slave.ok);
      // Started before any message goes out: the acquisition and the heartbeat read below run as
      // queued work and would not be answered otherwise.
      slave.manager->StartQueues();
      // Kind 2 with accessible 1 adds the datastore. Without it the master's second request would
      // also get result 1.
      Deliver(*slave.manager, slave.loop, DsList({DsChange(datastore.Path(), 2, 1)}));
      const std::string list = datastore / ".Ambrine-HA/KEL-domain-a/protectedlist";

      // Another peer of this slave is refused as a non-slave would be, and nothing is opened.
      Ref<FakeConnection> other = new FakeConnection();
      // The body is the same as the one the master sends later, so only the connection it arrives
      // on can explain the different answer.
      slave.manager->ReadComplete(other.Get(), MsgOf(19, AcquireBody(datastore.Path())).Get());
      ASSERT_EQ(other->sent.size(), 1u);
      EXPECT_EQ(other->sent[0]->GetType(), 20u);
      // With no slots the body is just the fixed part: 16 + 512 + 4 + 4 = 536 bytes.
      ASSERT_EQ(other->sent[0]->GetBodyLength(), 536u);
      const Reply refused = ReadReply(reinterpret_cast<const uint8_t*>(other->sent[0]->GetBody()));
      EXPECT_EQ(refused.result, 2u);
      EXPECT_EQ(refused.path, datastore.Path());
      EXPECT_EQ(refused.slots, 0u);
      EXPECT_EQ(log.Count("ProcessAcquireDatastoreMsg: Not from the master for datastore"), 1);
      EXPECT_FALSE(Exists(datastore / ".Ambrine-HA"));

      // The master: an unknown datastore is result 1; a known one is acquired and its list
      // (new, empty) sent back.
      slave.Send(19, AcquireBody("/orfs/volumes/none"));
      // 544 is the 536-byte body plus an 8-byte header, whose length field counts the header too.
      std::string frame = MsgTest::RawServer::Receive(slave.peer, 544);
      ASSERT_EQ(frame.size(), 544u);
      EXPECT_EQ(frame.substr(0, 8), MsgTest::Header(544, 20));
      Reply answer = ReadReply(reinterpret_cast<const uint8_t*>(frame.data()) + 8);
      EXPECT_EQ(answer.result, 1u);
      EXPECT_EQ(answer.path, "/orfs/volumes/none");

      slave.Send(19, AcquireBody(datastore.Path()));
      // The acquisition runs as I/O work, which the manual clock's scheduler holds.
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         // Advancing by zero lets due work run without moving the time, so no timeout can fire
         // because of the polling.
         world.clock.Advance(0);
         return Exists(list);
      }));
      frame = MsgTest::RawServer::Receive(slave.peer, 544);
      ASSERT_EQ(frame.size(), 544u);
      answer = ReadReply(reinterpret_cast<const uint8_t*>(frame.data()) + 8);
      EXPECT_EQ(answer.result, 0u) << log.Text();
      EXPECT_EQ(answer.path, datastore.Path());
      EXPECT_EQ(answer.slots, 0u);
      EXPECT_TRUE(Exists(list));

      // A read-heartbeat request of the master is served from the I/O queue.
      const std::string path = std::to_string(datastore.Path().size()) + " " + datastore.Path();
      // The path travels as text behind its own length: "/tmp/x" would be sent as "6 /tmp/x 0 0
      // 0".
      slave.Send(24, path + " 0 0 0");
      // A lower bound: the header, 12 bytes that are not examined here, then the echoed length and
      // path. More may follow, hence the ASSERT_GE below.
      const size_t replyLength = 8 + 12 + path.size();
      // A blocking receive here would stop the clock from being advanced, and the queued read
      // would never run. Each round therefore runs due work and then waits at most 10 ms for the
      // socket.
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         world.clock.Advance(0);
         pollfd entry{slave.peer, POLLIN, 0};
         return poll(&entry, 1, 10) == 1;
      }));
      std::string heard = MsgTest::RawServer::Receive(slave.peer, 8);
      ASSERT_EQ(heard.size(), 8u);
      EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(heard.data()) + 4), 25u);
      // The total length comes from the header just read; its 8 bytes are already consumed, so
      // they are subtracted.
      heard += MsgTest::RawServer::Receive(
          slave.peer, LoadLE32(reinterpret_cast<const uint8_t*>(heard.data())) - 8);
      ASSERT_GE(heard.size(), replyLength) << log.Text();
      EXPECT_EQ(heard.substr(20, path.size()), path);
      EXPECT_EQ(log.Count("Master cnx mismatch"), 0);
   });
}

// No datastore is ever delivered to this manager, so "/orfs/volumes/ds9" stays unknown throughout.
// An unknown name is logged and the connection kept, whereas a malformed slot closes it.
TEST(ClusterManagerDatastoreMsgs, MasterSideHandlersRefuseOrDrop) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<Csi::Cluster::ClusterManagerImpl> manager = MakeHost1(world);
      auto reply = [](uint32_t slots, uint32_t slotPathLength) {
         Csi::Cluster::AcquireDatastoreReplyBody body;
         body.path = "/orfs/volumes/ds9";
         body.slots.resize(slots);
         std::vector<uint8_t> bytes;
         Csi::Cluster::EncodeAcquireDatastoreReply(body, bytes);
         if (slotPathLength != 0) {
            // Overwrites the path length of slot 0, which lies 48 bytes into the slot behind the
            // 536-byte fixed part. Patching the encoded bytes gives a length that does not match
            // the path. A nonzero length needs at least one slot, or the write would land past the
            // end of the vector.
            Csi::Cluster::StoreLE32(bytes.data() + 536 + 48, slotPathLength);
         }
         return std::string(bytes.begin(), bytes.end());
      };
      Csi::Cluster::DatastoreReleasedBody released{3, "/orfs/volumes/ds9"};
      std::vector<uint8_t> releasedBytes;
      Csi::Cluster::EncodeDatastoreReleased(released, releasedBytes);
      // One encoded body serves both the release (18) and the lost lock (23).
      const std::string fixed(releasedBytes.begin(), releasedBytes.end());
      struct Case {
         const char* name;
         uint32_t type;
         std::string body;
         bool closes;
         const char* logged;
         uint32_t answeredWith; // the result of a type-20 answer, or 99 for none
      };
      // The two length cases sit on either side of the limit: 513 in a slot is rejected, while 512
      // for the datastore path passes the length check and fails only on lookup. The bytes 0, 2,
      // 0, 0 are 512 in little-endian order, and the string needs its explicit length of 4 because
      // it begins with a zero byte.
      const Case kCases[] = {
          {"reply for an unknown datastore", 20, reply(0, 0), false,
           "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Non-existent datastore", 99},
          {"reply with a slot path over 512", 20, reply(1, 513), true,
           "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Bad protectedList entry 0", 99},
          {"reply with a path of 512", 20, reply(0, 0).replace(528, 4, std::string("\0\2\0\0", 4)),
           false, "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Non-existent datastore", 99},
          {"release of an unknown datastore", 18, fixed, false,
           "[ClusterManagerImpl::ProcessReleasedDatastoreMsg] Couldn't find datastore "
           "/orfs/volumes/ds9",
           99},
          {"lost lock of an unknown datastore", 23, fixed, false,
           "ProcessLostLockMsg: Couldn't find datastore /orfs/volumes/ds9", 99},
          {"acquire on a host that is no slave", 19, AcquireBody("/orfs/volumes/ds9"), false,
           "ProcessAcquireDatastoreMsg: Non-slave for datastore /orfs/volumes/ds9", 2},
      };
      for (const Case& c : kCases) {
         SCOPED_TRACE(c.name);
         Ref<FakeConnection> connection = new FakeConnection();
         // Two cases expect the same log text, so each compares with the count before its own
         // message instead of with 1.
         const int before = log.Count(c.logged);
         manager->ReadComplete(connection.Get(), MsgOf(c.type, c.body).Get());
         EXPECT_EQ(connection->closes, c.closes ? 1 : 0);
         EXPECT_EQ(log.Count(c.logged), before + 1) << log.Text();
         if (c.answeredWith == 99) {
            EXPECT_TRUE(connection->sent.empty());
         } else {
            // Fatal, because the next check reads the first message.
            ASSERT_EQ(connection->sent.size(), 1u);
            EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(connection->sent[0]->GetBody())),
                      c.answeredWith);
         }
      }
   });
}

} // namespace
