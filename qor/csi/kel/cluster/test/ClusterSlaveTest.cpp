// The master's slave record on the manual clock, with a fake cluster manager, a recording
// pinger and a connection that records what is sent.
#include "qor/csi/kel/cluster/ClusterSlave.h"

#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualWallClock.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Csi::Cluster::ClusterSlave;
using Pelion::Ref;
using State = Csi::SlaveInfo::SlaveState;

// Drives a ClusterSlave pass by pass and compares its state changes, pings, datastore checks and
// messages with what is expected. Time moves when a test advances the manual clock, so an advance
// of a second and one Tick stand for a main-loop pass. The slave calls out to FakeClusterManager,
// which hands it a RecordingPinger and calls straight back into it on a failure, while
// RecordingConnection keeps what it sends. Settings are put in place before the slave is built,
// and the tests read the fakes' counters and lists afterwards.
constexpr int64_t kSecond = 1000000;

class RecordingPinger : public Csi::Cluster::ClusterSlavePinger, public Pelion::ObjectImpl {
public:
   // Throws while `failingStarts` lasts, as the engine does for an address it cannot ping.
   void Start(uint32_t intervalUs) override {
      // Recorded before the throw, so starts counts failed tries too; the retry test relies on
      // that when it expects at least five entries from a pinger that never starts.
      starts.push_back(intervalUs);
      if (failingStarts > 0) {
         --failingStarts;
         throw Pelion::NotSupportedException();
      }
      pinging = true;
   }
   void Stop() override {
      ++stops;
      pinging = false;
   }
   bool IsPinging() override { return pinging; }

   std::vector<uint32_t> starts;
   int stops = 0;
   bool pinging = false;
   int failingStarts = 0;
};

class RecordingConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   void AsyncWrite(const Ref<MsgLib::Msg>& msg) override {
      if (failWrites) {
         throw Pelion::IOException();
      }
      sent.push_back(msg);
   }
   void AsyncRead() override {}
   void CloseAndWait() override {}
   void Close() override {}
   bool IsClosed() override { return false; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& address, uint32_t& port) override {
      address = "10.0.0.7";
      port = 8182;
   }
   void SetPeerId(const std::string&) override {}
   std::string GetPeerId() override { return ""; }
   void GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>& out) override { out = nullptr; }

   int Count(uint32_t type) const {
      int count = 0;
      for (const auto& msg : sent) {
         count += msg->GetType() == type ? 1 : 0;
      }
      return count;
   }

   bool failWrites = false;
   std::vector<Ref<MsgLib::Msg>> sent;
};

// Fails a slave the way the cluster manager does, and records what the record asks of it.
class FakeClusterManager : public Csi::Cluster::ClusterSlaveOwner {
public:
   const Csi::Cluster::ClusterSlaveSettings& GetSlaveSettings() override { return settings; }
   void CreateSlavePinger(const Csi::Cluster::ClusterPing::AddressList&, const std::string&,
                          Ref<Csi::Cluster::ClusterSlavePinger>& out) override {
      out = pinger;
   }
   bool StartHBDatastoreChecking(const std::string& path, ClusterSlave&) override {
      started.push_back(path);
      return path != refusedPath;
   }
   void StopHBDatastoreChecking(const std::string& path, ClusterSlave&) override {
      stopped.push_back(path);
   }
   void AddSlaveStateChange(ClusterSlave&, State state) override { states.push_back(state); }
   void HandleSlaveFailure(ClusterSlave& slave) override {
      ++failures;
      // Calls back into the slave before the slave's own call has returned, so the slave has to
      // cope with its state changing inside its failure report.
      slave.MarkUnreachableOrDead();
   }
   void ReleaseSlaveMountHosts(ClusterSlave& slave) override {
      ++removals;
      slave.SetMountHostsRemoved();
   }

   Csi::Cluster::ClusterSlaveSettings settings;
   Ref<RecordingPinger> pinger{new RecordingPinger()};
   std::vector<std::string> started;
   std::vector<std::string> stopped;
   std::vector<State> states;
   std::string refusedPath;
   int failures = 0;
   int removals = 0;
};

Ref<Csi::HostInfo> MakeHostInfo(const std::vector<std::string>& macs,
                                const std::vector<std::string>& datastores) {
   Ref<Csi::HostInfo> info(new Csi::HostInfo());
   info->SetHostId("host-7");
   info->GetMac()->GetElements() = macs;
   info->GetHeartbeatDatastore()->GetElements() = datastores;
   return info;
}

// Public: the transition table's steps drive it.
class ClusterSlaveTest : public ::testing::Test {
public:
   void SetUp() override { Ostra::InitTypes(); }

