// The agent connections as the cluster manager sees them: the length rules of its messages,
// hellos and the peer identity they may claim, the master's messages only from the master, the
// slave's connect with its hello and test pings, and the bad-address rules.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "pelion/system/test/ManualWallClock.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/Waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::LoadLE32;
using Csi::Cluster::LoadLE64;

// The clocks and time differences in these tests count microseconds. The 64-bit type keeps
// products such as 3600 * kSecond, which is 3600000000, from overflowing.
constexpr int64_t kSecond = 1000000;

// The second argument of each host is its certificate thumbprint. host-two has none, which gives
// the TLS tests a listed host that no certificate can match; the 5 is the list version that
// MakeWithList checks.
Ref<Csi::HostList> ThreeHosts() {
   return List("domain-a", 5,
               {Host("host-1", "AA:BB", "127.0.0.1"), Host("host-two", "", "127.0.0.2"),
                Host("host-c", "CC:DD", "127.0.0.3")});
}

// The manager of "host-1" with the three hosts above.
Ref<ClusterManagerImpl> MakeWithList(World& world) {
   Ref<ClusterManagerImpl> manager = world.Make();
   manager->SetHostId("host-1");
   manager->UpdateMembershipList(ThreeHosts());
   EXPECT_EQ(manager->GetHostListVersion(), 5);
   return manager;
}

// Needed by the tests that talk over real sockets. Ignoring SIGPIPE, which holds for the whole
// process, turns a write to a closed peer into an error return instead of ending the process. The
// calling thread joins the pool before the message library starts.
void EnlistInPool() {
   signal(SIGPIPE, SIG_IGN);
   Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
   MsgLib::Start();
}

// Feeds messages of chosen type and body length straight to ReadComplete, so no socket is
// involved, and checks both the log line and whether the connection was closed.
TEST(ClusterManagerDispatch, ChecksEveryLengthRuleBeforeItsHandler) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWithList(world);
      struct Case {
         uint32_t type;
         uint32_t length;
         uint32_t hbCount; // the count field of type 25
         bool closes;
         const char* logged; // "" when nothing is refused
      };
      // A wrong length closes the connection for types 0, 4, 15 and 16; for the other types listed
      // it is logged and the connection stays open. Type 25 must hold 12 bytes plus one for each
      // counted entry: with a count of 4 that is 16, so 15 is refused and 16 passes.
      const Case kCases[] = {
          {0, 31, 0, true, "KEL_SM_SLAVE_MSG with bad host id length: 31 != 32"},
          {4, 7, 0, true, "KEL_TIMESTAMP_MSG with length: 7 != 8"},
          {15, 15, 0, true, "KEL_PING_MSG with length: 15 != 16"},
          {16, 15, 0, true, "KEL_PING_REPLY_MSG with length: 15 != 16"},
          {18, 524, 0, false, "Bad length (524 != 520) for KEL_DATASTORE_RELEASED_MSG message"},
          {19, 520, 0, false, "Bad length (520 != 524) for KEL_SM_ACQUIRE_DATASTORE_MSG message"},
          {20, 535, 0, false, "Bad length (535 != 536) for KEL_SM_ACQUIRE_DATASTORE_REPLY message"},
          {23, 0, 0, false, "Bad length (0 != 520) for KEL_SM_LOST_LOCK_MSG message"},
          {25, 11, 0, false, "Bad length (11 < 12) for KEL_SM_READ_HB_REPLY message"},
          {25, 15, 4, false, "Bad length (15 != 16) for KEL_SM_READ_HB_REPLY message"},
          {25, 16, 4, false, ""},
          {30, 15, 0, false, "Bad length (15 < 16) for KEL_MS_KVSTORE_PROPOSAL message"},
          {31, 17, 0, false, "Bad length (17 != 16) for KEL_SM_KVSTORE_PROPOSAL_REPLY"},
          {17, 0, 0, false, "ReadComplete: Expected message of type 17"},
          {2, 3, 0, false, ""},
      };
      for (const Case& c : kCases) {
         SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
         // Cleared for each case, so that a count of 1 below means this message logged the line
         // and not an earlier one.
         log.Clear();
         Ref<FakeConnection> connection = new FakeConnection();
         Ref<MsgLib::Msg> msg = Message(c.type, c.length);
         // The count sits in body bytes 8 to 11. The 11-byte case has no room for it, and writing
         // it there would run past the body.
         if (c.type == 25 && c.length >= 12) {
            Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(msg->GetBody()) + 8, c.hbCount);
         }
         manager->ReadComplete(connection.Get(), msg.Get());
         EXPECT_EQ(connection->closes, c.closes ? 1 : 0);
         if (*c.logged != '\0') {
            EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
         } else {
            // An empty expectation rules out a length complaint only; other log lines may appear.
            EXPECT_FALSE(log.Contains("Bad length")) << log.Text();
         }
      }
   });
}

