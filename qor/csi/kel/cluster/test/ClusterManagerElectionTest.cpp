// The cluster manager makes its election in its initialisation; the real one reaches the
// inventory only through its registration.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "qor/csi/kel/cluster/ElectionInventory.h"

#include <filesystem>
#include <memory>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterElectionOwner;
using Csi::Cluster::ClusterElectionSettings;
using Csi::Cluster::ClusterHostList;
using Csi::Cluster::ClusterManagerElection;
using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::ClusterManagerParts;

// A directory stands where the host list file belongs, so the manager has a reason to report
// before any election exists. The factory given in the parts checks what it is handed and returns
// a fake, and the expectations after Initialize() show that the earlier reason and the versions
// were passed on to it.
TEST(ClusterManagerElection, IsMadeOnceWithTheReasonsAndVersionsFoundBeforeIt) {
   const uint16_t port = KelTest::FreeLoopbackPort();
   InChild(
       [port](World& world, KelTest::DefaultLogCapture&) {
          // Must be in place before Initialize(), which reads the host list. Opening a directory
          // as a file gives an I/O error, while a missing file would count as an empty list and
          // leave no reason to pass on.
          std::filesystem::create_directory(world.dir / "hostlist");
          int calls = 0;
          FakeElection* made = nullptr;
          ClusterManagerImpl* seenOwner = nullptr;
          ClusterManagerParts parts;
          parts.listenAddress = "127.0.0.1";
          parts.makeElection =
              [&](const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
                  const Ref<ClusterHostList>& hostList,
                  const std::string& id) -> std::unique_ptr<ClusterManagerElection> {
             ++calls;
             // The cast gives null if the owner is some other object, and the comparison with the
             // manager after Initialize() then fails.
             seenOwner = dynamic_cast<ClusterManagerImpl*>(&owner);
             EXPECT_EQ(settings.electionPort, port);
             EXPECT_EQ(hostList->GetList()->GetVersion(), 0);
             EXPECT_EQ(id, "");
             auto election = std::make_unique<FakeElection>();
             // The raw pointer is taken before the return hands ownership to the manager, so
             // `made` may be used just as long as the manager keeps its election.
             made = election.get();
             return election;
          };
          world.manager = new ClusterManagerImpl(parts);
          world.manager->Initialize();
          // Stops the test here if the factory was not called, since `made` would still be null in
          // the lines that follow.
          ASSERT_EQ(calls, 1);
          EXPECT_EQ(seenOwner, world.manager.Get());
          EXPECT_EQ(made->Reasons(), Csi::Cluster::kReasonLocalStoreInaccessible);
          // It announces the versions of what was loaded, and fetches newer ones once started.
          EXPECT_EQ(made->versions, (std::map<uint32_t, uint64_t>{{1, 0}, {2, 0}, {3, 0}}));
          EXPECT_FALSE(made->versionCallback);
          // The version callback is set by Start(), not by Initialize(): it is empty just before
          // this call and set right after it.
          world.manager->Start();
          EXPECT_TRUE(made->versionCallback);
       },
       AgentConfig("<electionPort>" + std::to_string(port) + "</electionPort>"));
}

