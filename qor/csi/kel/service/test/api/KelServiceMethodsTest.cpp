// The service object's API methods called on the object: the host list and the kept events,
// the cluster summary, the refusals that reach the caller and the login's port rule.
#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/SystemError.h"
#include "ostra/property/CurrentActivation.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/service/KelProcessFlags.h"
#include "qor/csi/kel/service/test/api/CallFixtures.h"
#include "qor/csi/kel/service/test/api/ServiceWorld.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace KelServiceTest {
namespace {

// Sets only the fault domain and the version, the two fields these tests vary.
Ref<Csi::HostList> List(const std::string& faultDomainId, int64_t version) {
   Ref<Csi::HostList> list(new Csi::HostList());
   list->SetFaultDomainId(faultDomainId);
   list->SetVersion(version);
   return list;
}

// Compares the whole text of a recorded call, arguments included: "SetVmMetadata 0" does not count
// "SetVmMetadata 5".
int CountCalls(FakeClusterManager& cluster, const std::string& call) {
   int count = 0;
   for (const std::string& made : cluster.Calls()) {
      count += made == call ? 1 : 0;
   }
   return count;
}

// The events follow a new host id at once, since the cluster manager takes the id whatever
// becomes of the list; they are dropped for a new cluster only once its list is taken.
TEST(KelServiceSetHostList, TheEventsFollowTheIdAndGoOnlyWithAnAcceptedMove) {
   struct Case {
      const char* name;
      const char* newDomain;
      const char* newHostId; // "" for none
      bool accepted;
      std::vector<std::string> tagsAfter;
   };
   // Each case starts with one event without a host id and one tagged host-1. A new id fills the
   // empty host part, so ":1:1" becomes "host-9:1:1", and leaves "host-1:1:2" as it is. An id of
   // host-1 rewrites nothing. An empty domain in the list is not taken as a move, so both events
   // stay.
   const Case cases[] = {
       {"domain moved, accepted", "domain-b", "", true, {}},
       {"domain moved, refused", "domain-b", "", false, {":1:1", "host-1:1:2"}},
       {"from an empty domain", "", "", true, {":1:1", "host-1:1:2"}},
       {"new host id, accepted", "domain-a", "host-9", true, {"host-9:1:1", "host-1:1:2"}},
       {"new host id, refused", "domain-a", "host-9", false, {"host-9:1:1", "host-1:1:2"}},
       {"same host id", "domain-a", "host-1", true, {":1:1", "host-1:1:2"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      InServiceChild([&](ServiceWorld& world) {
         world.SetClusterState(2);
         world.PostEvent(1, ":1:1");
         world.PostEvent(2, "host-1:1:2");
         world.cluster->acceptLists = c.accepted;
         Pelion::Optional<std::string> hostId;
         // The table's "" becomes an unset Optional, which means no id is passed, rather than an
         // empty id.
         if (*c.newHostId != '\0') {
            hostId = std::string(c.newHostId);
         }
         // A list that the cluster manager refuses does not throw here; the refusal shows only in
         // which events are left.
         world.service->SetHostList(List(c.newDomain, 3).Get(), hostId);
         EXPECT_EQ(world.EventTags(), c.tagsAfter);
         // The id goes first, even unchanged and even for a list that is refused.
         EXPECT_EQ(CountCalls(*world.cluster, "SetHostId " + std::string(c.newHostId)),
                   hostId.IsSet() ? 1 : 0);
      });
   }
}

TEST(KelServiceSetHostList, AnUnconfiguringListResetsTheOtherObjectsEveryTime) {
   InServiceChild([](ServiceWorld& world) {
      world.service->SetHostList(List("", 0).Get(), Pelion::Optional<std::string>());
      // The second identical call is the point: a list that unconfigures again must reset the
      // metadata and the configuration again, each to version 0, hence the counts of 2.
      world.service->SetHostList(List("", 0).Get(), Pelion::Optional<std::string>());
      EXPECT_EQ(CountCalls(*world.cluster, "SetVmMetadata 0"), 2);
      EXPECT_EQ(CountCalls(*world.cluster, "SetClusterConfig 0"), 2);
      world.cluster->ClearCalls();
      // Version 0 alone is not enough to reset: with a domain named, the list itself is the only
      // thing passed on.
      world.service->SetHostList(List("domain-a", 0).Get(), Pelion::Optional<std::string>());
      EXPECT_EQ(world.cluster->Calls(), std::vector<std::string>{"UpdateMembershipList"});
   });
}

TEST(KelServiceSetHostList, AListThatCannotBeSerialisedReachesTheCaller) {
   InServiceChild([](ServiceWorld& world) {
      world.PostEvent(1, ":1:1");
      // The list names another domain, so it would drop the event if it were taken. The failure
      // comes after the host id was applied and before any event is dropped, and that order is
      // what the tag below shows.
      world.cluster->serializeFails = true;
      EXPECT_THROW(world.service->SetHostList(List("domain-b", 3).Get(), std::string("host-9")),
                   Pelion::InvalidArgumentException);
      // Not dropped for a list that failed; already moved to the id that was taken.
      EXPECT_EQ(world.EventTags(), std::vector<std::string>{"host-9:1:1"});
   });
}

TEST(KelServiceRetrieveClusterInfo, NamesTheMasterOnlyWhereOneIsKnown) {
   struct Case {
      uint32_t state;
      const char* knownMaster;
      const char* stateName;
      const char* masterId;
   };
   // A master names itself, host-1, whatever the cluster manager knows. A slave passes on the
   // known master or leaves the id unset. In states 4 and 0 the id stays unset even though host-5
   // is known.
   const Case cases[] = {
       {3, "", "Master", "host-1"},
       {2, "host-5", "Slave", "host-5"},
       {2, "", "Slave", ""},
       {4, "host-5", "IsolatedMaster", ""},
       {0, "host-5", "Uninitialized", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.stateName);
      InServiceChild([&](ServiceWorld& world) {
         world.SetClusterState(c.state);
         world.cluster->masterId = c.knownMaster;
         Ref<Csi::ClusterInfo> info;
         world.service->RetrieveClusterInfo(info);
         EXPECT_EQ(info->GetClusterState(), c.stateName);
         EXPECT_EQ(info->GetMasterId().IsSet() ? info->GetMasterId().GetValue() : "", c.masterId);
         // The line above reads an unset id as "", so this one is needed to tell an id left out
         // from an id set to an empty string.
         EXPECT_EQ(info->GetMasterId().IsSet(), *c.masterId != '\0');
         EXPECT_EQ(info->GetHostListVersion(), 7);
         EXPECT_EQ(info->GetConfigVersion(), 8);
         EXPECT_EQ(info->GetVmMetadataVersion(), 9);
         EXPECT_EQ(info->GetFaultDomainId(), "domain-a");
      });
   }
}

TEST(KelServiceSetVmMetadata, OnlyTheMasterTakesIt) {
   for (uint32_t state : {0u, 1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(state);
      InServiceChild([&](ServiceWorld& world) {
         KelTest::DefaultLogCapture log;
         world.SetClusterState(state);
         Ref<Csi::VirtualMachineMetadata> metadata(new Csi::VirtualMachineMetadata());
         metadata->SetVersion(5);
         // State 3 is the master. The return leaves only the lambda for this state; the loop goes
         // on with state 4.
         if (state == 3) {
            world.service->SetVmMetadata(metadata.Get());
            EXPECT_EQ(CountCalls(*world.cluster, "SetVmMetadata 5"), 1);
            return;
         }
         EXPECT_THROW(world.service->SetVmMetadata(metadata.Get()),
                      Tovan::Fault::InvalidState::Exception);
         // The refusal has to come before the cluster manager is called, so that nothing is
         // changed by metadata the caller was told was rejected.
         EXPECT_EQ(CountCalls(*world.cluster, "SetVmMetadata 5"), 0);
         EXPECT_EQ(log.Count("[KelService::SetVmMetadata] Ignoring virtual machine metadata "
                             "update since I am not a master"),
                   1);
      });
   }
}

// Without every slave's acknowledgement the store is applied all the same: no fault. Only a
// store of another cluster, which the cluster manager refuses, reaches the caller.
TEST(KelServiceSetKvStore, OnlyAStoreOfAnotherClusterIsAFault) {
   InServiceChild([](ServiceWorld& world) {
      // Gives the service its domain first, since whether a store belongs to another cluster can
      // only be judged against a known one.
      world.service->SetHostList(List("domain-a", 3).Get(), Pelion::Optional<std::string>());
      world.cluster->kvStoreAccepted = false;
      struct Case {
         const char* domain;
         int64_t version;
         bool fault;
      };
      // A differing domain is a fault only with a version above 0 here: domain-b with version 4
      // throws, domain-b with version 0 is let through.
      const Case cases[] = {{"domain-a", 4, false}, {"domain-b", 4, true}, {"domain-b", 0, false}};
      for (const Case& c : cases) {
         SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.version));
         Ref<Csi::KvStore> store(new Csi::KvStore());
         store->SetFaultDomainId(c.domain);
         store->SetVersion(c.version);
         if (c.fault) {
            EXPECT_THROW(world.service->SetKvStore(store.Get(), true),
                         Pelion::InvalidArgumentException);
         } else {
            EXPECT_NO_THROW(world.service->SetKvStore(store.Get(), false));
         }
      }
      // The flag selects update (true) or replace (false). The one update is the call that threw,
      // so it had reached the cluster manager; the two replaces are the calls that passed.
      EXPECT_EQ(CountCalls(*world.cluster, "SetKvStore '' update"), 1);
      EXPECT_EQ(CountCalls(*world.cluster, "SetKvStore '' replace"), 2);
   });
}

TEST(KelServiceSetClusterConfig, AFailureOfTheClusterManagerReachesTheCaller) {
   InServiceChild([](ServiceWorld& world) {
      Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      // Version -1 is the only thing set and brings on the failure, which must arrive as a
      // SystemError fault and not be swallowed.
      config->SetVersion(-1);
      EXPECT_THROW(world.service->SetClusterConfig(config.Get()),
                   Ostra::Fault::SystemError::Exception);
   });
}

// Calls `login` as a SOAP call of `session` would.
void LoginAs(KelServiceImpl& service, Pelion::Session* session, int32_t port) {
   Ref<KelApiTest::NotedResponse> response(new KelApiTest::NotedResponse());
   Ref<Ostra::Activation> call = KelApiTest::ServiceCall("login", session, response.Get());
   // Login takes no session argument and works on the session of the current activation. The scope
   // makes `call` current and must still be alive when Login runs.
   Ostra::ActivationScope scope(call.Get(), Ostra::GetCurrentActivation());
   service.Login("alice", "pw", port);
}

// A session counts as logged in once it holds authentication data; being refused or failing to
// authenticate leaves it without.
bool LoggedIn(Pelion::Session& session) {
   Ref<Pelion::SessionAuthData> data;
   session.GetAuthData(data);
   return bool(data);
}

TEST(KelServiceLogin, ChecksOnlyAgainstTheAgentsOwnHostAgentPort) {
   // Each port runs in its own service, so the port stored by the successful login cannot carry
   // over into the refused ones.
   for (int32_t port : {443, 444, -1}) {
      SCOPED_TRACE(port);
      InServiceChild([&](ServiceWorld& world) {
         KelTest::DefaultLogCapture log;
         Ref<Pelion::Session> session = KelApiTest::MakeSession();
         if (port == 443) {
            LoginAs(*world.service, session.Get(), port);
            EXPECT_TRUE(LoggedIn(*session));
            EXPECT_EQ(world.access.calls,
                      (std::vector<std::string>{"Authenticate alice 443", "Connect"}));
            // A successful login also stores its port, which later logins through Kel_MobLogin
            // use.
            EXPECT_EQ(Csi::GetKovdPort(), 443);
            return;
         }
         EXPECT_THROW(LoginAs(*world.service, session.Get(), port),
                      Tovan::Fault::InvalidLogin::Exception);
         EXPECT_FALSE(LoggedIn(*session));
         // The port is checked before anything else: on a refusal the user name and password are
         // not passed on, so neither Authenticate nor Connect is recorded.
         EXPECT_TRUE(world.access.calls.empty());
         EXPECT_EQ(log.Count("[KelService] Refusing login on host-agent port " +
                             std::to_string(port) + ": the host agent is on port 443"),
                   1)
             << log.Text();
      });
   }
}

TEST(KelServiceLogin, AFailedReconnectLeavesTheSessionLoggedInUntilLogout) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      Ref<Pelion::Session> session = KelApiTest::MakeSession();
      // The two steps of a login fail in turn. When authentication fails, the session gets no
      // data. When only the connection fails, the caller sees the same kind of fault, but the
      // session has its data already and keeps it.
      world.access.authenticates = false;
      EXPECT_THROW(LoginAs(*world.service, session.Get(), 443),
                   Ostra::Fault::HostCommunication::Exception);
      EXPECT_FALSE(LoggedIn(*session));
      world.access.authenticates = true;
      world.access.connects = false;
      EXPECT_THROW(LoginAs(*world.service, session.Get(), 443),
                   Ostra::Fault::HostCommunication::Exception);
      EXPECT_TRUE(LoggedIn(*session));
      EXPECT_EQ(log.Count("[KelService] Failed to perform agent authentication"), 1);
      // One line of each kind: the first attempt stopped before connecting, and the second got
      // past authentication.
      EXPECT_EQ(log.Count("[KelService] Failed to connect to host"), 1);

      Ref<KelApiTest::NotedResponse> response(new KelApiTest::NotedResponse());
      Ref<Ostra::Activation> call =
          KelApiTest::ServiceCall("logout", session.Get(), response.Get());
      Ostra::ActivationScope scope(call.Get(), Ostra::GetCurrentActivation());
      // The logout needs an activation of its own on the same session. The log line still names
      // alice, so the user is read before the session's data is gone.
      world.service->Logout();
      EXPECT_TRUE(session->IsEnded());
      EXPECT_EQ(log.Count("[KelService::Logout] Logging out of session (id=" + session->GetId() +
                          ", user=alice)"),
                1)
          << log.Text();
   });
}