TEST(ClusterManagerDispatch, AnswersATestPingWithItsFirstSixteenBodyBytes) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = world.Make();
      Ref<FakeConnection> connection = new FakeConnection();
      // Here 116 is the body length alone, whereas GetLength on the reply below includes the
      // 8-byte header: 8 + 16 = 24.
      Ref<MsgLib::Msg> ping = Message(15, 116);
      for (uint32_t i = 0; i < 116; ++i) {
         // The bytes run from 1 to 116, all different and none zero, so a reply copied from a
         // wrong offset or left blank would not match.
         ping->GetBody()[i] = char(i + 1);
      }
      manager->ReadComplete(connection.Get(), ping.Get());
      // This has to stop the test on a mismatch, because front() on an empty container is
      // undefined.
      ASSERT_EQ(connection->sent.size(), 1u);
      const Ref<MsgLib::Msg>& reply = connection->sent.front();
      EXPECT_EQ(reply->GetType(), 16u);
      EXPECT_EQ(reply->GetLength(), 24u);
      EXPECT_EQ(std::string(reply->GetBody(), 16), std::string(ping->GetBody(), 16));
   });
}

// Plain connections: the hello's host id decides, when it is listed.
TEST(ClusterManagerHello, ListedHostMakesOneWaitingRecordUnknownHostIsClosed) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWithList(world);
      Ref<FakeConnection> stranger = new FakeConnection();
      manager->ReadComplete(stranger.Get(), Hello("host-9", 1).Get());
      EXPECT_EQ(stranger->closes, 1);
      EXPECT_EQ(log.Count("Unknown host host-9 - closing connection"), 1);
      // The refused hello must leave no trace: neither the waiting record count nor the slave
      // counter moves.
      EXPECT_EQ(manager->GetNewSlaveCount(), 0u);
      EXPECT_EQ(manager->GetSlaveCounter(), 0u);

      Ref<FakeConnection> slave = new FakeConnection();
      manager->ReadComplete(slave.Get(), Hello("host-two", 1).Get());
      // Not master: no slaves to hand out.
      Csi::Cluster::ClusterManager::RemoteHostMap slaves;
      manager->GetSlaves(slaves);
      EXPECT_TRUE(slaves.empty());
      EXPECT_EQ(log.Count("GetSlaves: I am not master"), 1);
      EXPECT_EQ(slave->closes, 0);
      // The connection takes its peer id from the hello. The record counted below waits even
      // though GetSlaves hands out nothing on a host that is not master.
      EXPECT_EQ(slave->peerId, "host-two");
      EXPECT_EQ(manager->GetNewSlaveCount(), 1u);
      EXPECT_EQ(manager->GetSlaveCounter(), 1u);
   });
}