TEST(ClusterManagerElection, TheRealOneFollowsTheHostAgentInTheManagersDump) {
   const uint16_t port = KelTest::FreeLoopbackPort();
   InChild(
       [](World&, KelTest::DefaultLogCapture& log) {
          ClusterManagerParts parts;
          parts.listenAddress = "127.0.0.1";
          parts.makeElection = Csi::Cluster::MakeClusterElection;
          Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(parts);
          manager->Initialize();
          // Each call sends a new dump notification with its own writer straight to the manager
          // and returns the text, so every expectation sees the state of that moment. The `<<
          // dump()` after a failed one is a second dump, not the text that was searched.
          const auto dump = [&manager] {
             Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
             Ref<Csi::Notifications::DumpStateChange> change =
                 new Csi::Notifications::DumpStateChange(writer.Get(), 0);
             manager->Handle(new ClusterManagerImpl::DumpNotification(change));
             return writer->GetString();
          };
          EXPECT_NE(dump().find("   ClusterElection:\n"), std::string::npos) << dump();
          EXPECT_NE(dump().find("Not connected to host agent"), std::string::npos) << dump();

          // The inventory's report of the host agent reaches it.
          using Csi::Notifications::HostAgentCnxChange;
          using CnxNotification = Csi::Notifications::Notification<HostAgentCnxChange>;
          // This goes through the notification's static Notify, not through manager->Handle() as
          // the dump does, so the dump changes only if the report finds its own way to the
          // election. The next dump follows without waiting, so delivery has to be complete when
          // Notify returns.
          CnxNotification::Notify(
              new CnxNotification(new HostAgentCnxChange(HostAgentCnxChange::kConnected)));
          EXPECT_EQ(dump().find("Not connected to host agent"), std::string::npos) << dump();
          CnxNotification::Notify(
              new CnxNotification(new HostAgentCnxChange(HostAgentCnxChange::kDisconnected)));
          EXPECT_NE(dump().find("Not connected to host agent"), std::string::npos) << dump();

          // So does the VM-process watcher's, once it watches the VMs in its place.
          using Csi::Notifications::TiviqStateChange;
          using TiviqNotification = Csi::Notifications::Notification<TiviqStateChange>;
          // The state before this is disconnected, and a report of false must leave it so; the one
          // with true is what ends it.
          TiviqNotification::Notify(new TiviqNotification(new TiviqStateChange(false)));
          EXPECT_NE(dump().find("Not connected to host agent"), std::string::npos) << dump();
          TiviqNotification::Notify(new TiviqNotification(new TiviqStateChange(true)));
          EXPECT_EQ(dump().find("Not connected to host agent"), std::string::npos) << dump();
          // Of the two reports above just one may write this line, so the count is 1 and not 2.
          EXPECT_EQ(log.Count("[ClusterElection::Handle]  TiviqSupport is initialized"), 1);
       },
       AgentConfig("<electionPort>" + std::to_string(port) + "</electionPort>"));
}

// Stands for the inventory: answers what it was given and counts firewall calls.
class CountingInventory : public Csi::Cluster::ClusterElectionInventory {
public:
   // Differs from the 0 that an unregistered inventory answers, so a forwarded answer can be told
   // from the default.
   uint32_t GetLocalAccessibleDatastoreCount() override { return 3; }
   bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) override {
      // Counted before the arguments are judged, so a refused call counts too.
      ++calls;
      // All three arguments decide the answer: swapped ports or a lost `open` flag would turn it
      // to false.
      return open && tcpPort == 8182 && udpPort == 8183;
   }
   int calls = 0;
};

// One forwarding object is used before, during and after the registration, which shows that it
// looks up the inventory at each call and not when it is constructed.
TEST(ClusterManagerElection, InventoryAnswersOnlyOnceRegistered) {
   Csi::Cluster::RegisteredElectionInventory forwarding;
   EXPECT_EQ(forwarding.GetLocalAccessibleDatastoreCount(), 0u);
   EXPECT_FALSE(forwarding.ConfigureFirewall(true, 8182, 8183));

   CountingInventory inventory;
   Csi::Cluster::SetElectionInventory(&inventory);
   EXPECT_EQ(forwarding.GetLocalAccessibleDatastoreCount(), 3u);
   EXPECT_TRUE(forwarding.ConfigureFirewall(true, 8182, 8183));
   // A false answer alone would look the same as having no inventory. The count of 2 below shows
   // that this refusal came from the registered one.
   EXPECT_FALSE(forwarding.ConfigureFirewall(false, 8182, 8183));
   EXPECT_EQ(inventory.calls, 2);
   // The registration holds a plain pointer to a local object, so it has to be cleared before
   // `inventory` goes out of scope.
   Csi::Cluster::SetElectionInventory(nullptr);
   EXPECT_EQ(forwarding.GetLocalAccessibleDatastoreCount(), 0u);
}

} // namespace
} // namespace ClusterManagerTest
