// Verifying another master over TLS on loopback, its cached results and the invalid-master
// event; the answering side's checks of a request.
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Csi::Cluster::ClusterElection;
using KelElectionTest::ElectionHost;
using KelElectionTest::MakeHostList;
using KelElectionTest::MemoryNetwork;
using KelElectionTest::RecordingConnection;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;

// Host b, master of its own election on the in-memory network, answers over the message
// layer's TLS acceptor; host a verifies it by calling MasterNodeVerified as its master state
// would.
struct TwoMasters {
   explicit TwoMasters(const std::string& bThumbprint = MsgTest::TestThumbprint())
       : network(clock),
         b(network.Attach("127.0.30.2"),
           MakeHostList({{"host-a", {"127.0.30.1"}}, {"host-b", {"127.0.30.2"}}}), "host-b", 9),
         a(network.Attach("127.0.30.1"),
           MakeHostList({{"host-a", {"127.0.30.1"}}, {"host-b", {"127.0.0.1"}, bThumbprint}}),
           "host-a", 1) {
      // Requests go to b, replies to a.
      Ref<ClusterElection> answering = b.election;
      MsgLib::RegisterMsgTypeListener(Csi::Cluster::kKelVerifyMasterMsg,
                                      [answering](MsgConnection* connection, MsgLib::Msg* msg) {
                                         answering->ReadComplete(connection, msg);
                                      });
      b.StartReady();
      EXPECT_TRUE(network.WaitRunning("127.0.30.2"));
      network.RunFor(16 * kSecond);
      EXPECT_EQ(b.owner.LastState(), ClusterElection::kMaster);
      bElectionId = b.owner.Changes().back().electionId;
      // Its loop stays Uninitialized; its event queue runs.
      a.election->Start();
   }

   // B's "AmMasterMsg" as a's master state reads it.
   ClusterElection::ElectionMsg FromB(uint64_t electionId) {
      ClusterElection::ElectionMsg record;
      record.ip = "127.0.0.1";
      record.hostId = "host-b";
      record.datagram.SetType(Csi::Cluster::kAmMasterMsg);
      record.datagram.SetHostId("host-b");
      record.datagram.SetElectionId(electionId);
      record.datagram.SetTcpPort(server.port);
      return record;
   }

   // True once a's question about `record` gets `want`, asked again every 10 ms of real time.
   bool AnswersWithin(const ClusterElection::ElectionMsg& record, bool want) {
      return KelTest::WaitUntil([&] {
         if (a.election->MasterNodeVerified(record) == want) {
            return true;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
         return false;
      });
   }

   Pelion::System::Testing::ManualClock& clock = KelElectionTest::ChildClock();
   MemoryNetwork network;
   MsgTest::TestAcceptor server;
   ElectionHost b;
   ElectionHost a;
   uint64_t bElectionId = 0;
};

// B answers valid: a's next look confirms it, and within 60 s asks no one again; after that
// the result is stale and b is asked again.
TEST(ClusterElectionVerify, ValidMasterIsConfirmedAndCached) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      TwoMasters masters;
      const auto record = masters.FromB(masters.bElectionId);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_TRUE(masters.AnswersWithin(record, true));
      EXPECT_TRUE(log.Contains("Master host-b is valid"));
      ASSERT_TRUE(masters.server.accepted->Take());

      masters.clock.Advance(59 * kSecond);
      EXPECT_TRUE(masters.a.election->MasterNodeVerified(record));
      EXPECT_FALSE(masters.server.accepted->Take(KelTest::kMustNotHappen));

      masters.clock.Advance(2 * kSecond);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_TRUE(log.Contains("Master verification is stale for host-b"));
      EXPECT_TRUE(masters.server.accepted->Take());
      EXPECT_TRUE(masters.AnswersWithin(record, true));
   });
}

// B was re-elected: its reply names another election, matches nothing, and the verification
// times out after 10 s as invalid; that result holds for 60 s.
TEST(ClusterElectionVerify, ReplyForAnotherElectionTimesOutInvalid) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      TwoMasters masters;
      const auto record = masters.FromB(masters.bElectionId + 1);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_TRUE(log.WaitFor("No match for host host-b"));
      EXPECT_TRUE(log.Contains("Master host-b is invalid"));
      masters.clock.Advance(10 * kSecond);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_FALSE(log.Contains("Timeout verifying master"));
      masters.clock.Advance(kSecond);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_TRUE(log.Contains("Timeout verifying master host-b"));
      ASSERT_TRUE(masters.server.accepted->Take());
      masters.clock.Advance(30 * kSecond);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_FALSE(masters.server.accepted->Take(KelTest::kMustNotHappen));
   });
}

