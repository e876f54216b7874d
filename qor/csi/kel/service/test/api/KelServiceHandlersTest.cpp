// The service object's notification handlers: the cluster state and the master's role, the
// master-only views of slaves, VMs and datastores, and the kept events with their limits.
#include "qor/common/QorConfig.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"
#include "qor/csi/kel/service/test/api/ServiceWorld.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace KelServiceTest {
namespace {

using namespace Csi::Notifications;

// All changes go out in one notification, so the handler gets them as one record in the order
// given. Tests that need separate records call this once for each. The single Notify comes after
// the loop, when the record is complete.
template <typename T> void Post(const std::vector<Ref<T>>& changes) {
   Ref<Notification<T>> notification(new Notification<T>());
   for (const Ref<T>& change : changes) {
      notification->AddChange(change);
   }
   Notification<T>::Notify(notification);
}

// An unset `state` leaves the change's state field untouched, which is how a test sends a change
// that names a host but says nothing of its state. The numbers are read back as names by Slaves():
// 0 gives "Live", 3 gives "Partitioned".
Ref<HostStateChange> Host(const std::string& id, Pelion::Optional<uint32_t> state,
                          bool removed = false) {
   Ref<HostStateChange> change(new HostStateChange());
   change->hostId = id;
   if (state.IsSet()) {
      change->state = int32_t(state.GetValue());
   }
   change->removed = removed;
   return change;
}

// Both flags are optional on their own: `{}` leaves the field unset, which differs from false.
// Vm("vm-1", {}, true) asks for unprotection without a word on protection, while Vm("vm-2", false,
// {}) takes protection away.
Ref<VmStateChange> Vm(const std::string& id, Pelion::Optional<bool> isProtected,
                      Pelion::Optional<bool> unProtectReq) {
   Ref<VmStateChange> change(new VmStateChange());
   change->id = id;
   if (isProtected.IsSet()) {
      change->protected_ = Csi::ToFlag(isProtected.GetValue());
   }
   if (unProtectReq.IsSet()) {
      change->unProtectReq = Csi::ToFlag(unProtectReq.GetValue());
   }
   return change;
}

Ref<DsStateChange> Ds(const std::string& path, uint32_t type) {
   Ref<DsStateChange> change(new DsStateChange());
   change->path = path;
   change->changeType = int32_t(type);
   return change;
}

Ref<InitialProtectedList> Locked(const std::string& path, const std::vector<std::string>& vms) {
   Ref<InitialProtectedList> list(new InitialProtectedList());
   list->path = path;
   list->vmIds = vms;
   return list;
}

// The set orders the strings and folds equal ones into one, so tests compare which entries there
// are, not the order the service returns them in or how often.
std::vector<std::string> Sorted(const std::vector<std::string>& values) {
   const std::set<std::string> sorted(values.begin(), values.end());
   return std::vector<std::string>(sorted.begin(), sorted.end());
}

// Joins key and state into one string, such as "host-3=Live", so a single comparison covers both
// the hosts present and the state of each.
std::vector<std::string> Slaves(KelServiceImpl& service) {
   Ref<Ostra::DataArray<Csi::SlaveInfo>> slaves;
   service.GetSlave(slaves);
   std::vector<std::string> out;
   for (size_t i = 0; i < slaves->GetLength(); ++i) {
      out.push_back(slaves->Get(i)->GetKey() + "=" + slaves->Get(i)->GetState());
   }
   return Sorted(out);
}

std::vector<std::string> ProtectedVms(KelServiceImpl& service) {
   Ref<Ostra::Array<std::string>> vms;
   service.GetProtectedVm(vms);
   return Sorted(vms->GetElements());
}

std::vector<std::string> UnprotectRequests(KelServiceImpl& service) {
   Ref<Ostra::Array<std::string>> vms;
   service.GetVmUnprotectRequest(vms);
   return Sorted(vms->GetElements());
}

// The suffix tells the two kinds of entry apart: "=locked" when the current master holds the lock,
// "=busy" for an entry that is listed without it.
std::vector<std::string> LockedDatastores(KelServiceImpl& service) {
   Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>> stores;
   service.GetLockedDatastore(stores);
   std::vector<std::string> out;
   for (size_t i = 0; i < stores->GetLength(); ++i) {
      out.push_back(stores->Get(i)->GetKey() +
                    (stores->Get(i)->GetLockedByCurrentMaster() ? "=locked" : "=busy"));
   }
   return Sorted(out);
}

// Notes the reason of every dump the service object writes.
class DumpReasons : public NotificationHandler<DumpStateChange>, public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<Notification<DumpStateChange>>& notification) override {
      // Reads just the first change, so a notification must carry at least one; front() on an
      // empty list is undefined.
      reasons.push_back(notification->GetChanges().front()->reason);
      return true;
   }
   std::vector<int32_t> reasons;
};