// With TLS the certificate decides who the peer is; a thumbprint compares in either case.
TEST(ClusterManagerIdentity, PeerMustPresentTheThumbprintOfTheHostItIsOrClaims) {
   // The configuration passed as the last argument turns TLS on. The first half checks VerifyHost
   // on its own, the second half the same rule applied to hellos arriving through ReadComplete.
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          Ref<ClusterManagerImpl> manager = MakeWithList(world);
          struct Case {
             const char* name;
             std::string peerId; // set for a connection this host opened
             std::string thumbprint;
             bool verified;
          };
          const Case kCases[] = {
              {"listed, other case", "", "aa:bb", true},
              {"unlisted", "", "EE:FF", false},
              {"no certificate", "", "", false},
              {"A's certificate as C", "host-c", "AA:BB", false},
              {"no thumbprint on either side", "host-two", "", false},
              {"C as C", "host-c", "cc:dd", true},
          };
          for (const Case& c : kCases) {
             SCOPED_TRACE(c.name);
             Ref<FakeConnection> connection = new FakeConnection("127.0.0.7", c.thumbprint);
             connection->peerId = c.peerId;
             EXPECT_EQ(manager->VerifyHost(*connection), c.verified);
             int32_t reason = -1;
             EXPECT_EQ(manager->IsBadIP("127.0.0.7", reason), !c.verified);
             if (!c.verified) {
                EXPECT_EQ(reason, 0);
             }
          }
          // The gap after "host" is the empty peer id of the unlisted case.
          EXPECT_EQ(log.Count("Untrusted thumbprint (EE:FF) for host  (127.0.0.7)- failing verify"),
                    1);

          // This local type hides the helper function Hello, which is why the call in the loop
          // below is qualified with its namespace.
          struct Hello {
             const char* name;
             std::string thumbprint;
             std::string claims;
             bool accepted;
          };
          const Hello kHellos[] = {
              {"A's certificate claiming C", "AA:BB", "host-c", false},
              {"no certificate claiming a host without thumbprint", "", "host-two", false},
              {"C as C", "CC:DD", "host-c", true},
          };
          // Expected running total of accepted hellos. It goes 0, 0, 1 through the table, and both
          // manager counters must follow it, so a refused hello may not add a record.
          uint64_t records = 0;
          for (const Hello& h : kHellos) {
             SCOPED_TRACE(h.name);
             Ref<FakeConnection> connection = new FakeConnection("127.0.0.8", h.thumbprint);
             manager->ReadComplete(connection.Get(), ClusterManagerTest::Hello(h.claims, 1).Get());
             records += h.accepted ? 1 : 0;
             EXPECT_EQ(connection->closes, h.accepted ? 0 : 1);
             EXPECT_EQ(manager->GetNewSlaveCount(), records);
             EXPECT_EQ(manager->GetSlaveCounter(), records);
          }
          // A master without a thumbprint is not connected to at all.
          Ref<Csi::Cluster::ClusterMaster> master;
          // Nothing has to listen on port 1: the refusal comes before a connection is tried, which
          // the absence of a "Couldn't connect" line confirms.
          EXPECT_FALSE(manager->ConnectToMaster("127.0.0.2", 1, 1, "host-two", master));
          EXPECT_EQ(log.Count("Master host-two has no ssl thumbprint - aborting connect"), 1);
          EXPECT_EQ(log.Count("Couldn't connect to master"), 0);
          EXPECT_EQ(log.Count("Hello claiming host host-c with thumbprint (AA:BB) from 127.0.0.8 "
                              "does not match the host's - closing connection"),
                    1)
              << log.Text();
       },
       "<kel><useSSL>true</useSSL></kel>");
}

// Uses the thumbprint EE:FF, which the TLS test above refuses as unlisted; here it is accepted and
// the address is not marked bad.
TEST(ClusterManagerIdentity, WithoutTlsEveryPeerIsVerified) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeWithList(world);
      Ref<FakeConnection> connection = new FakeConnection("127.0.0.7", "EE:FF");
      EXPECT_TRUE(manager->VerifyHost(*connection));
      int32_t reason = -1;
      EXPECT_FALSE(manager->IsBadIP("127.0.0.7", reason));
   });
}

