// The key-value store: the master's writes with their proposals and the quorum wait, the
// versions of a new term, the slave's order rule and sender check, and the key watchers.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "gen/csi/KeyValue.h"
#include "qor/csi/kel/cluster/KvStoreMessages.h"
#include "testsupport/Waits.h"

#include <thread>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::KvProposal;

// Runs the key-value store of host-1 as master and as slave against a FakeConnection. A version is
// one number with the term in the upper 32 bits and the counter in the lower, so {5, 10} is 5 *
// 4294967296 + 10 = 21474836490. Master brings the manager to a quorum with host-2; its writes
// leave as messages of type 30, which Proposals decodes, and Answer returns type 31. Slave is
// handed type 30 and its type 31 replies are inspected. Both write the start files before making
// the manager, because the stored version decides which one comes next.
int64_t Version(uint32_t term, uint32_t counter) {
   return int64_t((uint64_t(term) << 32) | counter);
}

Ref<Csi::KvStore> Store(int64_t version,
                        const std::vector<std::pair<std::string, std::string>>& kv) {
   Ref<Csi::KvStore> store = new Csi::KvStore();
   // Matches the domain of the host list in WriteFiles; a store that names another cluster is
   // refused.
   store->SetFaultDomainId("domain-a");
   store->SetVersion(version);
   for (const auto& [key, value] : kv) {
      Ref<Csi::KeyValue> entry = new Csi::KeyValue();
      entry->SetKey(key);
      entry->SetValue(value);
      store->GetKeyValues()->Append(entry.Get());
   }
   return store;
}

void WriteFiles(World& world, int64_t storeVersion) {
   // The first line is the host's own id and the XML list follows, so tests with these files need
   // no SetHostId.
   world.dir.Write("hostlist", "host-1\n" + QorOstra::SerializeToXml(
                                                List("domain-a", 3,
                                                     {Host("host-1", "AA:01", "127.0.0.1"),
                                                      Host("host-2", "BB:02", "127.0.0.2")})
                                                    .Get(),
                                                "csi.version.version1", false));
   // A negative version leaves the kvstore file out. Otherwise the store starts with a = 1 and is
   // written compressed, unlike the host list.
   if (storeVersion >= 0) {
      world.dir.Write("kvstore", CompressedFile(Store(storeVersion, {{"a", "1"}}).Get()));
   }
}

// The proposals a connection was sent, decoded.
std::vector<KvProposal> Proposals(FakeConnection& connection, uint32_t type) {
   // Held for the whole walk, because a writer thread may be sending at the same time. The result
   // is a copy that callers can use without the lock.
   std::lock_guard<std::mutex> hold(connection.lock);
   std::vector<KvProposal> out;
   for (const auto& msg : connection.sent) {
      KvProposal proposal;
      // The type is tested first, so other messages are never decoded. A body that fails to decode
      // is left out of the result.
      if (msg->GetType() == type &&
          Csi::Cluster::ReadKvProposal(reinterpret_cast<const uint8_t*>(msg->GetBody()),
                                       msg->GetBodyLength(), proposal)) {
         out.push_back(proposal);
      }
   }
   return out;
}

struct Watched {
   std::mutex lock;
   std::vector<std::string> calls;
   std::function<void(const std::string&)> Recorder(const std::string& name) {
      // Keeps a plain pointer to this Watched, which must still exist whenever the watcher is
      // called. An entry reads name:key, such as second:a, and so tells which of two watchers of
      // one key ran.
      return [this, name](const std::string& key) {
         std::lock_guard<std::mutex> hold(lock);
         calls.push_back(name + ":" + key);
      };
   }
};

// host-1 as master with host-2 its live slave on `connection`.
struct Master {
   Master(World& world, int64_t storeVersion) : world(world) {
      WriteFiles(world, storeVersion);
      manager = world.Make();
      manager->StartQueues();
      loop.prevHostList = manager->GetHostListRef();
      manager->ElectionStateChanged(4, 6, nullptr);
      Pass();
      // The Hello is handed in after the pass that follows the election change, and another pass
      // runs before the cluster state is computed. At the end of this sequence HasQuorum is true,
      // which an acknowledged write depends on.
      manager->ReadComplete(connection.Get(), Hello("host-2", 4).Get());
      Pass();
      Csi::Notifications::CompleteClusterState state;
      manager->ComputeCompleteClusterState(state);
   }
   // One turn of the main loop on the test's own thread; loop keeps its state between turns.
   void Pass() { manager->MainLoopIteration(loop, false); }
   // Answers the last proposal sent with `ack`.
   void Answer(bool ack) {
      // Needs a proposal to have been sent, as back() on an empty vector is undefined. The reply
      // is that proposal without its XML, so it carries the version the blocked write is waiting
      // for.
      KvProposal reply = Proposals(*connection, 30).back();
      reply.xml.clear();
      reply.ack = ack;
      manager->ReadComplete(connection.Get(), Csi::Cluster::MakeKvProposal(31, reply).Get());
   }

