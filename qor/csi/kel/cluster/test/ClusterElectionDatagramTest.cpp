// The election datagram on the wire, the checks a received one passes, the version exchange
// and the candidate order.
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Csi::Cluster::ClusterElection;
using Csi::Cluster::ElectionDatagram;
using Csi::Cluster::kElectionMsgSize;
using KelElectionTest::ElectionHost;
using KelElectionTest::MakeHostList;
using KelElectionTest::MemoryNetwork;
using Pelion::Ref;
using Pelion::System::Testing::ManualClock;

// Checks the election datagram without a running cluster where possible: most tests build a
// Receiver, hand a datagram straight to the election's checks and look at the return value, the
// log, the version callback and what the in-memory network recorded as sent. Two tests start the
// election instead and feed it short datagrams, because the size of its complaint table depends on
// the loop and on the manual clock. The last test compares two datagrams directly. Expected log
// lines contain the sender's address, so the addresses a test hands out are part of what it
// expects.
std::string Hex(const uint8_t* bytes, size_t count) {
   static const char kDigits[] = "0123456789abcdef";
   std::string text;
   for (size_t i = 0; i < count; ++i) {
      // The high half of a byte comes first, so 0x29 gives "29" and the text reads in memory
      // order, whatever the byte order of the field.
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 15];
   }
   return text;
}

// The election of host-a (127.0.0.1) in a list with host-b, not started: its checks are
// called directly.
struct Receiver {
   Receiver()
       : network(clock), host(network.Attach("127.0.0.1"),
                              MakeHostList({{"host-a", {"127.0.0.1"}}, {"host-b", {"127.0.0.2"}}}),
                              "host-a", 2, Settings()) {}

   static Csi::Cluster::ClusterElectionSettings Settings() {
      Csi::Cluster::ClusterElectionSettings settings = KelElectionTest::TestSettings();
      // Eight different bytes, so a swapped or shifted field shows in the layout test. In decimal
      // this is 1234605616436508552, the number the build mismatch line is expected to print.
      settings.buildNumber = 0x1122334455667788ULL;
      settings.tcpPort = 9001;
      return settings;
   }

   // A well-formed datagram of host-b in the same fault domain, host-list version 7.
   static ElectionDatagram FromHostB(uint32_t type) {
      ElectionDatagram datagram;
      datagram.SetType(type);
      datagram.SetBuildNumber(0x1122334455667788ULL);
      datagram.SetFaultDomainId("domain-1");
      datagram.SetHostId("host-b");
      // Differs from the receiver's own port 9001, so a fetch aimed at 8200 shows that the port
      // was taken from the datagram.
      datagram.SetTcpPort(8200);
      datagram.SetVersion(0, 7);
      return datagram;
   }

   // Plays the part of the loop: it wraps the datagram in a record, makes up a source address and
   // passes the state in, since the election is not running. The length travels separately from
   // the bytes, so a short datagram is simulated by a smaller number while the record stays whole.
   // The result is true when the datagram passes on to the caller, and false when it was refused
   // or used up by the checks.
   bool Check(const ElectionDatagram& datagram, const std::string& ip, uint32_t state,
              size_t length = kElectionMsgSize) {
      ClusterElection::ElectionMsg record;
      record.datagram = datagram;
      sockaddr_storage source;
      const socklen_t sourceLength = KelElectionTest::MakeAddress(ip, false, source);
      return host.election->CheckReceived(record, length, source, sourceLength, state);
   }

   // The order of these three members matters: they are initialized as declared, the network needs
   // the clock, and the host needs what the network's Attach returns. Destruction runs backwards,
   // so the host goes before the network it is attached to.
   ManualClock& clock = KelElectionTest::ChildClock();
   MemoryNetwork network;
   ElectionHost host;
};