   void Make(const std::vector<std::string>& datastores, bool connected = true,
             const Csi::Cluster::OrfsHostUuid* hostUuid = nullptr) {
      // The clock's current time goes in as the start, so a silent slave's time-outs count from
      // here. That lets the table run its rows on one clock without resetting it.
      slave = new ClusterSlave(manager, 1, connected ? connection.Get() : nullptr,
                               MakeHostInfo({"00:11:22:33:44:55"}, datastores), {}, 9, time.Now(),
                               hostUuid);
   }
   // One main-loop pass a second, for `seconds` seconds.
   void TickFor(int seconds, bool reply) {
      for (int i = 0; i < seconds; ++i) {
         // The clock moves first and the reply comes after the pass, so a heartbeat is answered in
         // the second it was sent and the next pass may send another. Without replies the first
         // one stays pending.
         time.Advance(kSecond);
         slave->Tick();
         if (reply) {
            slave->HeartbeatReplyReceived();
         }
      }
   }
   // From Live to KELUnreachable, then the ping time-out without echoes.
   void SilentThroughPingTimeout() {
      // Takes six seconds of clock time in all: the two passes here run at the same instant, and
      // the sixth pass of TickFor is the first one more than 5 s after pinging began.
      slave->SetDeadConnection();
      slave->Tick(); // unreachable, pinging
      slave->Tick(); // pinger started
      TickFor(6, false);
   }

   CsiTest::ManualWorkItems time;
   FakeClusterManager manager;
   Ref<RecordingConnection> connection{new RecordingConnection()};
   Ref<ClusterSlave> slave;
};

// One row of the table. Times are in seconds and get multiplied by kSecond before use. An empty
// datastores list leaves the pings alone to decide on death, and an empty wantStates also means
// that no mount hosts are released.
struct Transition {
   const char* name;
   int64_t icmpPingTimeoutS;
   int64_t afterDeathS;
   std::vector<std::string> datastores;
   std::function<void(ClusterSlaveTest&)> run;
   std::vector<State> wantStates;
   // What the slave says of itself, not what the pinger does: a Dead slave answers false although
   // its pinger was started again at the 10 s interval.
   bool wantPinging;
   bool wantChecking;
};

