// Fetching cluster objects from peers and answering such fetches: messages 5 and 6 byte by
// byte, on recording connections and the manual clock.
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/ClusterPersistence.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/test/FakePersistenceOwner.h"
#include "testsupport/DefaultLogCapture.h"

#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Csi::Cluster::ClusterPersistence;
using Csi::Cluster::KELData;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;

std::string LE32(uint32_t value) {
   uint8_t bytes[4];
   Csi::Cluster::StoreLE32(bytes, value);
   return std::string(reinterpret_cast<const char*>(bytes), 4);
}
std::string LE64(uint64_t value) {
   uint8_t bytes[8];
   Csi::Cluster::StoreLE64(bytes, value);
   return std::string(reinterpret_cast<const char*>(bytes), 8);
}
std::string Frame(const MsgLib::Msg& msg) {
   return std::string(msg.GetFrame(), msg.GetLength());
}
Ref<MsgLib::Msg> MakeMsg(uint32_t type, const std::string& body) {
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(body.size()), type));
   body.copy(msg->GetBody(), body.size());
   return msg;
}
std::string ReplyBody(uint32_t type, uint64_t asked, uint64_t sent, const std::string& data,
                      uint32_t uncompressedLength) {
   return LE32(type) + LE64(asked) + LE64(sent) + LE32(uint32_t(data.size())) +
          LE32(uncompressedLength) + data;
}

// Keeps what is done to it; sends nothing.
class RecordingConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   void AsyncWrite(const Ref<MsgLib::Msg>& msg) override { written.push_back(Frame(*msg)); }
   void AsyncRead() override { ++reads; }
   void CloseAndWait() override { closed = true; }
   void Close() override { closed = true; }
   bool IsClosed() override { return closed; }
   void SetReadTimeout(int32_t timeoutUs) override { readTimeoutUs = timeoutUs; }
   void GetAddr(std::string& address, uint32_t& port) override {
      address = "";
      port = 0;
   }
   void SetPeerId(const std::string&) override {}
   std::string GetPeerId() override { return ""; }
   void GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>& out) override { out.Reset(); }

   std::vector<std::string> written;
   int reads = 0;
   bool closed = false;
   int32_t readTimeoutUs = -1;
};

struct Connect {
   std::string peerId, thumbprint, host;
   int32_t port;
   MsgLib::ConnectCallback onConnect;
   MsgLib::DeadCallback onDead;
   Ref<RecordingConnection> connection;
};

struct ClusterPersistenceFetchTest : ::testing::Test {
   void SetUp() override {
      owner.hosts = {{"host-2", "AB:CD"}, {"host-3", "EF:01"}};
      persistence->SetConnector(
          [this](const std::string& peerId, const std::string& thumbprint, const std::string& host,
                 int32_t port, const MsgLib::ConnectCallback& onConnect,
                 const MsgLib::DeadCallback& onDead, Ref<MsgConnection>& out) {
             Ref<RecordingConnection> connection(new RecordingConnection);
             connects.push_back({peerId, thumbprint, host, port, onConnect, onDead, connection});
             out = connection;
          });
      for (uint32_t type = 0; type < ClusterPersistence::kTypeCount; ++type) {
         persistence->SetHandlers(
             type,
             [this](uint32_t t, uint64_t version, const uint8_t* data, uint32_t length,
                    bool compressed, uint32_t uncompressedLength) {
                fetched.emplace_back(t, version,
                                     std::string(reinterpret_cast<const char*>(data), length),
                                     compressed, uncompressedLength);
             },
             [this](uint32_t t, uint64_t asked, const ClusterPersistence::ReplyBuilder& build,
                    Ref<MsgLib::Msg>& out) { build(t, asked, kept ? 77 : 0, kept.Get(), out); });
      }
   }
   // An announcement by host-2 answered by a successful connect.
   RecordingConnection& FetchOwnConnection(uint32_t type, uint64_t version) {
      persistence->VersionChange(type, version, "host-2", "10.0.0.2", 8182);
      EXPECT_FALSE(connects.empty());
      Connect& connect = connects.back();
      connect.onConnect(connect.connection.Get(), true);
      return *connect.connection;
   }
   std::string DumpText() {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      persistence->Dump(*writer, "");
      return writer->GetString();
   }
   bool Fetching() { return DumpText().find("type=") != std::string::npos; }

   CsiTest::ManualWorkItems clock;
   KelClusterTest::FakePersistenceOwner owner;
   Ref<ClusterPersistence> persistence{new ClusterPersistence(owner, 2)};
   std::vector<Connect> connects;
   std::vector<std::tuple<uint32_t, uint64_t, std::string, bool, uint32_t>> fetched;
   Ref<KELData> kept;
};