TEST(ClusterElectionDatagram, BuildsEveryFieldLittleEndianInPlace) {
   QorTest::RunInApp(
       [] {
          Receiver receiver;
          // Sets the state that must come out as the flag byte at offset 292.
          receiver.host.election->TiviqStateChanged(true);
          ElectionDatagram datagram;
          // Time left and sequence are filled in before the call to tell apart what BuildMsg keeps
          // from what it overwrites: the time left must survive, the 99 must not.
          datagram.SetTimeLeft(0xaabbccdd);
          datagram.SetSequence(99);
          receiver.host.election->BuildMsg(datagram, Csi::Cluster::kAmMasterMsg,
                                           0x0102030405060708ULL);
          const uint8_t* bytes = datagram.Data();
          EXPECT_EQ(Hex(bytes, 4), "02000000");
          EXPECT_EQ(Hex(bytes + 4, 8), "8877665544332211");
          // Zero although the sequence was set to 99 above; had it been kept, these bytes would
          // start with 63.
          EXPECT_EQ(Hex(bytes + 12, 8), "0000000000000000");
          // The length of "domain-1" without its terminator. The text follows at 24 in a field of
          // 104 bytes, which ends where the host id's length starts at 128.
          EXPECT_EQ(Hex(bytes + 20, 4), "08000000");
          // Nine characters are compared to include the terminating zero. The explicit count is
          // needed on both sides, as a string built from a plain pointer would stop before it.
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 24), 9),
                    std::string("domain-1\0", 9));
          EXPECT_EQ(Hex(bytes + 128, 4), "06000000");
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 132), 7),
                    std::string("host-a\0", 7));
          EXPECT_EQ(Hex(bytes + 236, 8), "0807060504030201");
          EXPECT_EQ(Hex(bytes + 244, 4), "ddccbbaa") << "the time left is the caller's";
          // kel.nodeGoodness -2, sign-extended.
          EXPECT_EQ(Hex(bytes + 248, 8), "feffffffffffffff");
          // 9001 is 0x2329, low byte first.
          EXPECT_EQ(Hex(bytes + 256, 4), "29230000");
          // Four versions of eight bytes: the host list's 7 comes first, the other three are 0.
          // They end at 292, where the flag byte sits.
          EXPECT_EQ(Hex(bytes + 260, 32), "07000000000000000000000000000000"
                                          "00000000000000000000000000000000");
          EXPECT_EQ(bytes[292], 1);
       },
       "<kel><nodeGoodness>-2</nodeGoodness></kel>");
}

