// The inventory manager's connect, its host-agent connection steps, its lookups and its
// cluster-configuration handler, on a real application pool.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/tovan/fault/InvalidKey.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using InventoryTest::FakeHostAgent;
using InventoryTest::Recorder;
using Pelion::Ref;

// The key an InvalidKey fault thrown by `call` names; "(no fault)" when none is thrown.
template <typename Call> std::string InvalidKeyOf(Call call) {
   try {
      call();
   } catch (const Tovan::Fault::InvalidKey::Exception& e) {
      // The cast down is valid because the catch clause takes only the exception type that belongs
      // to InvalidKey. Other exceptions pass through and fail the test.
      return static_cast<Tovan::Fault::InvalidKey*>(e.GetFault())->GetKey();
   }
   return "(no fault)";
}

// One line per change for the recorder: "cnx=2" once the full state is in, "cnx=0" after a
// disconnect.
std::string CnxText(const Csi::Notifications::HostAgentCnxChange& change) {
   return "cnx=" + std::to_string(change.state);
}

// Checks for a set port first, so a change that carries none reads "unset" in a failure message.
std::string HostText(const Csi::Notifications::HostStateChange& change) {
   return change.hostId + " port=" +
          (change.kovdPort.IsSet() ? std::to_string(change.kovdPort.GetValue()) : "unset");
}

// Waits until every step posted so far has run.
void Drain(InventoryManagerImpl& manager) {
   // Steps run in the order they were posted, so once this flag is up all earlier ones are done.
   // The manager must be connected, since its queue does not run before that and the wait would
   // fail. The assertion leaves only this helper; the calling test goes on.
   KelTest::ThreadTestFlag done;
   manager.Post([&done] { done.Raise(); });
   ASSERT_TRUE(done.WaitFor());
}

TEST(InventoryManager, StepsPostedBeforeTheConnectRunAfterItInOrder) {
   QorTest::RunInApp(
       [] {
          FakeHostAgent agent;
          InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
          QorTest::Events ran;
          for (const char* name : {"first", "second", "third"}) {
             // The name is captured by value because the loop variable changes before the steps
             // run. The event list is captured by reference and outlives them.
             manager->Post([&ran, name] { ran.Add(name); });
          }
          // All three steps are still waiting and none has run: posting alone does not start the
          // queue.
          EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 3u);
          EXPECT_EQ(ran.Size(), 0u);
          EXPECT_TRUE(manager->ConnectToHostAgent());
          // The index counts from 0, so 2 waits for the third event. After that the joined list is
          // complete and shows the order.
          EXPECT_EQ(ran.WaitForNth(2), "third");
          EXPECT_EQ(ran.Joined(), "first,second,third");
          EXPECT_EQ(agent.created, 1);
          // The connect leaves the manager's callback with the fake agent; the tests below call it
          // to play the agent's reports.
          EXPECT_TRUE(agent.callback);
       },
       "<kel><backupStateDelay>-5</backupStateDelay></kel>");
}

TEST(InventoryManager, TheConnectTakesThirtySecondsForABackupDelayOfZeroOrLess) {
   const struct {
      const char* setting;
      int64_t seconds;
   } cases[] = {{"", 30},
                {"<backupStateDelay>-5</backupStateDelay>", 30},
                {"<backupStateDelay>0</backupStateDelay>", 30},
                {"<backupStateDelay>45</backupStateDelay>", 45}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.setting);
      // Copied into a plain local so that the lambda needs only this number and not the case
      // record.
      const int64_t want = c.seconds;
      QorTest::RunInApp(
          [want] {
             FakeHostAgent agent;
             InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
             ASSERT_TRUE(manager->ConnectToHostAgent());
             EXPECT_EQ(manager->GetBackupStateDelay(), want);
          },
          std::string("<kel>") + c.setting + "</kel>");
   }
}