TEST_F(ClusterPersistenceFetchTest, AFetchWhoseReplyTakesOneSecondCompletes) {
   clock.Advance(10 * kSecond);
   RecordingConnection& connection = FetchOwnConnection(1, 42);
   ASSERT_EQ(connects.size(), 1u);
   EXPECT_EQ(connects[0].peerId, "host-2");
   EXPECT_EQ(connects[0].thumbprint, "AB:CD");
   EXPECT_EQ(connects[0].host, "10.0.0.2");
   EXPECT_EQ(connects[0].port, 8182);
   ASSERT_EQ(connection.written.size(), 1u);
   EXPECT_EQ(connection.written[0], LE32(20) + LE32(5) + LE32(1) + LE64(42));
   EXPECT_EQ(connection.reads, 1);
   // The fetch's own time-out: 2 seconds, not 2 milliseconds.
   EXPECT_EQ(connection.readTimeoutUs, 2 * kSecond);

   clock.Advance(kSecond);
   {
      KelTest::DefaultLogCapture log;
      persistence->VersionChange(1, 42, "host-2", "10.0.0.2", 8182);
      EXPECT_EQ(log.Count("Already fetching newer version 42 > 42"), 1);
   }
   EXPECT_EQ(connects.size(), 1u);
   EXPECT_FALSE(connection.closed);

   persistence->ReadComplete(&connection, MakeMsg(6, ReplyBody(1, 42, 43, "zdata", 900)).Get());
   ASSERT_EQ(fetched.size(), 1u);
   EXPECT_EQ(fetched[0], std::make_tuple(1u, 43u, std::string("zdata"), true, 900u));
   EXPECT_TRUE(connection.closed);
   EXPECT_FALSE(Fetching());
   EXPECT_TRUE(owner.badIps.empty());
}

TEST_F(ClusterPersistenceFetchTest, AHigherAnnouncementReplacesThePendingFetch) {
   RecordingConnection& first = FetchOwnConnection(2, 5);
   RecordingConnection& second = FetchOwnConnection(2, 6);
   EXPECT_EQ(connects.size(), 2u);
   EXPECT_TRUE(first.closed);
   EXPECT_FALSE(second.closed);
   // The reply to the replaced request is stored but ends nothing.
   persistence->ReadComplete(&first, MakeMsg(6, ReplyBody(2, 5, 5, "a", 0)).Get());
   EXPECT_EQ(fetched.size(), 1u);
   EXPECT_TRUE(Fetching());
   // A reply without data stores nothing but ends the fetch.
   persistence->ReadComplete(&second, MakeMsg(6, ReplyBody(2, 6, 0, "", 0)).Get());
   EXPECT_EQ(fetched.size(), 1u);
   EXPECT_FALSE(Fetching());
   EXPECT_TRUE(second.closed);
}

TEST_F(ClusterPersistenceFetchTest, AFetchOlderThanTheTimeoutIsAbortedByTheNextAnnouncement) {
   RecordingConnection& first = FetchOwnConnection(3, 9);
   clock.Advance(2 * kSecond);
   KelTest::DefaultLogCapture log;
   persistence->VersionChange(3, 9, "host-2", "10.0.0.2", 8182);
   EXPECT_EQ(log.Count("Fetch timeout of 2 seconds from host host-2,10.0.0.2 for version "
                       "[kv-store] 9"),
             1);
   ASSERT_EQ(owner.badIps.size(), 1u);
   EXPECT_EQ(owner.badIps[0], std::make_pair(std::string("10.0.0.2"), 1));
   EXPECT_TRUE(first.closed);
   EXPECT_EQ(connects.size(), 2u);
}

TEST_F(ClusterPersistenceFetchTest, FailedConnectsAndDeadConnectionsAbortTheFetch) {
   persistence->VersionChange(1, 3, "host-2", "10.0.0.2", 8182);
   connects[0].onConnect(connects[0].connection.Get(), false);
   EXPECT_FALSE(Fetching());
   EXPECT_TRUE(connects[0].connection->closed);

   RecordingConnection& connection = FetchOwnConnection(1, 3);
   connects[1].onDead(&connection);
   EXPECT_FALSE(Fetching());
   EXPECT_EQ(owner.badIps.size(), 2u);
   // A callback of an ended fetch finds nothing.
   connects[1].onConnect(&connection, true);
   EXPECT_EQ(connection.written.size(), 1u);
}