TEST(ClusterElectionDatagram, RefusesWhatFailsAChecksWithOneLineEach) {
   QorTest::RunInApp([] {
      // A case changes a well-formed datagram in one respect, so that the expected line can have
      // one cause. A null line means that no log text is checked, not that the log must be empty.
      struct Case {
         const char* name;
         std::function<void(ElectionDatagram&)> change;
         size_t length;
         const char* line;
      };
      const std::string longDomain(100, 'd');
      const Case cases[] = {
          {"well formed", [](ElectionDatagram&) {}, kElectionMsgSize, nullptr},
          {"short", [](ElectionDatagram&) {}, 295, "Bad msg length (295 != 296) from 127.0.1.2"},
          {"other build", [](ElectionDatagram& d) { d.SetBuildNumber(5); }, kElectionMsgSize,
           "Build mismatch (5 != 1234605616436508552) from host 127.0.1.3 - dropping message"},
          {"other fault domain", [](ElectionDatagram& d) { d.SetFaultDomainId("domain-2"); },
           kElectionMsgSize, "ReadMsg: Wrong fault domain ID: domain-2 != domain-1 from 127.0.1.4"},
          {"fault domain cut at its field",
           [](ElectionDatagram& d) { std::memset(d.Data() + 24, 'x', 104); }, kElectionMsgSize,
           "ReadMsg: Wrong fault domain ID: "},
          {"host-id length 101",
           [](ElectionDatagram& d) { Csi::Cluster::StoreLE32(d.Data() + 128, 101); },
           kElectionMsgSize, "Bad hostid length 101 from 127.0.1.6"},
          {"not in the host list, versions still compared",
           [](ElectionDatagram& d) {
              // An unknown sender is refused, yet its version 8 is newer than our 7 and must still
              // reach the callback. This is the one fetch the whole table expects.
              d.SetHostId("host-z");
              d.SetVersion(0, 8);
           },
           kElectionMsgSize, "Host host-z @ 127.0.1.7 isn't in the host list"},
          {"version reply consumed",
           [](ElectionDatagram& d) { d.SetType(Csi::Cluster::kHostListVersionMsg); },
           kElectionMsgSize, nullptr},
      };
      Receiver receiver;
      std::vector<std::string> fetched;
      receiver.host.election->SetVersionCallback([&fetched](uint32_t index, uint64_t version,
                                                            const std::string& hostId,
                                                            const std::string& ip, int32_t) {
         fetched.push_back(std::to_string(index) + ":" + std::to_string(version) + " " + hostId +
                           "@" + ip);
      });
      int index = 1;
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         // Every case starts from a fresh datagram, so a change made by one case can't carry over
         // to the next.
         ElectionDatagram datagram = Receiver::FromHostB(Csi::Cluster::kAmMasterMsg);
         c.change(datagram);
         const std::string ip = "127.0.1." + std::to_string(index++);
         const bool delivered = receiver.Check(datagram, ip, ClusterElection::kStartup, c.length);
         // The index has already moved on here, so 2 stands for the first case, the well-formed
         // one. All the others must come back false, including the version reply, which is
         // consumed rather than delivered.
         EXPECT_EQ(delivered, index == 2);
         if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1) << log.Text();
         }
      }
      EXPECT_EQ(fetched, std::vector<std::string>{"0:8 host-z@127.0.1.7"});
      // No reply is due in any case: the host-list versions sent are 7 or 8, none behind our 7.
      EXPECT_TRUE(receiver.network.Sent().empty());
   });
}

// A marked IP is dropped whatever it sends, naming the mark; complaints about one sender are
// rate-limited, others' still get through.
TEST(ClusterElectionDatagram, DropsBadIpsAndLimitsComplaintsPerSender) {
   QorTest::RunInApp([] {
      Receiver receiver;
      KelTest::DefaultLogCapture log;
      receiver.host.owner.AddBadIP("127.0.0.2", 0);
      receiver.host.owner.AddBadIP("127.0.0.3", 1);
      // Well formed and in the host list by name, so the mark on the address is the one reason
      // left to refuse it.
      const ElectionDatagram good = Receiver::FromHostB(Csi::Cluster::kAmMasterMsg);
      EXPECT_FALSE(receiver.Check(good, "127.0.0.2", ClusterElection::kStartup));
      EXPECT_FALSE(receiver.Check(good, "127.0.0.3", ClusterElection::kStartup));
      EXPECT_EQ(log.Count("Received message from bad ip 127.0.0.2(Reason = Invalid Credentials)- "
                          "dropping"),
                1);
      EXPECT_EQ(log.Count("Received message from bad ip 127.0.0.3(Reason = Not Reachable)"), 1);

      for (int i = 0; i < 8; ++i) {
         receiver.Check(good, "127.0.0.9", ClusterElection::kStartup, 10);
      }
      receiver.Check(good, "127.0.0.8", ClusterElection::kStartup, 10);
      EXPECT_EQ(log.Count("Bad msg length (10 != 296) from 127.0.0.9"), 5) << log.Text();
      EXPECT_EQ(log.Count("Bad msg length (10 != 296) from 127.0.0.8"), 1);
   });
}