   World& world;
   Ref<ClusterManagerImpl> manager;
   ClusterManagerImpl::MainLoopState loop;
   Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
};

// The first write of a master term moves both halves on: {5, 10} becomes {6, 11}; the next
// adds one. The write returns once the slave acknowledged that version.
TEST(ClusterManagerKvStore, MasterWriteWaitsForTheSlavesAcknowledgement) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Master m(world, Version(5, 10));
      ASSERT_TRUE(m.manager->HasQuorum());
      std::atomic<int> result{-1};
      // SetKey blocks until the slave answers, so it runs on its own thread while this one plays
      // the slave. result stays -1 until the call has returned.
      std::thread writer([&] { result = m.manager->SetKey("b", "2") ? 1 : 0; });
      ASSERT_TRUE(KelTest::WaitUntil([&] { return !Proposals(*m.connection, 30).empty(); }))
          << log.Text();
      const KvProposal sent = Proposals(*m.connection, 30).back();
      EXPECT_EQ(sent.version, Version(6, 11));
      EXPECT_TRUE(sent.isUpdate);
      EXPECT_FALSE(sent.isDelete);
      EXPECT_EQ(sent.xmlLength, sent.xml.size());
      // A refusal does not end the wait: the write keeps blocking, and a later acknowledgement of
      // the same version still completes it.
      m.Answer(false);
      EXPECT_FALSE(KelTest::WaitUntil([&] { return result != -1; }, KelTest::kMustNotHappen));
      m.Answer(true);
      writer.join();
      EXPECT_EQ(result, 1);
      std::string value;
      EXPECT_TRUE(m.manager->GetKey("b", value));
      EXPECT_EQ(value, "2");
      // Key a came from the start file, so writing b adds to the store and does not replace it.
      EXPECT_TRUE(m.manager->GetKey("a", value));

      std::thread second([&] { result = m.manager->SetKey("c", "3") ? 1 : 0; });
      // result still holds 1 from the first write and cannot show progress, so the number of
      // proposals is watched instead.
      ASSERT_TRUE(KelTest::WaitUntil([&] { return Proposals(*m.connection, 30).size() == 2; }));
      EXPECT_EQ(Proposals(*m.connection, 30).back().version, Version(6, 12));
      m.Answer(true);
      second.join();
      EXPECT_EQ(result, 1);
   });
}

// Without an acknowledgement in kel.QuorumTimeout the write fails, yet stays applied.
TEST(ClusterManagerKvStore, NoAcknowledgementFailsButKeepsTheKey) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          Master m(world, Version(1, 1));
          // With a time-out of 0 and no answer the call comes back by itself, so no writer thread
          // is needed.
          EXPECT_FALSE(m.manager->SetKey("b", "2"));
          EXPECT_EQ(log.Count("Timed out awaiting quorum"), 1);
          EXPECT_EQ(log.Count("[ClusterManagerImpl::SetKvStore] No quorum to accept the proposal"),
                    1);
          std::string value;
          EXPECT_TRUE(m.manager->GetKey("b", value));
          // DeleteKey returns false for two reasons: here the key does not exist, below the key is
          // removed but nobody acknowledged. Only the log and a later GetKey tell them apart.
          EXPECT_FALSE(m.manager->DeleteKey("missing"));
          EXPECT_EQ(log.Count("Cannot delete non-existent key missing"), 1);
          // A deletion goes out as one entry with the delete flag, and is applied here.
          EXPECT_FALSE(m.manager->DeleteKey("a"));
          // The deletion was sent last, after the proposal for b, so back() picks it.
          const KvProposal deletion = Proposals(*m.connection, 30).back();
          EXPECT_TRUE(deletion.isDelete);
          EXPECT_NE(deletion.xml.find("<key>a</key>"), std::string::npos) << deletion.xml;
          EXPECT_FALSE(m.manager->GetKey("a", value));
       },
       AgentConfig("<QuorumTimeout>0</QuorumTimeout>"));
}