TEST(InventoryManager, ConnectionReportsPostTheirChangesOnce) {
   QorTest::RunInApp([] {
      FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      // Recorders are in place before the connect, so they would also catch a change sent too
      // early.
      Ref<Recorder<Csi::Notifications::HostAgentCnxChange>> connections(
          new Recorder<Csi::Notifications::HostAgentCnxChange>(CnxText));
      Ref<Recorder<Csi::Notifications::HostStateChange>> hosts(
          new Recorder<Csi::Notifications::HostStateChange>(HostText));
      KelTest::DefaultLogCapture log;
      ASSERT_TRUE(manager->ConnectToHostAgent());
      // Takes a full dump as text, so the connection state is checked in the output as well as in
      // the notifications.
      const auto dumped = [manager] {
         Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
         manager->DumpState(*writer, Csi::Notifications::DumpStateChange::kReasonUser);
         return writer->GetString();
      };

      Ref<Csi::Inventory::Host> local;
      manager->GetHost(kLocalHostId, local);
      ASSERT_TRUE(local);
      EXPECT_EQ(local->state, 1) << "unreachable until the host agent answers";

      // Listeners hear of the connection once its first full state is in, once.
      agent.callback(KelInvtHost::ConnectState::Connected);
      // Reported twice on purpose, and so is the full state below: a repeated report must not lead
      // to a second change or a second log line.
      agent.callback(KelInvtHost::ConnectState::Connected);
      // Reports take effect through the update queue, so each check first waits for the queue to
      // catch up. Without this the empty list below would prove nothing.
      Drain(*manager);
      EXPECT_TRUE(connections->Seen().empty());
      agent.callback(KelInvtHost::ConnectState::FullStateLoaded);
      agent.callback(KelInvtHost::ConnectState::FullStateLoaded);
      Drain(*manager);
      // Two full-state reports give a single change. The host change comes with it and carries the
      // port the fake agent supplies.
      EXPECT_EQ(connections->Seen(), std::vector<std::string>{"cnx=2"});
      EXPECT_EQ(hosts->Seen(), std::vector<std::string>{"__localhost__ port=8443"});
      EXPECT_EQ(log.Count("Connected to kovd"), 1);
      // Fetched again because the earlier copy still holds the state from before the connection.
      manager->GetHost(kLocalHostId, local);
      EXPECT_EQ(local->state, 0);
      EXPECT_EQ(local->kovdPort, 8443);
      EXPECT_NE(dumped().find("\nHost agent connection state: Connected\n"), std::string::npos);

      agent.callback(KelInvtHost::ConnectState::NotConnected);
      Drain(*manager);
      EXPECT_EQ(connections->Seen(), (std::vector<std::string>{"cnx=2", "cnx=0"}));
      // A disconnect is announced as a connection change only; no second host change goes out.
      EXPECT_EQ(hosts->Seen().size(), 1u);
      // A report left from the lost connection is not taken for the next one's.
      agent.callback(KelInvtHost::ConnectState::FullStateLoaded);
      Drain(*manager);
      EXPECT_EQ(connections->Seen().size(), 2u);
      EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessHostAgentCnxChange] Disconnected "
                               "from kovd"));
      EXPECT_NE(dumped().find("\nHost agent connection state: NotConnected\n"), std::string::npos);
      connections->Leave();
      hosts->Leave();
   });
}

// Reconnecting reloads the local host's part; the master keeps what its slaves reported,
// since they send it only once.
TEST(InventoryManager, AReconnectKeepsRemoteRecordsOnlyOnTheMaster) {
   for (const bool master : {false, true}) {
      SCOPED_TRACE(master ? "master" : "slave");
      // Each role gets its own application and manager, so nothing of the slave's run is left for
      // the master's.
      QorTest::RunInApp([master] {
         FakeHostAgent agent;
         InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
         ASSERT_TRUE(manager->ConnectToHostAgent());
         agent.callback(KelInvtHost::ConnectState::Connected);
         Drain(*manager);
         // 3 is the master's state and 2 the slave's. It is set after the first connection, so
         // only the reconnect below sees the difference.
         manager->SetClusterStateForTests(master ? 3 : 2);
         {
            // Makes the host-2 record the way a remote report would, by saving a host change into
            // the inventory. This needs the manager's lock.
            Ref<Csi::Notifications::HostStateChange> remote(
                new Csi::Notifications::HostStateChange("host-2"));
            QorLocker hold(manager->GetLock());
            remote->SaveToInventory();
         }
         // The path /orfs/shared is mounted by both hosts under different ids, so it is one
         // datastore with two mounts, and it tells removing a mount from removing a record.
         InventoryTest::Mount(*manager, kLocalHostId,
                              {InventoryTest::Datastore("/orfs/local", "ds-1"),
                               InventoryTest::Datastore("/orfs/shared", "ds-2")});
         InventoryTest::Mount(*manager, "host-2",
                              {InventoryTest::Datastore("/orfs/shared", "ds-7"),
                               InventoryTest::Datastore("/orfs/remote", "ds-8")});
         // Counts /orfs/local and /orfs/shared; /orfs/remote is mounted on host-2 only.
         EXPECT_EQ(manager->GetNumLocalDatastores(), 2u);

         agent.callback(KelInvtHost::ConnectState::NotConnected);
         agent.callback(KelInvtHost::ConnectState::Connected);
         Drain(*manager);

         Csi::Inventory::InventoryManager::HostList hosts;
         manager->GetHosts(hosts);
         EXPECT_EQ(hosts.size(), master ? 2u : 1u);
         // Holds for both roles: no local mount survives the reconnect until the host agent
         // reports again.
         EXPECT_EQ(manager->GetNumLocalDatastores(), 0u);
         Ref<Csi::Inventory::Datastore> found;
         // Only the local host mounted it, so its record goes even on the master.
         EXPECT_FALSE(manager->GetDatastore("/orfs/local", found));
         EXPECT_EQ(manager->GetDatastore("/orfs/remote", found), master);
         EXPECT_EQ(manager->GetDatastore("/orfs/shared", found), master);
         if (master) {
            // The shared record stays on the master, but with the local host taken out of its
            // mounts.
            EXPECT_EQ(found->mountHosts, std::unordered_set<std::string>{"host-2"});
            Csi::Inventory::InventoryManager::DatastoreList remote;
            manager->GetDatastoresOnHost("host-2", remote);
            // Both of host-2's datastores are still listed under it: the shared one and the remote
            // one.
            EXPECT_EQ(remote.size(), 2u);
         }
      });
   }
}