// Malformed datagrams from 2000 forged addresses, then 110 s of quiet from them, into the
// running election: once the table holds more than 1024 senders, the ones quiet for longer
// than kel.ipErrorLogInterval (60 s) are forgotten (a sweep runs at most once in 60 s, so
// 110 s leave room for one). A sender that goes on complaining every 10 s keeps its entry and
// its limit: 5 lines, then none until a minute after its last line.
TEST(ClusterElectionDatagram, ForgetsQuietSendersPastAThousandAddresses) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      MemoryNetwork network(KelElectionTest::ChildClock());
      ElectionHost host(network.Attach("127.0.0.1"),
                        MakeHostList({{"host-a", {"127.0.0.1"}}, {"host-b", {"127.0.0.2"}}}),
                        "host-a", 2);
      host.StartReady();
      ASSERT_TRUE(network.WaitRunning("127.0.0.1"));
      const std::string shortDatagram(10, 'x');
      for (int i = 0; i < 2000; ++i) {
         network.Inject("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                        "127.0.0.1", shortDatagram);
      }
      // Eleven rounds of 10 s make the 110 s. The steady sender complains at 0, 10, 20, 30 and 40
      // s and has used up its five lines; the round at 100 s is exactly 60 s after the last of
      // them and must still be silent.
      for (int second = 0; second <= 100; second += 10) {
         network.Inject("10.9.9.9", "127.0.0.1", shortDatagram);
         network.RunFor(10000000);
      }
      ASSERT_TRUE(log.WaitFor("Bad msg length (10 != 296) from 10.1.7.250")) << "all were read";
      // One more new sender after the quiet time. Waiting for its line makes sure the election has
      // handled it before the table is counted.
      network.Inject("10.2.0.1", "127.0.0.1", shortDatagram);
      ASSERT_TRUE(log.WaitFor("Bad msg length (10 != 296) from 10.2.0.1"));
      host.election->Stop();
      EXPECT_EQ(host.election->GetComplainedOfSenderCount(), 2u);
      EXPECT_EQ(log.Count("Bad msg length (10 != 296) from 10.9.9.9"), 5);
      EXPECT_EQ(log.Count("Bad msg length (10 != 296) from 10.1."), 2000);
   });
}

// Forged senders faster than a sweep forgets them: within one interval the table stops at its
// cap (and the one key the senders past it share), whose five lines all of them share, while a
// sender it holds keeps its own limit.
TEST(ClusterElectionDatagram, CapsTheComplaintTableWithinOneInterval) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      MemoryNetwork network(KelElectionTest::ChildClock());
      ElectionHost host(network.Attach("127.0.0.1"),
                        MakeHostList({{"host-a", {"127.0.0.1"}}, {"host-b", {"127.0.0.2"}}}),
                        "host-a", 2);
      host.StartReady();
      ASSERT_TRUE(network.WaitRunning("127.0.0.1"));
      const std::string shortDatagram(10, 'x');
      // 500 senders more than the table has room for. The address scheme below puts i / 250 in the
      // third number, so it yields valid addresses while this total is at most 64000.
      const int senders = int(LogErrorTable::kMaxKeys) + 500;
      for (int i = 0; i < senders; ++i) {
         network.Inject("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                        "127.0.0.1", shortDatagram);
      }
      // A second complaint about a sender the table holds, with a line of its own: the last read.
      network.Inject("10.1.0.250", "127.0.0.1", std::string(11, 'x'));
      // The length 11 gives this complaint a text of its own to wait for. Its sender was the 250th
      // injected and is held in the table, so its line must appear even though the senders past
      // the cap have used up their shared five.
      ASSERT_TRUE(log.WaitFor("Bad msg length (11 != 296) from 10.1.0.250")) << "all were read";
      host.election->Stop();
      // The extra one is the shared key.
      EXPECT_EQ(host.election->GetComplainedOfSenderCount(), LogErrorTable::kMaxKeys + 1);
      // One line for each sender held, plus the five that the 500 others share. The 11-byte
      // complaint doesn't match this text and isn't counted.
      EXPECT_EQ(log.Count("Bad msg length (10 != 296) from 10.1."),
                int(LogErrorTable::kMaxKeys) + 5);
   });
}