TEST_F(ClusterSlaveTest, TransitionTable) {
   const std::vector<std::string> kOne = {"/orfs/volumes/ds1"};
   const Transition kTransitions[] = {
       {"dead connection, pinging on: unreachable",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           // The slave counts as pinging after this single pass, one pass before the pinger itself
           // is started.
           t.slave->SetDeadConnection();
           t.slave->Tick();
        },
        {State::KELUnreachable},
        true,
        true},
       {"reply overdue, pinging off: dead, checks stopped, no partition",
        0,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           t.TickFor(4, false); // pending past 3 s: checking starts
           EXPECT_TRUE(t.slave->IsDatastoreChecking());
           // 4 s and 7 s make 11 s without a reply, the first pass beyond the 10 s heartbeat
           // time-out. With a ping time-out of 0 the slave goes straight to Dead, and the
           // datastore heartbeat after that must not turn it into Partitioned.
           t.TickFor(7, false);
           t.slave->DatastoreHeartbeatSeen();
           t.TickFor(2, false);
        },
        {State::Dead},
        false,
        false},
       {"send failure: unreachable",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           // No time passes here: the first pass sends a heartbeat at once, the write throws, and
           // the same pass has to mark the connection dead and report the failure without leaving
           // a heartbeat pending.
           t.connection->failWrites = true;
           t.slave->Tick();
           EXPECT_TRUE(t.slave->IsDeadConnection());
           EXPECT_FALSE(t.slave->IsHeartbeatPending());
        },
        {State::KELUnreachable},
        true,
        true},
       {"no echo, no heartbeat datastores: dead",
        5,
        3600,
        {},
        [](ClusterSlaveTest& t) { t.SilentThroughPingTimeout(); },
        {State::KELUnreachable, State::Dead},
        false,
        false},
       {"no echo, checking: the datastore check decides",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) { t.SilentThroughPingTimeout(); },
        {State::KELUnreachable},
        false,
        true},
       {"datastore heartbeats stale for 15 s: dead",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           // Six seconds pass in here and ten below, so the check is 16 s old at the end, just
           // past the 15 s limit. It keeps running after death, because the 3600 s watch has only
           // begun.
           t.SilentThroughPingTimeout();
           t.TickFor(10, false); // 16 s since checking began
        },
        {State::KELUnreachable, State::Dead},
        false,
        true},
       {"datastore heartbeat advances: partitioned",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           t.SilentThroughPingTimeout();
           // Twenty passes outlast the 15 s stale limit, but the heartbeat seen before each pass
           // is just one second old by then. Partitioned appears once in the list although the
           // loop runs on, so a state that holds is not reported again.
           for (int i = 0; i < 20; ++i) { // stays while the heartbeat advances
              t.slave->DatastoreHeartbeatSeen();
              t.TickFor(1, false);
           }
        },
        {State::KELUnreachable, State::Partitioned},
        false,
        true},
       {"dead, heartbeat advances again: partitioned",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           t.SilentThroughPingTimeout();
           t.TickFor(10, false);
           t.slave->DatastoreHeartbeatSeen();
           t.TickFor(1, false);
           EXPECT_EQ(t.manager.stopped.size(), 1u); // restarted afresh
           EXPECT_EQ(t.manager.started.size(), 2u);
        },
        {State::KELUnreachable, State::Dead, State::Partitioned},
        false,
        true},
       {"dead, echo reply: unreachable and pinging",
        5,
        3600,
        {},
        [](ClusterSlaveTest& t) {
           t.SilentThroughPingTimeout();
           // An echo can still arrive here since a Dead slave keeps being pinged, at 10 s instead
           // of 1 s. The two stops fall between the three starts checked below, whose intervals
           // are 1 s, 10 s and 1 s again.
           t.slave->IcmpReplyReceived();
           t.TickFor(1, false);
           EXPECT_EQ(t.manager.pinger->stops, 2);
           t.TickFor(1, false); // the ICMP check pings again at the short interval
           EXPECT_EQ(t.manager.pinger->starts, (std::vector<uint32_t>{1000000, 10000000, 1000000}));
        },
        {State::KELUnreachable, State::Dead, State::KELUnreachable},
        true,
        false},
       {"dead, no heartbeat after death: checking stopped",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) {
           t.SilentThroughPingTimeout();
           t.TickFor(10, false);
           // Exactly 3600 s after death is not yet past the limit, so checking is still on; the
           // one pass after it makes 3601 s and stops it.
           t.TickFor(3600, false);
           EXPECT_TRUE(t.slave->IsDatastoreChecking());
           t.TickFor(1, false);
        },
        {State::KELUnreachable, State::Dead},
        false,
        false},
       {"dead with no after-death watch: checking stopped at once",
        5,
        0,
        kOne,
        [](ClusterSlaveTest& t) {
           t.SilentThroughPingTimeout();
           t.TickFor(10, false);
        },
        {State::KELUnreachable, State::Dead},
        false,
        false},
       {"late reply counted, stays unreachable",
        5,
        3600,
        {},
        [](ClusterSlaveTest& t) {
           // Unreachable at 11 s. The reply that comes then raises the count but does not make the
           // slave Live again, and the two passes that follow are too few for the 5 s ping
           // time-out to end in Dead.
           t.TickFor(11, false);
           t.slave->HeartbeatReplyReceived();
           t.TickFor(2, false);
           EXPECT_EQ(t.slave->GetReplyCount(), 1u);
        },
        {State::KELUnreachable},
        true,
        false},
       {"replies in time: stays live",
        5,
        3600,
        kOne,
        [](ClusterSlaveTest& t) { t.TickFor(30, true); },
        {},
        false,
        false},
   };
   for (const Transition& c : kTransitions) {
      SCOPED_TRACE(c.name);
      // The slave works on this very object by reference, so it is reset in place. That empties
      // the lists and brings a new pinger and default settings, which is why the row's limits are
      // set after it and before Make.
      manager = FakeClusterManager();
      manager.settings.icmpPingTimeoutUs = c.icmpPingTimeoutS * kSecond;
      manager.settings.afterDeathHeartbeatTimeoutUs = c.afterDeathS * kSecond;
      connection = new RecordingConnection();
      Make(c.datastores);
      c.run(*this);
      EXPECT_EQ(manager.states, c.wantStates);
      EXPECT_EQ(slave->IsPinging(), c.wantPinging);
      EXPECT_EQ(slave->IsDatastoreChecking(), c.wantChecking);
      EXPECT_EQ(manager.removals, c.wantStates.empty() ? 0 : 1);
      slave = nullptr;
   }
}