TEST(InventoryManager, AConnectAfterTheLocalHostLeftMakesItsRecordAgain) {
   QorTest::RunInApp([] {
      FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      ASSERT_TRUE(manager->ConnectToHostAgent());
      // Takes away the record the manager started with, so the report that follows has nothing to
      // update and must create it.
      manager->RemoveHosts({kLocalHostId});
      agent.callback(KelInvtHost::ConnectState::Connected);
      Drain(*manager);
      Ref<Csi::Inventory::Host> local;
      manager->GetHost(kLocalHostId, local);
      ASSERT_TRUE(local);
      // The new record is also filled in: the port is there after the Connected report alone,
      // before any full state.
      EXPECT_EQ(local->kovdPort, 8443);
   });
}

TEST(InventoryManager, LookupsAnswerWithCopiesOrRefuseUnknownKeys) {
   QorTest::RunInApp([] {
      FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      EXPECT_EQ(manager->GetNumLocalDatastores(), 0u);
      EXPECT_FALSE(manager->IsAnyHostPartitioned());
      EXPECT_FALSE(manager->IsMarkedFt("/orfs/a/vm.tpx"));
      {
         QorLocker hold(manager->GetLock());
         EXPECT_FALSE(manager->IsMarkedFt("/orfs/a/vm.tpx")) << "answered under the lock too";
      }
      InventoryTest::Mount(*manager, kLocalHostId, {InventoryTest::Datastore("/orfs/a", "ds-1")});

      Ref<Csi::Inventory::Datastore> copy;
      ASSERT_TRUE(manager->GetDatastore("/orfs/a", copy));
      // Changes the returned object and then looks the datastore up again. Had the lookup handed
      // out the manager's record, the lock flag and the second mount host would show in it.
      copy->locked = true;
      copy->mountHosts.insert("host-9");
      Ref<Csi::Inventory::Datastore> again;
      ASSERT_TRUE(manager->GetDatastore("/orfs/a", again));
      EXPECT_FALSE(again->locked);
      EXPECT_EQ(again->mountHosts.size(), 1u);

      const std::string path = manager->GetDatastorePath("/orfs/a");
      {
         QorLocker hold(manager->GetLock());
         // The local host was the only one to mount it, so removing that mount removes the whole
         // record, and the next path lookup throws.
         manager->RemoveDatastoreLocked("/orfs/a", kLocalHostId);
      }
      EXPECT_EQ(path, "/orfs/a") << "the copy outlives the record";
      EXPECT_EQ(InvalidKeyOf([&] { manager->GetDatastorePath("/orfs/a"); }), "/orfs/a");
      // A known host without a text to give answers with an empty string; an unknown one is
      // refused with a fault that names the key.
      EXPECT_EQ(manager->GetHostString(kLocalHostId), "");
      EXPECT_EQ(InvalidKeyOf([&] { manager->GetHostString("host-9"); }), "host-9");
      Ref<Csi::Inventory::Vm> vm;
      EXPECT_FALSE(manager->GetVm("/orfs/a/vm.tpx", vm));
      // A failed lookup leaves the reference empty, so callers can test either the result or the
      // reference.
      EXPECT_FALSE(vm);
      Pelion::Optional<int32_t> power;
      EXPECT_FALSE(manager->GetVmLocalPowerState("/orfs/a/vm.tpx", power));
      // The output is filled even though the call returns false: it holds the unknown power state,
      // not an unset value.
      EXPECT_EQ(power, Pelion::Optional<int32_t>(Csi::Inventory::kPowerUnknown));
   });
}

