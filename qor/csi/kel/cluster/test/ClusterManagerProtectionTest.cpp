// Protection changes through a slave: the slave's refusal of requests it cannot take, on the
// wire from its master and from another peer, and the master's routing of replies.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"

#include <signal.h>

#include <sstream>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;

const std::string kPath = "/orfs/volumes/ds1";

Ref<ClusterManagerImpl> MakeSlave(World& world) {
   Ref<ClusterManagerImpl> manager = world.Make();
   manager->SetHostId("host-1");
   manager->UpdateMembershipList(
       List("domain-a", 3,
            {Host("host-1", "AA:01", "127.0.0.9"), Host("host-c", "CC:03", "127.0.0.1")}));
   return manager;
}

std::string Body(const Ref<MsgLib::Msg>& msg) {
   return std::string(msg->GetBody(), msg->GetBodyLength());
}

// A request for a datastore the slave does not know, from its master over a real connection:
// the refusal carries the path and the failure numbers 0 and 0.
TEST(ClusterManagerProtection, SlaveRefusesAnUnknownDatastoreToItsMaster) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      signal(SIGPIPE, SIG_IGN);
      Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
      MsgLib::Start();
      Ref<ClusterManagerImpl> manager = MakeSlave(world);
      MsgTest::RawServer server;
      Ref<Csi::Cluster::ClusterMaster> master;
      ASSERT_TRUE(manager->ConnectToMaster("127.0.0.1", int32_t(server.port), 7, "host-c", master));
      const int peer = server.Accept();
      ASSERT_GE(peer, 0);
      ASSERT_EQ(MsgTest::RawServer::Receive(peer, 46).size(), 46u);

      const std::string request = MsgTest::Frame(21, "17 " + kPath + " 0 1 1");
      ASSERT_EQ(::send(peer, request.data(), request.size(), MSG_NOSIGNAL),
                ssize_t(request.size()));
      const std::string body = "17 " + kPath + " 0 0 0";
      EXPECT_EQ(MsgTest::RawServer::Receive(peer, 8 + body.size()),
                MsgTest::Header(uint32_t(8 + body.size()), 22) + body);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessProtectionChangeMsg] Couldn't find "
                          "datastore /orfs/volumes/ds1 so slave rejects the request"),
                1)
          << log.Text();
      EXPECT_EQ(log.Count("KEL_MS_PROTECTION_CHANGE_MSG: 17 " + kPath + " 0 1 1"), 1);
      close(peer);
   });
}

// Only the master may change the lists a slave holds: another peer is refused the same way,
// and a request without a readable path is refused with the empty path.
TEST(ClusterManagerProtection, RequestsFromAnotherPeerAreRefused) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeSlave(world);
      Ref<FakeConnection> stranger = new FakeConnection();
      manager->ReadComplete(stranger.Get(),
                            Csi::Cluster::MakeTextMessage(21, "17 " + kPath + " 0 1 1").Get());
      ASSERT_EQ(stranger->sent.size(), 1u);
      EXPECT_EQ(stranger->sent[0]->GetType(), 22u);
      EXPECT_EQ(Body(stranger->sent[0]), "17 " + kPath + " 0 0 0");
      EXPECT_EQ(log.Count("not the master connection: rejected"), 1);

      manager->ReadComplete(stranger.Get(), Csi::Cluster::MakeTextMessage(21, "x").Get());
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessProtectionChangeMsg] Missing path"), 1);
      ASSERT_EQ(stranger->sent.size(), 2u);
      EXPECT_EQ(Body(stranger->sent[1]), "0  0 0 0");
   });
}

TEST(ClusterManagerProtection, ReplyBodyAndTheMastersRouting) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeSlave(world);
      Ref<FakeConnection> connection = new FakeConnection();
      std::ostringstream reply;
      Csi::WriteString(kPath, reply);
      ClusterManagerImpl::SendChangeProtectReply(*connection, true, 5, 6, reply);
      ASSERT_EQ(connection->sent.size(), 1u);
      EXPECT_EQ(Body(connection->sent[0]), "17 " + kPath + " 1");
      EXPECT_EQ(connection->sent[0]->GetLength(), 8u + 22u);

      manager->ReadComplete(connection.Get(), Csi::Cluster::MakeTextMessage(22, "").Get());
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessChangeProtectReply] No datastore path"), 1);
      manager->ReadComplete(connection.Get(),
                            Csi::Cluster::MakeTextMessage(22, "17 " + kPath + " 1").Get());
      EXPECT_EQ(log.Count("KEL_SM_PROTECTION_CHANGE_REPLY: 17 " + kPath + " 1"), 1);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessChangeProtectReply] Couldn't find "
                          "datastore /orfs/volumes/ds1"),
                1);
   });
}

} // namespace
} // namespace ClusterManagerTest