TEST(KelServiceClusterState, ARepeatedStateChangesNothing) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      world.SetClusterState(2);
      world.SetClusterState(2);
      EXPECT_EQ(log.Count("Cluster state changed: Uninitialized -> Slave"), 1);
      // The shorter text matches any transition, so a count of 1 shows that the one above was the
      // only change logged and that the second call was silent.
      EXPECT_EQ(log.Count("Cluster state changed"), 1) << log.Text();
   });
}

TEST(KelServiceClusterState, LeavingTheMasterRoleKeepsTheLocalEventsAndSendsThemToTheMaster) {
   InServiceChild([](ServiceWorld& world) {
      EventTest::FakeOwner owner;
      Ref<EventTest::RecordingConnection> master(new EventTest::RecordingConnection());
      // The connection is registered under host-1 and records what is written to it, so the events
      // sent on leaving the master role can be counted.
      owner.Set("host-1", master.Get());
      KelTest::DefaultLogCapture log;
      world.SetClusterState(3);
      for (int32_t key = 1; key <= 700; ++key) {
         // Every third of the first 600 comes from another host: 200 of them.
         const bool remote = key <= 600 && key % 3 == 0;
         world.PostEvent(key, (remote ? "host-2:1:" : "host-1:1:") + std::to_string(key));
      }
      // Checked before the change of role: all 700 must be held by the master, or the counts below
      // would mix the master's limit with the removal of remote events.
      ASSERT_EQ(world.EventKeys().size(), 700u);
      world.SetClusterState(2);
      const std::vector<int32_t> kept = world.EventKeys();
      ASSERT_EQ(kept.size(), 500u);
      EXPECT_EQ(kept.front(), 1);
      // Key 3 was remote and is gone, so the order 1, 2, 4 shows that the local events closed up
      // without being reordered.
      EXPECT_EQ(kept[2], 4);
      EXPECT_EQ(kept.back(), 700);
      EXPECT_EQ(log.Count("Removed 200 non-local events"), 1) << log.Text();
      // The 500 local events fit the limit that holds off the master, so the removal by origin is
      // the only one. Each kept event is then written once to the master connection.
      EXPECT_EQ(log.Count("excess events"), 0);
      EXPECT_EQ(master->written.size(), 500u);
   });
}

TEST(KelServiceClusterState, AnIsolatedMasterForgetsTheMastersViewAndSendsNothing) {
   InServiceChild([](ServiceWorld& world) {
      EventTest::FakeOwner owner;
      Ref<EventTest::RecordingConnection> master(new EventTest::RecordingConnection());
      owner.Set("host-1", master.Get());
      world.SetClusterState(3);
      Post<HostStateChange>({Host("host-2", 0u)});
      // The protected list has to come before the unprotect request: a request for a VM that is
      // not protected yet is dropped, and the check on UnprotectRequests would then have nothing
      // to clear.
      Post<InitialProtectedList>({Locked("/ds/1", {"vm-1"})});
      Post<VmStateChange>({Vm("vm-1", {}, true)});
      world.PostEvent(1, "host-1:1:1");
      world.SetClusterState(4);
      EXPECT_TRUE(Slaves(*world.service).empty());
      EXPECT_TRUE(ProtectedVms(*world.service).empty());
      EXPECT_TRUE(UnprotectRequests(*world.service).empty());
      EXPECT_TRUE(LockedDatastores(*world.service).empty());
      // The event carries a host-1 tag, so it is a local one and outlives the master's view.
      // Unlike the move to slave, this change writes nothing to the connection.
      EXPECT_EQ(world.EventKeys(), std::vector<int32_t>{1});
      EXPECT_TRUE(master->written.empty());
      // No longer listening: a master-only notification changes nothing.
      Post<HostStateChange>({Host("host-3", 0u)});
      EXPECT_TRUE(Slaves(*world.service).empty());
   });
}

TEST(KelServiceHostState, APartitionedSlaveAsksForOneDumpAnHour) {
   InServiceChild([](ServiceWorld& world) {
      // The test drives time itself. Advance(0) lets work that is due run without moving the
      // clock, so every post below falls within the same hour.
      CsiTest::ManualWorkItems items;
      Ref<DumpReasons> dumps(new DumpReasons());
      Notification<DumpStateChange>::AddListener(dumps.Get());
      world.SetClusterState(3);
      Post<HostStateChange>({Host("host-2", 3u)});
      items.Advance(0);
      // host-2 is reported partitioned a second time, next to a live host-3. Neither adds a dump,
      // so the only reason noted is the 4 from the first report.
      Post<HostStateChange>({Host("host-2", 3u), Host("host-3", 0u)});
      items.Advance(0);
      EXPECT_EQ(dumps->reasons, std::vector<int32_t>{4});
      // Live, then partitioned again within the hour: the request is dropped.
      Post<HostStateChange>({Host("host-2", 0u)});
      Post<HostStateChange>({Host("host-2", 3u)});
      items.Advance(0);
      EXPECT_EQ(dumps->reasons.size(), 1u);
      EXPECT_EQ(Slaves(*world.service),
                (std::vector<std::string>{"host-2=Partitioned", "host-3=Live"}));
      // Three edge cases in one record: host-3 is removed, host-9 is removed without having been
      // known and must not appear, and host-2 comes without a state and so keeps "Partitioned".
      Post<HostStateChange>(
          {Host("host-3", {}, true), Host("host-9", {}, true), Host("host-2", {})});
      EXPECT_EQ(Slaves(*world.service), std::vector<std::string>{"host-2=Partitioned"});
      Notification<DumpStateChange>::RemoveListener(dumps.Get());
   });
}