// A first start without files: the host list that names the cluster comes later, and the
// store follows it, so that the master's writes are not refused as another cluster's.
TEST(ClusterManagerKvStore, StoreFollowsTheClusterOfALaterHostList) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          Ref<ClusterManagerImpl> manager = world.Make();
          // No file names the host, so the id and then the member list are given by hand once the
          // manager exists.
          manager->SetHostId("host-1");
          manager->UpdateMembershipList(
              List("domain-a", 3,
                   {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2")}));
          ClusterManagerImpl::MainLoopState loop;
          loop.prevHostList = manager->GetHostListRef();
          manager->ElectionStateChanged(4, 6, nullptr);
          manager->MainLoopIteration(loop, false);
          Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
          manager->ReadComplete(connection.Get(), Hello("host-2", 4).Get());
          manager->MainLoopIteration(loop, false);
          Csi::Notifications::CompleteClusterState state;
          manager->ComputeCompleteClusterState(state);
          // The result is ignored, since nobody acknowledges within a time-out of 0; what counts
          // is that the key is applied on this host.
          manager->SetKey("b", "2");
          std::string value;
          EXPECT_TRUE(manager->GetKey("b", value)) << log.Text();
          EXPECT_EQ(log.Count("not persisting object"), 0);
       },
       AgentConfig("<QuorumTimeout>0</QuorumTimeout>"));
}

TEST(ClusterManagerKvStore, WritesOnlyOnAMaster) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      WriteFiles(world, 1);
      Ref<ClusterManagerImpl> manager = world.Make();
      // No election change was delivered, so this host is not a master. Both write paths are
      // refused for the same reason, hence the two equal log lines.
      EXPECT_FALSE(manager->SetKey("b", "2"));
      EXPECT_FALSE(manager->DeleteKey("a"));
      EXPECT_EQ(log.Count("Write failed. Reason: Not a master"), 2);
   });
}

// host-1 as slave of a master whose messages the test hands in.
struct Slave {
   Slave(World& world, int64_t storeVersion) {
      WriteFiles(world, storeVersion);
      manager = world.Make();
      manager->StartQueues();
      loop.prevHostList = manager->GetHostListRef();
      manager->ElectionStateChanged(4, 4, nullptr);
      manager->MainLoopIteration(loop, false);
   }
   // The reply sent to the proposal, or none.
   std::vector<KvProposal> Propose(int64_t version, const Ref<Csi::KvStore>& store, bool isDelete) {
      KvProposal proposal;
      proposal.version = version;
      proposal.isUpdate = true;
      proposal.isDelete = isDelete;
      proposal.xml = QorOstra::SerializeToXml(store.Get(), "csi.version.version1", false);
      // Replies pile up on the connection, so the count before the call marks where new ones
      // begin: with one older reply, before is 1 and that entry is erased from the result.
      const size_t before = Proposals(*connection, 31).size();
      // Called directly because ReadComplete would drop the message: this connection is not known
      // as the master's. The reply is already on the connection when the call returns.
      manager->ProcessProposalFromMaster(connection.Get(),
                                         Csi::Cluster::MakeKvProposal(30, proposal).Get());
      std::vector<KvProposal> replies = Proposals(*connection, 31);
      replies.erase(replies.begin(), replies.begin() + std::ptrdiff_t(before));
      return replies;
   }
   Ref<ClusterManagerImpl> manager;
   ClusterManagerImpl::MainLoopState loop;
   Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
};

struct OrderCase {
   uint32_t term;
   uint32_t counter;
   bool replied;
   bool applied;
};

// At {5, 10}: the next counter and the first of a new term apply, the current version is only
// acknowledged, anything else is ignored until the slave fetches.
TEST(ClusterManagerKvStore, SlaveTakesProposalsOnlyInOrder) {
   // A new version needs counter 11 whether the term is 5 or 6, so {6, 12} leaves a gap just as
   // {5, 12} does.
   const OrderCase kCases[] = {
       {5, 11, true, true},   {6, 11, true, true},   {5, 10, true, false},
       {5, 12, false, false}, {6, 12, false, false},
   };
   for (const OrderCase& c : kCases) {
      SCOPED_TRACE(std::to_string(c.term) + "/" + std::to_string(c.counter));
      // Each case gets a manager of its own, since an applied proposal would move the version on
      // and change what the next case is measured against.
      InChild([&](World& world, KelTest::DefaultLogCapture& log) {
         Slave s(world, Version(5, 10));
         const int64_t version = Version(c.term, c.counter);
         const std::vector<KvProposal> replies =
             s.Propose(version, Store(version, {{"b", "2"}}), false);
         ASSERT_EQ(replies.size(), c.replied ? 1u : 0u);
         if (c.replied) {
            EXPECT_TRUE(replies[0].ack);
            EXPECT_EQ(replies[0].version, version);
            EXPECT_EQ(replies[0].xmlLength, 0u);
         } else {
            // The number is {5, 10} in its combined form, the version that remains current after
            // the refusal.
            EXPECT_EQ(log.Count("Reject out of order proposal (Current: 21474836490"), 1)
                << log.Text();
         }
         std::string value;
         EXPECT_EQ(s.manager->GetKey("b", value), c.applied);
         // The proposed store lacks a, yet a stays: an update merges its entries into the store.
         EXPECT_TRUE(s.manager->GetKey("a", value));
      });
   }
}