// Message threads read the role while the update queue changes it.
TEST(InventoryManager, TheClusterStateIsReadWhileItChanges) {
   FakeHostAgent agent;
   InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   std::atomic<bool> done{false};
   std::thread writer([&] {
      // Runs through the states 0 to 3 again and again. The last i is 1999, and 1999 % 4 is 3, the
      // value expected after the join.
      for (uint32_t i = 0; i < 2000; ++i) {
         manager->SetClusterStateForTests(i % 4);
      }
      done = true;
   });
   uint32_t reads = 0;
   // The second condition guarantees at least one read even if the writer finishes before this
   // loop begins.
   while (!done || reads == 0) {
      // Only 0 to 3 are ever written, so a larger number would mean a read caught a half-made
      // change.
      EXPECT_LT(manager->GetClusterState(), 4u);
      ++reads;
   }
   // The thread uses the manager and the flag by reference, so it must end before they go, and
   // before the final value is read.
   writer.join();
   EXPECT_EQ(manager->GetClusterState(), 3u);
}

TEST(InventoryManager, ConfigurationPublishesTheHostAgentSettings) {
   QorTest::RunInApp([] {
      FakeHostAgent agent;
      // The returned pointer is not needed: the manager gets the notification below as a
      // registered listener, not through a call from the test.
      InventoryTest::MakeManager(agent);
      // Value-initialised, so settings not named here are zero rather than random.
      QorRuvo::ClusterAdvancedSettings settings{};
      settings.tiviqPollTimeout = 7;
      settings.maxWfuObjectUpdates = 20;
      settings.enableTiviqSupport = true;
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      using Notice = Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>;
      Notice::Notify(Ref<Notice>(new Notice(Ref<Csi::Notifications::ClusterConfigChange>(
          new Csi::Notifications::ClusterConfigChange(config.Get(), settings)))));
      // The published value is the setting times one million: 7 becomes 7000000.
      EXPECT_EQ(HalCnx::GetTiviqPollTimeout(), 7000000);
   });
}

// Stands for a listener that fails while a notification is being delivered.
class ThrowingInterruptListener
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::ExecutionInterrupt>,
      public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<Csi::Notifications::Notification<Csi::Notifications::ExecutionInterrupt>>&)
       override {
      throw Pelion::InvalidStateException("not now");
   }
};

TEST(InventoryManager, AnInterruptWhoseFirstListenerThrowsMissesTheOthers) {
   QorTest::RunInApp([] {
      FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      using Interrupt = Csi::Notifications::ExecutionInterrupt;
      Ref<ThrowingInterruptListener> thrower(new ThrowingInterruptListener());
      // Registered before the recorder, so it is called first. The other way round, the recorder
      // would hear the change before the exception.
      Csi::Notifications::Notification<Interrupt>::AddListener(thrower.Get());
      Ref<Recorder<Interrupt>> second(
          new Recorder<Interrupt>([](const Interrupt& change) { return change.vmPath; }));
      ASSERT_TRUE(manager->ConnectToHostAgent());
      KelTest::DefaultLogCapture log;
      // Delivery happens on the update queue, so the exception is thrown there and not in the
      // test.
      manager->PostExecutionInterrupt(Ref<Interrupt>(new Interrupt("/orfs/a/vm.tpx")));
      // That this wait succeeds also shows that the queue survives the exception and runs later
      // steps.
      Drain(*manager);
      // The exception ends the delivery of this one change, so listeners after the throwing one do
      // not get it.
      EXPECT_TRUE(second->Seen().empty());
      EXPECT_TRUE(log.Contains("Listener (anonymous namespace)::ThrowingInterruptListener threw "
                               "exception:"))
          << log.Text();
      second->Leave();
      // Taken off the listener list before the test lets go of it, as the list was given only a
      // plain pointer.
      Csi::Notifications::Notification<Interrupt>::RemoveListener(thrower.Get());
   });
}

} // namespace