TEST(ClusterElectionDatagram, RepliesToSendersBehindAndFetchesWhatIsNewer) {
   QorTest::RunInApp([] {
      Receiver receiver;
      std::vector<std::string> fetched;
      receiver.host.election->SetVersionCallback([&fetched](uint32_t index, uint64_t version,
                                                            const std::string& hostId,
                                                            const std::string& ip, int32_t port) {
         fetched.push_back(std::to_string(index) + ":" + std::to_string(version) + " " + hostId +
                           "@" + ip + ":" + std::to_string(port));
      });
      // The table gives the versions the sender announces and the state we are in, then what must
      // follow: a reply when the sender is behind, a fetch when it is ahead. For the configuration
      // this depends on the state, as in Startup neither happens. A version reply isn't answered
      // even when its sender is behind, which keeps two hosts from answering each other endlessly.
      struct Case {
         const char* name;
         uint32_t state;
         uint32_t type;
         int64_t hostListVersion;
         int64_t configVersion;
         bool replies;
         const char* fetch;
      };
      // Ours: host list 7, the rest 0; a negative version is older than 0.
      const Case cases[] = {
          {"equal", ClusterElection::kSlave, Csi::Cluster::kAmMasterMsg, 7, 0, false, nullptr},
          {"older host list in Startup", ClusterElection::kStartup, Csi::Cluster::kStartupMsg, 5, 0,
           true, nullptr},
          {"older configuration in Slave", ClusterElection::kSlave, Csi::Cluster::kAmMasterMsg, 7,
           -1, true, nullptr},
          {"older configuration in Master", ClusterElection::kMaster, Csi::Cluster::kStartupMsg, 7,
           -1, true, nullptr},
          {"older configuration in Startup", ClusterElection::kStartup, Csi::Cluster::kStartupMsg,
           7, -1, false, nullptr},
          {"a version reply from a host behind", ClusterElection::kSlave,
           Csi::Cluster::kHostListVersionMsg, 5, -1, false, nullptr},
          {"newer configuration in Slave", ClusterElection::kSlave, Csi::Cluster::kAmMasterMsg, 7,
           12, false, "1:12 host-b@127.0.0.2:8200"},
          {"newer configuration in Startup", ClusterElection::kStartup, Csi::Cluster::kAmMasterMsg,
           7, 12, false, nullptr},
          {"newer host list", ClusterElection::kStartup, Csi::Cluster::kAmMasterMsg, 8, 0, false,
           "0:8 host-b@127.0.0.2:8200"},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         // Both records are emptied for each case, as the checks below count what this one
         // datagram caused.
         receiver.network.ClearSent();
         fetched.clear();
         ElectionDatagram datagram = Receiver::FromHostB(c.type);
         datagram.SetVersion(0, uint64_t(c.hostListVersion));
         // Minus one travels as the largest unsigned value, so the cases with an older
         // configuration also show that versions are compared signed. Compared unsigned, -1 would
         // look newer than our 0 and lead to a fetch instead of a reply.
         datagram.SetVersion(1, uint64_t(c.configVersion));
         // Sequence and time left are set to values other than zero to show that the reply doesn't
         // echo them; both must be 0 there.
         datagram.SetSequence(41);
         datagram.SetTimeLeft(5000);
         receiver.Check(datagram, "127.0.0.2", c.state);
         const auto sent = receiver.network.Sent();
         // Stops the test on a wrong count, before the first entry is read below.
         ASSERT_EQ(sent.size(), c.replies ? 1u : 0u);
         if (c.replies) {
            EXPECT_EQ(sent[0].from, "127.0.0.1");
            EXPECT_EQ(sent[0].to, "127.0.0.2");
            // Must hold before the copy below, which reads a full datagram from these bytes.
            ASSERT_EQ(sent[0].bytes.size(), kElectionMsgSize);
            ElectionDatagram reply;
            std::memcpy(reply.Data(), sent[0].bytes.data(), kElectionMsgSize);
            EXPECT_EQ(reply.GetType(), uint32_t(Csi::Cluster::kHostListVersionMsg));
            EXPECT_EQ(reply.GetSequence(), 0u);
            EXPECT_EQ(reply.GetElectionId(), 0u);
            EXPECT_EQ(reply.GetTimeLeft(), 0u);
            EXPECT_EQ(reply.GetHostId(), "host-a");
            EXPECT_EQ(reply.GetVersion(0), 7u);
         }
         // An empty text stands for no fetch on both sides. Only the first entry is compared, so
         // the next line rules out a second one.
         EXPECT_EQ(fetched.empty() ? "" : fetched[0], c.fetch == nullptr ? "" : c.fetch);
         EXPECT_LE(fetched.size(), 1u);
      }
   });
}