// A loopback peer that plays the master: the slave connects, says hello, and then hears the
// master's messages; a second peer's master messages are dropped.
TEST(ClusterManagerSlave, HelloAndMasterMessagesOnlyFromTheMasterConnection) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      EnlistInPool();
      // A fixed wall clock makes the time differences below exact, so they can be compared for
      // equality.
      const int64_t localNow = int64_t(1700000000) * kSecond;
      Pelion::System::Testing::ManualWallClock wallClock(localNow);
      Ref<ClusterManagerImpl> manager = MakeWithList(world);
      MsgTest::RawServer server;
      Ref<Csi::Cluster::ClusterMaster> master;
      // The 77 passed here comes back in the hello at byte 8.
      ASSERT_TRUE(
          manager->ConnectToMaster("127.0.0.1", int32_t(server.port), 77, "host-c", master));
      ASSERT_TRUE(master);
      EXPECT_EQ(master->GetHostId(), "host-c");
      // Readers that take only the master's answers compare the connection's peer id with
      // the master record's host id: on the connection the master answers on they are one.
      ASSERT_TRUE(master->GetConnection());
      EXPECT_EQ(master->GetConnection()->GetPeerId(), master->GetHostId());
      const int peer = server.Accept();
      ASSERT_GE(peer, 0);
      // The hello is 8 header bytes, 32 fixed body bytes and the host id: 8 + 32 + 6 for "host-1"
      // makes 46. The fixed part ends with the id's length at byte 36, and the id follows from
      // byte 40.
      const std::string hello = MsgTest::RawServer::Receive(peer, 46);
      ASSERT_EQ(hello.size(), 46u);
      const auto* bytes = reinterpret_cast<const uint8_t*>(hello.data());
      EXPECT_EQ(LoadLE32(bytes), 46u);
      EXPECT_EQ(LoadLE32(bytes + 4), 0u);
      EXPECT_EQ(LoadLE64(bytes + 8), 77u);
      EXPECT_EQ(bytes[16], 0);
      EXPECT_EQ(hello.substr(17, 19), std::string(19, '\0'));
      EXPECT_EQ(LoadLE32(bytes + 36), 6u);
      EXPECT_EQ(hello.substr(40), "host-1");

      // Another peer's master messages change nothing; the line names the peer as far as it
      // is known.
      Ref<FakeConnection> other = new FakeConnection();
      // Sent before the peer id is set, so its log line can name the address alone; the three
      // messages after SetPeerId are logged with host-b as well.
      manager->ReadComplete(other.Get(), Message(3, 0).Get());
      other->SetPeerId("host-b");
      manager->ReadComplete(other.Get(), Message(1, 0).Get());
      // Types 4 and 30 carry lengths that pass the length rules, so it is the connection, not the
      // size, that gets them dropped.
      manager->ReadComplete(other.Get(), Message(4, 12).Get());
      manager->ReadComplete(other.Get(), Message(30, 16).Get());
      EXPECT_EQ(world.election.heartbeats.load(), 0);
      EXPECT_TRUE(other->sent.empty()) << "no heartbeat reply and no proposal reply";
      EXPECT_FALSE(manager->IsMasterConfirmed());
      EXPECT_EQ(manager->GetSlaveMasterTimeDiff(), 0) << "another peer's time stamp";
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ReadComplete] Dropping message 3 from "
                          "127.0.0.9:8182: not the master connection"),
                1)
          << log.Text();
      for (const char* type : {"1", "4", "30"}) {
         EXPECT_EQ(log.Count(std::string("Dropping message ") + type +
                             " from host-b (127.0.0.9:8182): not the master connection"),
                   1)
             << type << log.Text();
      }
      EXPECT_EQ(log.Count("Received proposal for kvstore"), 0);

      // The ASSERT inside only leaves this lambda, not the test; a failed send is still recorded,
      // and the checks after it go on.
      auto send = [&](uint32_t type, const std::string& body) {
         const std::string frame = MsgTest::Frame(type, body);
         ASSERT_EQ(::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
      };
      // Builds a type 4 body: the time as 8 little-endian bytes, then four zero bytes.
      auto stamp = [](int64_t masterTime) {
         std::string body(12, '\0');
         Csi::Cluster::StoreLE64(reinterpret_cast<uint8_t*>(body.data()), uint64_t(masterTime));
         return body;
      };
      send(3, "");
      // The heartbeat is answered by a bare header of type 2. The count on the next line is read
      // without waiting, so it relies on the heartbeat being counted before the reply goes out.
      EXPECT_EQ(MsgTest::RawServer::Receive(peer, 8), MsgTest::Header(8, 2));
      EXPECT_EQ(world.election.heartbeats.load(), 1);
      send(1, "");
      // Type 1 brings no answer that the test could read, so it polls the manager's state instead.
      EXPECT_TRUE(KelTest::WaitUntil([&] { return manager->IsMasterConfirmed(); }));
      // A 12-byte body is accepted; its first 8 bytes are the master's time.
      send(4, stamp(localNow + 5 * kSecond));
      // The difference is local time minus master time: a master 5 seconds ahead gives -5000000.
      EXPECT_TRUE(
          KelTest::WaitUntil([&] { return manager->GetSlaveMasterTimeDiff() == -5 * kSecond; }));
      // An hour is more than 32 bits of microseconds hold.
      send(4, stamp(localNow + 3600 * kSecond));
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         return manager->GetSlaveMasterTimeDiff() == -3600 * kSecond;
      })) << manager->GetSlaveMasterTimeDiff();
      // Still the four from the other peer, so none of the real master's messages was dropped.
      EXPECT_EQ(log.Count("not the master connection"), 4);
      close(peer);
   });
}