TEST(KelServiceProperties, AboutAndTheUnsetManagers) {
   InServiceChild([](ServiceWorld& world) {
      Ref<Tovan::AboutInfo> about;
      world.service->GetAbout(about);
      EXPECT_EQ(about->GetFullName(), "Zembla Kelvane Server");
      EXPECT_EQ(about->GetApiVersion(), "csi.version.version1");
      EXPECT_EQ(about->GetOsType(), "obnix-x86");
      EXPECT_FALSE(about->GetInstanceUuid().IsSet());
      // Both getters start from a reference that is set, so the test fails if a getter merely
      // leaves its argument alone instead of clearing it.
      Ref<Ostra::MoRef> manager(Ostra::MoRef::Create(KelApiTest::ServiceType(), "x"));
      world.service->GetDebugManager(manager);
      EXPECT_FALSE(manager);
      manager = Ostra::MoRef::Create(KelApiTest::ServiceType(), "x");
      world.service->GetProfileManager(manager);
      EXPECT_FALSE(manager);
      std::string state;
      // No state was set in this test, so this is the name of the state the service starts in.
      world.service->GetClusterState(state);
      EXPECT_EQ(state, "Uninitialized");
   });
}

} // namespace
} // namespace KelServiceTest

namespace KelServiceTest {
namespace {

// Counts the dumps written.
class ServiceDumpCounter
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange>,
      public Pelion::ObjectImpl {
public:
   // Counts notifications, not the changes inside them. The counter is atomic, so it may be read
   // while a handler runs on another thread.
   bool Handle(
       const Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&) override {
      ++count;
      return true;
   }
   std::atomic<int> count{0};
};

TEST(KelServiceShutdown, EndsTheProcessWithZeroWhileOtherThreadsRun) {
   KelTest::ScratchDirectory dir;
   const std::string config = ServiceConfig(dir, "");
   // Shutdown ends the process, so the test starts a child itself and judges it by its exit
   // status. The scratch directory belongs to the parent and so outlasts a child that leaves
   // without running its destructors.
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      ServiceWorld world;
      std::atomic<bool> spinning{false};
      // A thread that holds a lock and never ends: destructors run at exit would wait on it.
      std::mutex held;
      std::thread busy([&] {
         std::lock_guard<std::mutex> hold(held);
         spinning = true;
         for (;;) {
            std::this_thread::yield();
         }
      });
      // Waits until the thread really holds the lock; otherwise Shutdown could run before there is
      // anything that could block it.
      while (!spinning) {
         std::this_thread::yield();
      }
      world.service->Shutdown();
      // Reached only if Shutdown returns, and then gives status 3, which fails the check for 0.
      // Because _exit runs no destructors, the unjoined thread does not turn this into an abort.
      _exit(3);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

TEST(KelServiceDumpPoll, DumpRequestsBetweenTwoPollsGiveOneDump) {
   InServiceChild([](ServiceWorld& world) {
      CsiTest::ManualWorkItems items;
      Ref<ServiceDumpCounter> dumps(new ServiceDumpCounter());
      Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>::AddListener(
          dumps.Get());
      // Starting the service must not write a dump by itself, so the count is still 0 before the
      // first request.
      world.service->Start();
      EXPECT_EQ(dumps->count.load(), 0);
      Csi::NoteDumpRequest();
      Csi::NoteDumpRequest();
      items.Advance(10000000);
      EXPECT_EQ(dumps->count.load(), 1);
      // A second poll without a new request writes nothing: the first poll used up both requests
      // at once.
      items.Advance(10000000);
      EXPECT_EQ(dumps->count.load(), 1);
      Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>::RemoveListener(
          dumps.Get());
   });
}

} // namespace
} // namespace KelServiceTest

namespace KelServiceTest {
namespace {

// The hook logs in through the service's own login with the port of the last successful
// login, which that login checks: before the management server's first login (port 0) every
// browser login is refused; after it the browser's users are checked at the agent's host agent.
TEST(KelServiceMobLogin, UsesThePortOfTheLastLoginAndTurnsFailuresIntoFalse) {
   InServiceChild([](ServiceWorld& world) {
      KelTest::DefaultLogCapture log;
      Ref<Pelion::Session> session = KelApiTest::MakeSession();
      Ref<KelApiTest::NotedResponse> response(new KelApiTest::NotedResponse());
      Ref<Ostra::Activation> call = KelApiTest::ServiceCall("login", session.Get(), response.Get());
      // Kel_MobLogin is given no session, so it finds it through this activation, which stays
      // current for the whole test.
      Ostra::ActivationScope scope(call.Get(), Ostra::GetCurrentActivation());
      EXPECT_FALSE(Kel_MobLogin("alice", "pw"));
      EXPECT_EQ(log.Count("[KelService] Refusing login on host-agent port 0: the host agent is "
                          "on port 443"),
                1)
          << log.Text();
      // A refused management login leaves the port as it was.
      EXPECT_THROW(world.service->Login("qoruser", "pw", 444),
                   Tovan::Fault::InvalidLogin::Exception);
      EXPECT_FALSE(Kel_MobLogin("alice", "pw"));
      // All three attempts so far were stopped by the port check, so nothing has reached the host
      // agent and the session holds no data.
      EXPECT_TRUE(world.access.calls.empty());
      EXPECT_FALSE(LoggedIn(*session));

      world.service->Login("qoruser", "pw", 443);
      // Drops the calls of the management login just made, so that the list below holds only those
      // of the hook.
      world.access.calls.clear();
      EXPECT_TRUE(Kel_MobLogin("alice", "pw"));
      EXPECT_EQ(world.access.calls,
                (std::vector<std::string>{"Authenticate alice 443", "Connect"}));
      world.access.authenticates = false;
      EXPECT_FALSE(Kel_MobLogin("alice", "pw"));
      // Three hook calls failed: two on the port and one on authentication. The direct Login on
      // port 444 is not among them, since its fault went to the caller.
      EXPECT_EQ(log.Count("[KelService] Failed to log into mob: "), 3) << log.Text();
      Kel_MobLogout(session.Get());
      EXPECT_TRUE(session->IsEnded());
   });
}

} // namespace
} // namespace KelServiceTest