TEST(KelServiceVmState, UnprotectRequestsFollowTheProtection) {
   InServiceChild([](ServiceWorld& world) {
      world.SetClusterState(3);
      // vm-1 is not protected when its request arrives, so the request is dropped; vm-2 becomes
      // protected without one. The list of requests stays empty for both reasons.
      Post<VmStateChange>({Vm("vm-1", {}, true), Vm("vm-2", true, {})});
      EXPECT_TRUE(UnprotectRequests(*world.service).empty());
      // vm-2 is protected by now, so its request is kept. vm-3 brings both in one change: the
      // request is looked at while vm-3 is still unprotected and is dropped, then the protection
      // is taken.
      Post<VmStateChange>({Vm("vm-2", {}, true), Vm("vm-3", true, true)});
      // A request comes before the protection in one record.
      EXPECT_EQ(UnprotectRequests(*world.service), std::vector<std::string>{"vm-2"});
      EXPECT_EQ(ProtectedVms(*world.service), (std::vector<std::string>{"vm-2", "vm-3"}));
      // Ending the protection takes the pending request with it, so vm-2 leaves both lists while
      // vm-3 stays protected.
      Post<VmStateChange>({Vm("vm-2", false, {})});
      EXPECT_TRUE(UnprotectRequests(*world.service).empty());
      EXPECT_EQ(ProtectedVms(*world.service), std::vector<std::string>{"vm-3"});
   });
}

TEST(KelServiceDsState, ALockedDatastoreWaitsForItsProtectedList) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      world.SetClusterState(3);
      // Just /ds/2 shows up: type 7 lists it as busy at once, and its repeat adds neither an entry
      // nor a log line. /ds/1 with type 3 stays hidden until its protected list arrives, and type
      // 5 lists nothing for /ds/3.
      Post<DsStateChange>({Ds("/ds/1", 3), Ds("/ds/2", 7), Ds("/ds/2", 7), Ds("/ds/3", 5)});
      EXPECT_EQ(LockedDatastores(*world.service), std::vector<std::string>{"/ds/2=busy"});
      EXPECT_EQ(log.Count("added busy datastore /ds/2 to locked list"), 1);
      // The same VM twice in one list is logged once as already present and does not stop the
      // datastore from being listed as locked.
      Post<InitialProtectedList>({Locked("/ds/1", {"vm-1", "vm-1"})});
      // A protected list also turns an entry that was busy into a locked one.
      Post<InitialProtectedList>({Locked("/ds/2", {"vm-2"})});
      EXPECT_EQ(LockedDatastores(*world.service),
                (std::vector<std::string>{"/ds/1=locked", "/ds/2=locked"}));
      EXPECT_EQ(log.Count("vm vm-1 already in protected list"), 1);
      // Type 7 on a locked datastore moves it back to busy instead of removing it; type 4 takes
      // /ds/2 off the list.
      Post<DsStateChange>({Ds("/ds/1", 7), Ds("/ds/2", 4)});
      EXPECT_EQ(LockedDatastores(*world.service), std::vector<std::string>{"/ds/1=busy"});
      EXPECT_EQ(log.Count("datastore /ds/1 went from locked to busy"), 1);
      // Types 0 and 8 remove an entry as well. /ds/4 is added as busy and removed within one
      // record, so the changes of a record have to be applied in order for it to be gone.
      for (uint32_t removal : {0u, 8u}) {
         Post<DsStateChange>({Ds("/ds/4", 7), Ds("/ds/4", removal)});
         EXPECT_EQ(LockedDatastores(*world.service), std::vector<std::string>{"/ds/1=busy"});
      }
   });
}