// A pinger that cannot start still lets the ping time-out run from its first try, so the host
// is declared Dead as one that never answers would be. A silent host is unreachable at 11 s
// (past the 10 s heartbeat time-out) and, with no echo for more than 5 s, Dead at 17 s; with a
// heartbeat datastore, whose check began at 4 s (the heartbeat pending past 3 s), the check
// decides once its heartbeats are stale for more than 15 s: at 20 s. A pinger that starts on
// a later try is answered as usual.
TEST_F(ClusterSlaveTest, APingerThatCannotStartStillEndsInDeadWithinTheTimeOuts) {
   struct Case {
      const char* name;
      int failingStarts;
      std::vector<std::string> datastores;
      bool echoes;
      int deadAfterS; // 0: not Dead after a minute
   };
   const Case kCases[] = {
       {"never starts, no heartbeat datastore", 1000, {}, false, 17},
       {"never starts, heartbeat datastore stale", 1000, {"/orfs/volumes/ds1"}, false, 20},
       {"starts on the third try, echoes come", 2, {}, true, 0},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      manager = FakeClusterManager();
      manager.pinger->failingStarts = c.failingStarts;
      connection = new RecordingConnection();
      Make(c.datastores);
      int deadAt = 0;
      for (int second = 1; second <= 60 && deadAt == 0; ++second) {
         time.Advance(kSecond);
         if (c.echoes && manager.pinger->pinging) {
            slave->IcmpReplyReceived();
         }
         slave->Tick();
         if (slave->GetState() == State::Dead) {
            deadAt = second;
         }
      }
      EXPECT_EQ(deadAt, c.deadAfterS);
      // Failed tries count too. From unreachable at 11 s to Dead at 17 s there are at least five
      // passes to try in; the echoing case needs two failures and one success, which makes three.
      EXPECT_GE(manager.pinger->starts.size(), c.echoes ? 3u : 5u) << "retried every pass";
      if (c.echoes) {
         EXPECT_EQ(slave->GetState(), State::KELUnreachable);
         EXPECT_TRUE(slave->IsPinging());
      }
      slave = nullptr;
   }
}

// The time stamps carry the wall clock, and follow it when it steps.
TEST_F(ClusterSlaveTest, OneHeartbeatOutstandingAndTimestampsEveryInterval) {
   const int64_t wallNow = int64_t(1700000000) * kSecond;
   // This clock is not handed to the slave, yet the stamps must carry its time. It stands still
   // while the manual work-item clock advances, which shows that the sending interval is not
   // measured on it.
   Pelion::System::Testing::ManualWallClock wallClock(wallNow);
   auto lastStamp = [&] {
      const MsgLib::Msg& msg = *connection->sent.back();
      EXPECT_EQ(msg.GetType(), 4u);
      EXPECT_EQ(msg.GetBodyLength(), 8u);
      return int64_t(Csi::Cluster::LoadLE64(reinterpret_cast<const uint8_t*>(msg.GetBody())));
   };
   time.Advance(601 * kSecond); // up longer than the interval: the first pass sends one
   Make({});
   slave->Tick();
   ASSERT_EQ(connection->sent.size(), 2u);
   EXPECT_EQ(connection->sent[0]->GetType(), 3u);
   EXPECT_EQ(connection->sent[0]->GetLength(), 8u);
   EXPECT_EQ(lastStamp(), wallNow);

   TickFor(3, false); // pending: nothing more is sent
   EXPECT_EQ(connection->sent.size(), 2u);
   slave->HeartbeatReplyReceived();
   // One heartbeat from the first pass and one from each of these 597 give 598. The clock is now 3
   // + 597 = 600 s past the first timestamp, which is not yet enough for a second one.
   TickFor(597, true);
   EXPECT_EQ(connection->Count(3), 598);
   EXPECT_EQ(connection->Count(4), 1);
   // Stepping the wall clock back an hour must not delay the timestamp, which falls due by the
   // other clock; it just changes the time carried.
   wallClock.Set(wallNow - 3600 * kSecond);
   TickFor(1, true); // 601 s since the last timestamp
   EXPECT_EQ(connection->Count(4), 2);
   EXPECT_EQ(lastStamp(), wallNow - 3600 * kSecond);
}

TEST_F(ClusterSlaveTest, SendWithoutConnectionIsNotInitialized) {
   Make({}, false);
   try {
      slave->Send(new MsgLib::Msg(0, 3));
      ADD_FAILURE() << "no throw";
   } catch (const Pelion::NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "Not initialized");
   }
   // A never-connected host is marked at once and never fails a heartbeat send.
   slave->MarkUnreachableOrDead();
   TickFor(2, false);
   EXPECT_EQ(manager.states, std::vector<State>{State::KELUnreachable});
}