TEST_F(ClusterPersistenceFetchTest, FromTheMasterTheRequestGoesOverItsConnection) {
   owner.masterHostId = "host-3";
   persistence->VersionChange(0, 11, "host-3", "10.0.0.3", 8182);
   EXPECT_TRUE(connects.empty());
   ASSERT_EQ(owner.sentToMaster.size(), 1u);
   EXPECT_EQ(Frame(*owner.sentToMaster[0]), LE32(20) + LE32(5) + LE32(0) + LE64(11));
   EXPECT_NE(DumpText().find("      type=hostlist version=11 elapsedTime=0 ipAddr=10.0.0.3 "
                             "fromMaster=TRUE"),
             std::string::npos);
}

TEST_F(ClusterPersistenceFetchTest, AHostNotInTheHostListIsNotFetchedFrom) {
   KelTest::DefaultLogCapture log;
   persistence->VersionChange(1, 3, "host-9", "10.0.0.9", 8182);
   EXPECT_EQ(log.Count("Host host-9 not in host list - aborting fetch for cluster-config"), 1);
   EXPECT_TRUE(connects.empty());
   EXPECT_FALSE(Fetching());
}

TEST_F(ClusterPersistenceFetchTest, RequestsAreAnsweredOrTheirConnectionClosed) {
   kept = new KELData("stored", 6, true, 300);
   struct Case {
      const char* what;
      std::string body;
      std::string reply; // empty: closed without reply
      const char* line;
   };
   const Case cases[] = {
       {"with data", LE32(2) + LE64(70), LE32(42) + LE32(6) + ReplyBody(2, 70, 77, "stored", 300),
        nullptr},
       {"total 21", LE32(2) + LE64(70) + "x", "", "Bad size for KEL_FETCH_PERSISTENT_DATA_MSG"},
       {"total 19", LE32(2) + "1234567", "", "Bad size for KEL_FETCH_PERSISTENT_DATA_MSG"},
       {"type 4", LE32(4) + LE64(70), "",
        "Bad persistent type 4 for KEL_FETCH_PERSISTENT_DATA_MSG"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      Ref<RecordingConnection> connection(new RecordingConnection);
      persistence->ReadComplete(connection.Get(), MakeMsg(5, c.body).Get());
      if (c.reply.empty()) {
         EXPECT_TRUE(connection->closed);
         EXPECT_TRUE(connection->written.empty());
         EXPECT_EQ(log.Count(c.line), 1);
      } else {
         EXPECT_FALSE(connection->closed);
         ASSERT_EQ(connection->written.size(), 1u);
         EXPECT_EQ(connection->written[0], c.reply);
      }
   }
}

TEST_F(ClusterPersistenceFetchTest, AReplyWithoutDataCarriesZeroLengths) {
   Ref<MsgLib::Msg> reply;
   ClusterPersistence::BuildFetchReply(3, 8, 0, nullptr, reply);
   EXPECT_EQ(Frame(*reply), LE32(36) + LE32(6) + ReplyBody(3, 8, 0, "", 0));
}

TEST_F(ClusterPersistenceFetchTest, BadRepliesAreDroppedWithAnErrorLine) {
   struct Case {
      uint32_t msgType;
      std::string body;
      const char* line;
   };
   const Case cases[] = {
       {6, std::string(27, '\0'), "Short KELMsgHostListReply"},
       {6, ReplyBody(1, 4, 5, "abc", 0) + "x",
        "KEL_FETCH_PERSISTENT_DATA_REPLY: Expected length 31 got 32"},
       {6, ReplyBody(1, 4, 5, "abc", 0).substr(0, 30),
        "KEL_FETCH_PERSISTENT_DATA_REPLY: Expected length 31 got 30"},
       {6, LE32(1) + LE64(4) + LE64(5) + LE32(0xFFFFFFFF) + LE32(0),
        "KEL_FETCH_PERSISTENT_DATA_REPLY: Expected length 4294967323 got 28"},
       {6, ReplyBody(4, 4, 5, "", 0), "KEL_FETCH_PERSISTENT_DATA_REPLY: Bad type 4"},
       {7, "", "ClusterPersistence::ReadComplete: Unexpected message of type 7"},
   };
   RecordingConnection& connection = FetchOwnConnection(1, 4);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      KelTest::DefaultLogCapture log;
      persistence->ReadComplete(&connection, MakeMsg(c.msgType, c.body).Get());
      EXPECT_EQ(log.Count(c.line), 1);
   }
   EXPECT_TRUE(fetched.empty());
   EXPECT_TRUE(Fetching());
   EXPECT_FALSE(connection.closed);
}

} // namespace