TEST(ClusterManagerSlave, TestPingsGoOneAfterEachReplyThenOneSummary) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          EnlistInPool();
          Ref<ClusterManagerImpl> manager = MakeWithList(world);
          MsgTest::RawServer server;
          Ref<Csi::Cluster::ClusterMaster> master;
          ASSERT_TRUE(
              manager->ConnectToMaster("127.0.0.1", int32_t(server.port), 1, "host-c", master));
          const int peer = server.Accept();
          // The hello comes first on the same stream and must be read off before the pings, or
          // every offset below would be wrong.
          ASSERT_EQ(MsgTest::RawServer::Receive(peer, 46).size(), 46u);
          for (uint32_t number = 1; number <= 3; ++number) {
             SCOPED_TRACE(number);
             // A ping frame is 8 header bytes, 16 bytes of ping fields and the configured 100
             // bytes: 124. Byte 16 holds the total and byte 20 this ping's number, counted from 1.
             const std::string ping = MsgTest::RawServer::Receive(peer, 124);
             ASSERT_EQ(ping.size(), 124u);
             const auto* bytes = reinterpret_cast<const uint8_t*>(ping.data());
             EXPECT_EQ(LoadLE32(bytes), 124u);
             EXPECT_EQ(LoadLE32(bytes + 4), 15u);
             EXPECT_EQ(LoadLE32(bytes + 16), 3u);
             EXPECT_EQ(LoadLE32(bytes + 20), number);
             // Returns the first 16 body bytes, which include the ping's number. Each turn of the
             // loop needs this reply, since the next ping is sent only after it.
             const std::string reply = MsgTest::Frame(16, ping.substr(8, 16));
             ASSERT_EQ(::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL),
                       ssize_t(reply.size()));
          }
          EXPECT_TRUE(log.WaitFor("3 100 byte pings took"));
          EXPECT_EQ(log.Count("byte pings took"), 1);
          close(peer);
       },
       AgentConfig("<testPingsToSend>3</testPingsToSend><testPingSize>100</testPingSize>"));
}

TEST(ClusterManagerSlave, MasterNoLongerListedIsNotConnected) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWithList(world);
      Ref<Csi::Cluster::ClusterMaster> master;
      EXPECT_FALSE(manager->ConnectToMaster("127.0.0.1", 1, 1, "host-9", master));
      EXPECT_EQ(log.Count("Master host-9 has been removed from the host list - aborting connect"),
                1);
      // Refusing a master that is not listed says nothing about its address, so the address must
      // not be marked bad.
      int32_t reason = -1;
      EXPECT_FALSE(manager->IsBadIP("127.0.0.1", reason));
   });
}