TEST_F(ClusterSlaveTest, RefusedDatastoreCheckIsRetried) {
   manager.refusedPath = "/orfs/volumes/ds2";
   Make({"/orfs/volumes/ds1", "/orfs/volumes/ds2"});
   SilentThroughPingTimeout();
   EXPECT_EQ(slave->GetDatastoresUnderCheck().size(), 1u);
   const size_t triesBefore = manager.started.size();
   manager.refusedPath.clear();
   TickFor(1, false);
   // Exactly one more try: the refused path is asked for again, and the check already running is
   // not started a second time.
   EXPECT_EQ(manager.started.size(), triesBefore + 1);
   EXPECT_EQ(slave->GetDatastoresUnderCheck().size(), 2u);
}

// A datastore change stops and starts just the checks that differ, while a lost MAC restarts all
// of them; a mere change of order does neither. In the last case, going from /d1 and /d2 to /d2
// and /d3 stops /d1, starts /d3 and leaves /d2 running.
TEST_F(ClusterSlaveTest, UpdateHostInfoRestartsChecksOnlyWhenAMacGoes) {
   struct Case {
      const char* name;
      std::vector<std::string> macs;
      std::vector<std::string> datastores;
      std::vector<std::string> wantStopped;
      std::vector<std::string> wantStarted;
   };
   const Case kCases[] = {
       {"order only", {"bb", "aa"}, {"/d1", "/d2"}, {}, {}},
       {"mac removed", {"aa"}, {"/d1", "/d2"}, {"/d1", "/d2"}, {"/d1", "/d2"}},
       {"datastore added and removed", {"aa", "bb"}, {"/d2", "/d3"}, {"/d1"}, {"/d3"}},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      manager = FakeClusterManager();
      slave = new ClusterSlave(manager, 1, connection.Get(),
                               MakeHostInfo({"aa", "bb"}, {"/d1", "/d2"}), {}, 9, 0, nullptr);
      slave->StartDatastoreHeartbeatChecks();
      // Forgets the starts of the initial checks, so the list holds just what UpdateHostInfo
      // causes.
      manager.started.clear();
      slave->UpdateHostInfo(MakeHostInfo(c.macs, c.datastores));
      std::vector<std::string> stopped = manager.stopped;
      std::vector<std::string> started = manager.started;
      std::sort(stopped.begin(), stopped.end());
      std::sort(started.begin(), started.end());
      EXPECT_EQ(stopped, c.wantStopped);
      EXPECT_EQ(started, c.wantStarted);
      EXPECT_EQ(slave->GetDatastoresUnderCheck().size(), c.datastores.size());
      EXPECT_EQ(slave->GetHostInfo()->GetMac()->GetElements(), c.macs);
   }
}

TEST_F(ClusterSlaveTest, StateNamesAndDump) {
   const std::pair<State, const char*> kNames[] = {
       {State::Live, "Live"},         {State::KELUnreachable, "KELUnreachable"},
       {State::Dead, "Dead"},         {State::Partitioned, "Partitioned"},
       {State::Isolated, "Isolated"},
   };
   for (const auto& [state, name] : kNames) {
      EXPECT_EQ(Csi::Cluster::SlaveStateToString(state), name);
   }
   // The UUID of its hello.
   const Csi::Cluster::OrfsHostUuid uuid =
       KelClusterTest::MakeUuid(0x5f000001, 0x1234, 0x4242, 0x0211aaaabbcc);
   Make({}, true, &uuid);
   TickFor(2, false);
   Ref<Pelion::StringWriter> live = Pelion::NewStringWriter();
   slave->Dump(*live, "> ");
   // The UUID's numbers come out in decimal: 0x5f000001 is 1593835521, 0x1234 is 4660 and 0x4242
   // is 16962. The two silent passes give 2000000 microseconds since the last reply, counted from
   // construction because no reply came.
   EXPECT_EQ(live->GetString(), "> Slave @ hostId=host-7 ipAddr=10.0.0.7 port=8182\n"
                                ">    state=Live electionId=9\n"
                                ">    netHeartbeat: timeSinceLastReply=2000000 pending=true "
                                "count=0\n"
                                ">    HostUUID: timestamp 1593835521.4660 rand 16962 mac "
                                "02:11:aa:aa:bb:cc\n");
   slave->MarkUnreachableOrDead();
   slave->Tick();
   // Three seconds after pinging began give the 3000000 in the expected text. In this state the
   // ping line takes the place of the heartbeat and UUID lines.
   TickFor(3, false);
   Ref<Pelion::StringWriter> unreachable = Pelion::NewStringWriter();
   slave->Dump(*unreachable, "");
   EXPECT_EQ(unreachable->GetString(), "Slave @ hostId=host-7 ipAddr=10.0.0.7 port=8182\n"
                                       "   state=KELUnreachable electionId=9\n"
                                       "   icmpPing: timeSinceLastReply=3000000\n");
}

} // namespace