// A version on its way (pending) at least as new as the one announced is not fetched again.
TEST(ClusterElectionDatagram, APendingVersionHoldsBackTheFetch) {
   QorTest::RunInApp([] {
      Receiver receiver;
      KelTest::DefaultLogCapture log;
      int fetches = 0;
      receiver.host.election->SetVersionCallback([&fetches](uint32_t, uint64_t, const std::string&,
                                                            const std::string&,
                                                            int32_t) { ++fetches; });
      // Our host list is at 7, so without this both 8 and 9 would be newer and fetched. With 9
      // pending, 8 and 9 are held back and 10 is fetched.
      receiver.host.election->SetPendingVersion(0, 9);
      for (const int64_t theirs : {8, 9}) {
         ElectionDatagram datagram = Receiver::FromHostB(Csi::Cluster::kStartupMsg);
         datagram.SetVersion(0, uint64_t(theirs));
         receiver.Check(datagram, "127.0.0.2", ClusterElection::kStartup);
      }
      EXPECT_EQ(fetches, 0);
      EXPECT_EQ(log.Count("CheckVersion: Pending version change 9 >= 8"), 1) << log.Text();
      ElectionDatagram newer = Receiver::FromHostB(Csi::Cluster::kStartupMsg);
      newer.SetVersion(0, 10);
      receiver.Check(newer, "127.0.0.2", ClusterElection::kStartup);
      EXPECT_EQ(fetches, 1);
   });
}

TEST(ClusterElectionDatagram, CandidateOrder) {
   struct Case {
      const char* name;
      uint64_t goodnessA;
      std::string idA;
      bool tiviqA;
      uint64_t goodnessB;
      std::string idB;
      bool better;
   };
   // Two ids built on this are 101 bytes long and differ in the last byte alone, past the 100 that
   // count. They compare as equal, so neither is better.
   const std::string common(100, 'h');
   // Goodness decides first and the host id breaks a tie; a full tie gives false. The all-ones
   // goodness would be -1 if signed and lose to 5, but must win. The last case has both the
   // greater goodness and the greater id and still loses, because its flag is looked at before
   // either.
   const Case cases[] = {
       {"greater goodness", 6, "a", false, 5, "z", true},
       {"smaller goodness", 5, "z", false, 6, "a", false},
       {"goodness compared unsigned", ~uint64_t(0), "a", false, 5, "z", true},
       {"equal goodness, greater host id", 5, "host-2", false, 5, "host-1", true},
       {"equal goodness, smaller host id", 5, "host-1", false, 5, "host-2", false},
       {"ids equal over 100 bytes", 5, common + "b", false, 5, common + "a", false},
       {"Tiviq-only never wins", 9, "z", true, 1, "a", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ElectionDatagram a;
      ElectionDatagram b;
      a.SetGoodness(c.goodnessA);
      a.SetHostId(c.idA);
      // The flag is varied on the first datagram alone; the second keeps the one it was
      // constructed with.
      a.SetTiviqOnly(c.tiviqA);
      b.SetGoodness(c.goodnessB);
      b.SetHostId(c.idB);
      EXPECT_EQ(ClusterElection::IsBetter(a, b), c.better);
   }
}

} // namespace