// The bad-address rules on the manual clock.
// A socket of another process that listens on 127.0.0.1:`port` until it goes.
class PortHolder {
public:
   // If socket() returns -1, bind fails as well and held stays false, so callers need to check
   // only held.
   explicit PortHolder(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      held = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd, 1) == 0;
   }
   ~PortHolder() { Release(); }
   // A copy would close the same descriptor a second time.
   PortHolder(const PortHolder&) = delete;
   PortHolder& operator=(const PortHolder&) = delete;
   // May be called early and again by the destructor. Setting fd to -1 keeps the second call from
   // closing a descriptor number that has since been reused.
   void Release() {
      if (fd >= 0) {
         close(fd);
         fd = -1;
      }
   }
   // Tells whether the constructor got the port; Release does not reset it.
   bool held = false;

private:
   int fd;
};

// A listener that cannot bind is made again each poll interval (one second) until it can,
// without a new host list; the reason it set clears then.
TEST(ClusterManagerListener, APortInUseIsTriedAgainEachPollInterval) {
   // Chosen before the child starts, because both the holder inside it and the manager's
   // configuration need the same number.
   const uint16_t port = KelTest::FreeLoopbackPort();
   InChild(
       [port](World& world, KelTest::DefaultLogCapture& log) {
          EnlistInPool();
          // Has to take the port before the manager is made: the first refusal is already logged
          // when MakeWithList returns.
          PortHolder holder(port);
          ASSERT_TRUE(holder.held);
          MakeWithList(world);
          const std::string refused = "[ClusterManagerImpl::ListenForMessages] Going to "
                                      "Uninitialized state - unable to listen for connections";
          EXPECT_EQ(log.Count(refused), 1) << log.Text();
          EXPECT_EQ(world.election.Reasons(), Csi::Cluster::kReasonTcpSocketsNotSetup);

          // Stops one millisecond short of the interval to show that the retry does not come
          // early; the next 1000 microseconds complete the second.
          world.clock.Advance(999 * 1000);
          EXPECT_EQ(log.Count(refused), 1);
          world.clock.Advance(1000);
          EXPECT_EQ(log.Count(refused), 2);
          world.clock.Advance(kSecond);
          EXPECT_EQ(log.Count(refused), 3);
          EXPECT_EQ(world.clock.Pending(), 2) << "one retry and its deadline, no more";

          holder.Release();
          world.clock.Advance(kSecond);
          EXPECT_EQ(world.election.Reasons(), 0u);
          EXPECT_EQ(log.Count(refused), 3);
          EXPECT_EQ(world.election.hostLists, 1);
          // A real connection shows that the port is being listened on, beyond the reason having
          // cleared.
          MsgTest::RawClient client;
          EXPECT_TRUE(client.Connect(port));
          world.clock.Advance(10 * kSecond);
          // Success ends the retries and leaves no timer behind.
          EXPECT_EQ(world.clock.Pending(), 0);
       },
       "<kel><useSSL>false</useSSL><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

TEST(ClusterManagerBadIPs, EachReasonKeepsItsOwnRule) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      int32_t reason = -1;
      EXPECT_FALSE(manager->IsBadIP("10.1.1.1", reason));

      // One marking is enough for reason 0. It still holds at exactly 60 seconds and has ended at
      // 61.
      manager->AddBadIP("10.1.1.1", 0);
      world.clock.Advance(60 * kSecond);
      EXPECT_TRUE(manager->IsBadIP("10.1.1.1", reason));
      EXPECT_EQ(reason, 0);
      world.clock.Advance(1 * kSecond);
      EXPECT_FALSE(manager->IsBadIP("10.1.1.1", reason));
      // Now 60 + 1 + 339 = 400 seconds after the first marking, past the 300 in the message.
      // Marking twice shows that the warning is logged once, not at each marking.
      world.clock.Advance(339 * kSecond);
      manager->AddBadIP("10.1.1.1", 0);
      manager->AddBadIP("10.1.1.1", 0);
      EXPECT_EQ(log.Count("IP 10.1.1.1 has had invalid credentials for more than 300 seconds"), 1);
      EXPECT_TRUE(manager->IsBadIP("10.1.1.1", reason));

      // Reason 1 needs two markings within the window, and ends after it.
      manager->AddBadIP("10.2.2.2", 1);
      EXPECT_FALSE(manager->IsBadIP("10.2.2.2", reason));
      world.clock.Advance(30 * kSecond);
      manager->AddBadIP("10.2.2.2", 1);
      EXPECT_TRUE(manager->IsBadIP("10.2.2.2", reason));
      EXPECT_EQ(reason, 1);
      // Removal works per reason: taking away reason 0 leaves the reason 1 mark standing.
      manager->RemoveBadIP("10.2.2.2", 0);
      EXPECT_TRUE(manager->IsBadIP("10.2.2.2", reason));
      // The window runs from the latest marking, 61 seconds ago after this step. The lapse is
      // logged once.
      world.clock.Advance(61 * kSecond);
      EXPECT_FALSE(manager->IsBadIP("10.2.2.2", reason));
      EXPECT_EQ(log.Count("IP 10.2.2.2 no longer bad for reason Unreachable IP"), 1);

      // Both reasons: 0 first; removing it leaves 1.
      manager->AddBadIP("10.3.3.3", 1);
      manager->AddBadIP("10.3.3.3", 1);
      manager->AddBadIP("10.3.3.3", 0);
      EXPECT_TRUE(manager->IsBadIP("10.3.3.3", reason));
      EXPECT_EQ(reason, 0);
      manager->RemoveBadIP("10.3.3.3", 0);
      EXPECT_TRUE(manager->IsBadIP("10.3.3.3", reason));
      EXPECT_EQ(reason, 1);
   });
}