// A deletion removes the key and calls its watcher (only the last one registered); a value
// that did not change calls nobody; a full store drops what it lacks.
TEST(ClusterManagerKvStore, WatchersHearOfChangedAndRemovedKeysOnly) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Slave s(world, Version(5, 10));
      Watched watched;
      s.manager->WatchKey("a", watched.Recorder("first"), true);
      s.manager->WatchKey("a", watched.Recorder("second"), true);
      s.manager->WatchKey("b", watched.Recorder("b"), true);

      // The version moves on to {5, 11} but the value of a is still 1; watchers go by the value,
      // not the version.
      s.Propose(Version(5, 11), Store(Version(5, 11), {{"a", "1"}}), false);
      // Moves no time but lets work that is already due run, so an empty list means that no
      // watcher was called.
      world.clock.Advance(0);
      EXPECT_TRUE(watched.calls.empty());

      // For a deletion the store names the key to remove. {5, 12} is in order only because the
      // unchanged write above was applied as {5, 11}.
      const std::vector<KvProposal> replies =
          s.Propose(Version(5, 12), Store(Version(5, 12), {{"a", ""}}), true);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_TRUE(replies[0].ack);
      EXPECT_TRUE(replies[0].isDelete);
      world.clock.Advance(0);
      EXPECT_EQ(watched.calls, std::vector<std::string>{"second:a"});
      std::string value;
      EXPECT_FALSE(s.manager->GetKey("a", value));

      // The last argument makes this an update, which adds b and c. The false result on a slave
      // does not mean that nothing changed: b can be read right after.
      ASSERT_TRUE(s.manager->SetKvStore(Store(Version(5, 13), {{"b", "2"}, {"c", "3"}}), "",
                                        true) == false);
      EXPECT_TRUE(s.manager->GetKey("b", value));
      // Without the update flag the store is the whole content, so c stays and b goes. Nothing ran
      // the clock in between, yet both changes of b are reported: one b:b for adding it, one for
      // removing it. c has no watcher.
      s.manager->SetKvStore(Store(Version(5, 14), {{"c", "3"}}), "", false);
      world.clock.Advance(0);
      EXPECT_FALSE(s.manager->GetKey("b", value));
      EXPECT_EQ(watched.calls, (std::vector<std::string>{"second:a", "b:b", "b:b"}));
   });
}

// Only the master's connection may propose; another peer's proposal changes nothing and is
// not answered.
TEST(ClusterManagerKvStore, ProposalFromAnotherConnectionChangesNothing) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Slave s(world, Version(5, 10));
      KvProposal proposal;
      proposal.version = Version(5, 11);
      proposal.isUpdate = true;
      proposal.xml = QorOstra::SerializeToXml(Store(proposal.version, {{"b", "2"}}).Get(),
                                              "csi.version.version1", false);
      // Goes through ReadComplete, where the sender is checked, unlike Propose. {5, 11} would be
      // in order, so the version is not the reason for the drop.
      s.manager->ReadComplete(s.connection.Get(), Csi::Cluster::MakeKvProposal(30, proposal).Get());
      std::string value;
      EXPECT_FALSE(s.manager->GetKey("b", value));
      EXPECT_TRUE(Proposals(*s.connection, 31).empty());
      EXPECT_EQ(log.Count("Dropping message 30 from"), 1);

      // A body that does not match its length field is refused without reply.
      Ref<MsgLib::Msg> bad = Csi::Cluster::MakeKvProposal(30, proposal);
      // Overwrites the length field at the start of the body with 1, while the XML is much longer.
      // The message then goes straight to ProcessProposalFromMaster, so the length check refuses
      // it and not the sender check.
      Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(bad->GetBody()), 1);
      s.manager->ProcessProposalFromMaster(s.connection.Get(), bad.Get());
      EXPECT_EQ(log.Count("Key value store proposal has wrong length"), 1);
      EXPECT_TRUE(Proposals(*s.connection, 31).empty());
   });
}

} // namespace
} // namespace ClusterManagerTest
