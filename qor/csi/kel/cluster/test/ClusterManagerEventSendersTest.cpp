// Events (message 17) reaching a master over real connections: only a registered slave's
// connection forwards them, and a slave's bad change tags raise one alert a window.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/cluster/test/EventFrames.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/kel/service/EventManager.h"
#include "qor/csi/kel/service/EventManagerImpl.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"

#include <chrono>
#include <memory>
#include <thread>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::ClusterSlave;

// host-1 as master with the event manager, listening on `port` for plain connections of
// host-2 (127.0.0.2) and host-3 (127.0.0.3); its main loop runs when the test says.
struct EventMaster {
   explicit EventMaster(World& world) {
      EXPECT_TRUE(Csi::CreateEventManager());
      EXPECT_TRUE(Csi::Cluster::CreateClusterManager(LoopbackParts(world.election)));
      manager = Csi::Cluster::GetClusterManagerImpl();
      MsgLib::Start();
      manager->SetHostId("host-1");
      manager->UpdateMembershipList(
          List("domain-a", 3,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2"),
                Host("host-3", "CC:03", "127.0.0.3")}));
      loop.prevHostList = manager->GetHostListRef();
      manager->ElectionStateChanged(4, 6, nullptr);
      manager->MainLoopIteration(loop, false);
   }
   // A client from `address` whose hello the main loop took in as `hostId`'s.
   std::unique_ptr<MsgTest::RawClient> Slave(const char* address, const std::string& hostId) {
      std::unique_ptr<MsgTest::RawClient> client = MsgTest::ConnectFrom(address, port);
      client->Send(HelloFrame(hostId));
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         manager->MainLoopIteration(loop, false);
         std::unordered_map<std::string, Ref<ClusterSlave>> slaves;
         manager->GetSlaveRecords(slaves);
         return slaves.count(hostId) != 0;
      }));
      return client;
   }

   uint32_t port = 0;
   Ref<ClusterManagerImpl> manager;
   ClusterManagerImpl::MainLoopState loop;
};

// Counts a line now and then: a scan of the log at every turn would hold back its writers.
bool WaitForCount(KelTest::DefaultLogCapture& log, const std::string& text, int count) {
   return KelTest::WaitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return log.Count(text) == count;
   });
}

std::string PlainConfig(int32_t port) {
   return "<kel><useSSL>false</useSSL><tcpPort>" + std::to_string(port) + "</tcpPort></kel>";
}

// Connections that may not forward events are flooded with them and the master keeps none;
// a slave's events arrive, from its hello on.
TEST(ClusterManagerEvents, OnlyARegisteredSlavesConnectionForwardsEvents) {
   const int32_t port = KelTest::FreeLoopbackPort();
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          Ref<EventTest::EventListener> listener(new EventTest::EventListener);
          EventTest::ListeningScope listening(listener.Get());
          EventMaster master(world);
          master.port = uint32_t(port);
          std::unique_ptr<MsgTest::RawClient> slave = master.Slave("127.0.0.2", "host-2");

          const struct Case {
             const char* name;
             const char* address;
             // The hello sent first, if any.
             const char* hello;
             bool heard;
          } cases[] = {
              {"no hello", "127.0.0.5", nullptr, false},
              {"a listed address without hello", "127.0.0.3", nullptr, false},
              {"a hello the main loop has not taken in yet", "127.0.0.3", "host-3", true},
          };
          constexpr int kFlood = 200;
          for (const Case& c : cases) {
             SCOPED_TRACE(c.name);
             const size_t kept = listener->Events().size();
             const std::string dropped =
                 "[EventManagerImpl] Dropping event from " + std::string(c.address) + ":";
             const int droppedBefore = log.Count(dropped);
             std::unique_ptr<MsgTest::RawClient> client = MsgTest::ConnectFrom(c.address, port);
             std::string frames = c.hello != nullptr ? HelloFrame(c.hello) : "";
             for (int i = 0; i < kFlood; ++i) {
                frames += EventFrame("host-3:1:" + std::to_string(i));
             }
             client->Send(frames);
             if (c.heard) {
                EXPECT_TRUE(
                    KelTest::WaitUntil([&] { return listener->Events().size() == kept + kFlood; }));
                EXPECT_EQ(log.Count(dropped), droppedBefore);
             } else {
                EXPECT_TRUE(WaitForCount(log, dropped, droppedBefore + kFlood)) << log.Text();
                EXPECT_EQ(listener->Events().size(), kept) << "none kept";
             }
          }

          slave->Send(EventFrame("host-2:1:1") + EventFrame("host-2:1:2"));
          ASSERT_TRUE(KelTest::WaitUntil([&] { return listener->Events().size() == kFlood + 2; }));
          EXPECT_EQ(*listener->Events().back()->GetChangeTag(), "host-2:1:2");
       },
       PlainConfig(port));
}

// A slave's events with tags the master cannot track, or naming another host, are dropped, and
// a flood of them raises one alert for that slave, while another slave still gets its own.
TEST(ClusterManagerEvents, BadTagsRaiseOneAlertPerSlave) {
   const int32_t port = KelTest::FreeLoopbackPort();
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          Ref<EventTest::EventListener> listener(new EventTest::EventListener);
          EventTest::ListeningScope listening(listener.Get());
          EventMaster master(world);
          master.port = uint32_t(port);
          std::unique_ptr<MsgTest::RawClient> two = master.Slave("127.0.0.2", "host-2");
          std::unique_ptr<MsgTest::RawClient> three = master.Slave("127.0.0.3", "host-3");
          const std::string kAlert = "Alert:[EventManagerImpl::HandleEventMsg] Event from ";

          const char* const badTags[] = {"", "host-2", "host-2:1", "host-2:x:1", "host-2:1:2:3",
                                         "host-2:1:99999999999",
                                         // Another host's events are not this slave's to send.
                                         "host-3:1:1", "host-1:1:1"};
          std::string frames;
          for (int round = 0; round < 20; ++round) {
             for (const char* tag : badTags) {
                frames += EventFrame(tag);
             }
          }
          const int flood = 20 * int(std::size(badTags));
          two->Send(frames + EventFrame("host-2:1:1"));
          ASSERT_TRUE(KelTest::WaitUntil([&] { return listener->Events().size() == 1; }));
          EXPECT_EQ(log.Count(kAlert), 1) << log.Text();
          EXPECT_EQ(log.Count("Event from host-2 with an invalid change tag - skipping"),
                    flood - 40);
          EXPECT_EQ(log.Count("Event from host-2 with a change tag of host host-3 - skipping"), 20);
          EXPECT_EQ(log.Count("(0 more since the last alert)"), 1);

          three->Send(EventFrame("bad"));
          EXPECT_TRUE(log.WaitFor(kAlert + "host-3 with")) << log.Text();
       },
       PlainConfig(port));
}

} // namespace
} // namespace ClusterManagerTest