// A peer whose credentials the owner refuses is invalid each time it is asked again; the
// event is posted when the count reaches the threshold (2), not after.
TEST(ClusterElectionVerify, InvalidCredentialsRaiseTheEventOnceAtTheThreshold) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      TwoMasters masters;
      masters.a.owner.verifyHostAnswer = false;
      const auto record = masters.FromB(masters.bElectionId);
      for (int round = 1; round <= 3; ++round) {
         SCOPED_TRACE(round);
         EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
         // The result is recorded after the refusal is logged; a clock moved on before that
         // would time the verification out instead of asking again.
         EXPECT_TRUE(
             KelTest::WaitUntil([&] { return log.Count("Added invalid master host-b") == round; }));
         EXPECT_EQ(log.Count("Master host-b has invalid credentials - marking as invalid"), round);
         masters.clock.Advance(61 * kSecond);
      }
      EXPECT_TRUE(log.WaitFor("Host host-b has been declared invalid 3 times"));
      EXPECT_EQ(log.Count("Host host-b has been declared invalid 2 times"), 1);
      ASSERT_TRUE(masters.a.events.WaitForCount(1));
      std::this_thread::sleep_for(KelTest::kMustNotHappen);
      EXPECT_EQ(
          masters.a.events.Posted(),
          std::vector<std::string>{
              "com.zembla.brl.HA.InvalidMaster warning remoteHostname=host-b.example (no host)"});
   });
}

// A host-list entry without a thumbprint vouches for no certificate: invalid without a
// connect.
TEST(ClusterElectionVerify, EmptyThumbprintIsNeverTrusted) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      TwoMasters masters("");
      const auto record = masters.FromB(masters.bElectionId);
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_TRUE(log.Contains("Master host-b has invalid credentials - marking as invalid"));
      EXPECT_FALSE(masters.a.election->MasterNodeVerified(record));
      EXPECT_FALSE(masters.server.accepted->Take(KelTest::kMustNotHappen));
   });
}

Ref<MsgLib::Msg> Request(uint64_t electionId, const std::string& hostId, int32_t lengthDelta) {
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(12 + hostId.size()), 26));
   auto* body = reinterpret_cast<uint8_t*>(msg->GetBody());
   Csi::Cluster::StoreLE64(body, electionId);
   Csi::Cluster::StoreLE32(body + 8, uint32_t(int32_t(hostId.size()) + lengthDelta));
   std::memcpy(body + 12, hostId.data(), hostId.size());
   return msg;
}

// The answering side: malformed requests are dropped with their connection; a host that is
// not master of the asked election answers 0 with its own election id; an answered
// connection is closed once the answer is out.
TEST(ClusterElectionVerify, AnswersOnlyWellFormedRequests) {
   QorTest::RunInApp([] {
      MemoryNetwork network(KelElectionTest::ChildClock());
      ElectionHost host(network.Attach("127.0.30.1"), MakeHostList({{"host-a", {"127.0.30.1"}}}),
                        "host-a", 3);
      host.StartReady();
      EXPECT_TRUE(network.WaitRunning("127.0.30.1"));
      network.RunFor(16 * kSecond);
      ASSERT_EQ(host.owner.LastState(), ClusterElection::kMaster);
      const uint64_t id = host.owner.Changes().back().electionId;

      struct Case {
         const char* name;
         Ref<MsgLib::Msg> msg;
         bool closed;
         int32_t valid; // -1: no reply
         const char* line;
      };
      const Case cases[] = {
          {"master of the asked election", Request(id, "host-x", 0), true, 1, nullptr},
          {"another election", Request(id + 1, "host-x", 0), true, 0, nullptr},
          {"short body", new MsgLib::Msg(11, 26), true, -1,
           "Message size mismatch (11 != 12) for KELVerifyMasterMsg - dropping message"},
          {"host-id length longer than the body", Request(id, "host-x", 1), true, -1,
           "Message size mismatch for (18 != 19) for KELVerifyMasterMsg hostid"},
          {"host-id length wraps", Request(id, "host-x", -7), true, -1,
           "Message size mismatch for (18 != 4294967307) for KELVerifyMasterMsg hostid"},
          {"reply of the wrong size", new MsgLib::Msg(13, 27), false, -1,
           "Message size mismatch (13 != 12) for KELVerifyMasterReply"},
          {"other type", new MsgLib::Msg(0, 25), false, -1, "Unexpected message of type 25"},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         Ref<RecordingConnection> connection(new RecordingConnection);
         host.election->ReadComplete(connection.Get(), c.msg.Get());
         EXPECT_EQ(connection->closed, c.closed);
         if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1) << log.Text();
         }
         ASSERT_EQ(connection->written.size(), c.valid < 0 ? 0u : 1u);
         if (c.valid >= 0) {
            const MsgLib::Msg& reply = *connection->written[0];
            ASSERT_EQ(reply.GetLength(), 20u);
            EXPECT_EQ(reply.GetType(), 27u);
            const auto* body = reinterpret_cast<const uint8_t*>(reply.GetBody());
            EXPECT_EQ(Csi::Cluster::LoadLE32(body), uint32_t(c.valid));
            EXPECT_EQ(Csi::Cluster::LoadLE64(body + 4), id);
            // The id a request names is not the peer's.
            EXPECT_EQ(connection->peerId, "");
         }
      }
   });
}

} // namespace