// Untrusted certificates from ever new addresses: the table stops at its cap, each new address
// taking the place of the one marked least recently, so an address marked again stays.
TEST(ClusterManagerBadIPs, TheTableKeepsTheAddressesMarkedMostRecently) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      const size_t cap = ClusterManagerImpl::kMaxBadIps;
      // Gives a different address for each index below a million; 1200 becomes "fd00::1:200".
      auto address = [](size_t i) {
         return "fd00::" + std::to_string(i / 1000) + ":" + std::to_string(i % 1000);
      };
      manager->AddBadIP("10.9.9.9", 1);
      manager->AddBadIP("10.9.9.9", 1);
      EXPECT_EQ(manager->GetBadIPCount(), 1u);
      const size_t flood = cap + 200;
      for (size_t i = 0; i < flood; ++i) {
         // One microsecond per step gives every marking its own time, so which is the oldest is
         // never a tie. The whole flood takes about a millisecond, far too short for a mark to
         // lapse by age.
         world.clock.Advance(1);
         manager->AddBadIP(address(i), 0);
         // Marked again halfway, this address is newer than the first half of the flood and
         // outlives it, although it entered the table first.
         if (i == cap / 2) {
            manager->AddBadIP("10.9.9.9", 1);
         }
      }
      EXPECT_EQ(manager->GetBadIPCount(), cap);
      int32_t reason = -1;
      EXPECT_TRUE(manager->IsBadIP("10.9.9.9", reason));
      EXPECT_EQ(reason, 1);
      EXPECT_FALSE(manager->IsBadIP(address(0), reason));
      EXPECT_FALSE(manager->IsBadIP(address(200), reason));
      EXPECT_TRUE(manager->IsBadIP(address(201), reason));
      EXPECT_TRUE(manager->IsBadIP(address(flood - 1), reason));
      EXPECT_EQ(reason, 0);
      EXPECT_EQ(log.Count("Too many bad IPs (1024): forgetting "), 201);
   });
}

} // namespace
} // namespace ClusterManagerTest