TEST(KelServiceMasterOnly, NotificationsOffTheMasterAreIgnored) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      Ref<Notification<HostStateChange>> hosts(new Notification<HostStateChange>(Host("h", 0u)));
      // Handle is called directly, past the listener registration, to show that the handler itself
      // checks the role. No cluster state was set, so the service is not a master here.
      world.service->Handle(hosts);
      Ref<Notification<DsStateChange>> stores(new Notification<DsStateChange>(Ds("/ds/1", 7)));
      world.service->Handle(stores);
      EXPECT_TRUE(Slaves(*world.service).empty());
      EXPECT_TRUE(LockedDatastores(*world.service).empty());
      EXPECT_EQ(log.Count("Ignoring host state notification as am not master"), 1);
      EXPECT_EQ(log.Count("Ignoring datastore state notification as am not master"), 1);
   });
}

TEST(KelServiceEvents, TheMasterDropsEventsItHasSeen) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      world.SetClusterState(3);
      // A tag is a host id and two numbers, compared per host with the last one taken. After 1:5,
      // a repeated 1:5 and the lower 1:4 are dropped and 1:6 is kept. 2:1 is kept too, since the
      // first number counts before the second.
      world.PostEvent(1, "host-2:1:5");
      world.PostEvent(2, "host-2:1:5");
      world.PostEvent(3, "host-2:1:4");
      world.PostEvent(4, "host-2:1:6");
      world.PostEvent(5, "host-2:2:1");
      world.PostEvent(6, "no tag at all");
      EXPECT_EQ(world.EventKeys(), (std::vector<int32_t>{1, 4, 5}));
      EXPECT_EQ(log.Count("Error parsing event tags - the event will be ignored"), 1);
      // Off the master the tags are not looked at.
      world.SetClusterState(2);
      world.PostEvent(7, "host-1:1:5");
      world.PostEvent(8, "host-1:1:5");
      EXPECT_EQ(world.EventKeys(), (std::vector<int32_t>{7, 8}));
   });
}

// The master tracks only the hosts of the list: a thousand tags naming other hosts leave no
// trace, so the host's own first event, once it is listed, is not taken for one seen before.
TEST(KelServiceEvents, TheMasterTracksOnlyTheHostsOfTheList) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      world.SetClusterState(3);
      world.PostEvent(1, "host-2:1:5");
      for (int32_t i = 0; i < 1000; ++i) {
         world.PostEvent(100 + i, "stranger-" + std::to_string(i) + ":1:5");
      }
      world.PostEvent(2, "host-9:1:5");
      EXPECT_EQ(world.EventKeys(), std::vector<int32_t>{1});
      // The 1000 strangers and host-9, which is not listed yet, make 1001. host-2 is on the list
      // from the start and adds no line.
      EXPECT_EQ(log.Count("is not in the host list"), 1001);
      world.cluster->ListHost("host-9");
      // The tag equals the one refused above. It is kept only because the refusal left no record
      // of 1:5 for host-9.
      world.PostEvent(3, "host-9:1:5");
      EXPECT_EQ(world.EventKeys(), (std::vector<int32_t>{1, 3}));
   });
}

TEST(KelServiceEvents, TheLimitDropsTheOldestAndFollowsTheConfiguration) {
   InServiceChild(
       [](ServiceWorld& world) {
          world.SetClusterState(3);
          // One event more than the configured 1000, so key 1 is dropped and keys 2 to 1001
          // remain.
          for (int32_t key = 1; key <= 1001; ++key) {
             world.PostEvent(key, "host-1:1:" + std::to_string(key));
          }
          std::vector<int32_t> keys = world.EventKeys();
          ASSERT_EQ(keys.size(), 1000u);
          EXPECT_EQ(keys.front(), 2);
          EXPECT_EQ(keys.back(), 1001);

          // Setting the value alone does nothing: event 1002 is still handled under the limit of
          // 1000. The new limit is picked up with the ClusterConfigChange, and after event 1003
          // just the newest three are left.
          QorConfig::SetString("kel.event.maxMasterEvents", "3");
          world.PostEvent(1002, "host-1:1:1002");
          EXPECT_EQ(world.EventKeys().size(), 1000u);
          Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
          Post<ClusterConfigChange>(
              {Ref<ClusterConfigChange>(new ClusterConfigChange(config.Get(), {}))});
          world.PostEvent(1003, "host-1:1:1003");
          EXPECT_EQ(world.EventKeys(), (std::vector<int32_t>{1001, 1002, 1003}));

          // A negative limit would drop every event: it is taken as the default.
          QorConfig::SetString("kel.event.maxMasterEvents", "-5");
          Post<ClusterConfigChange>(
              {Ref<ClusterConfigChange>(new ClusterConfigChange(config.Get(), {}))});
          world.PostEvent(1004, "host-1:1:1004");
          // Four events are more than the former limit of 3 allows, so the change did replace it,
          // and the negative value dropped nothing.
          EXPECT_EQ(world.EventKeys().size(), 4u);
       },
       "<event><maxMasterEvents>1000</maxMasterEvents></event>");
}

} // namespace
} // namespace KelServiceTest
