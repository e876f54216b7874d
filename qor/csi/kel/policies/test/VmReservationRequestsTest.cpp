// Storage-failure reservations: requests posted per VM, answers read from message type 29 of
// the master only, the answer codes, resends to a new master, and the isolated host.
#include "ostra/Registration.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"
#include "qor/csi/kel/policies/ReservationResults.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/test/VmOperationFakes.h"
#include "qor/csi/kel/policies/vmOperations/ReservationResultReader.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Csi::Policies::VmOperations;
using Pelion::Ref;

// Checks how VmOperationsManager asks the master for a VM's reservation and what it does with the
// answer. The fixture drives one manager with a hand-moved clock and fakes: ApdTimedOut brings a
// VM to the point where a request is due, Answer feeds back a serialized result, and StateOf reads
// the outcome from the manager's dump. Order matters, since an answer that comes after its request
// has ended finds nothing pending. The last test calls the text parser directly, without a
// manager.
constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.tpx";
constexpr char kOtherVm[] = "/orfs/volumes/ds1/vm2/vm2.tpx";
// Clock steps are in microseconds, so Advance(1) is one microsecond.
constexpr int64_t kSecond = 1000000;

// The text of a type-29 message: the count, then per entry the id, the code and the time.
std::string ResultText(const std::vector<std::pair<std::string, std::string>>& entries) {
   // The id is delimited by its length, not by a space, so the code follows it directly: {kVm, "0
   // 77"} gives "1 29 /orfs/volumes/ds1/vm1/vm1.tpx0 77 ", 39 characters.
   std::string text = std::to_string(entries.size()) + " ";
   for (const auto& [vm, rest] : entries) {
      text += std::to_string(vm.size()) + " " + vm + rest + " ";
   }
   return text;
}

// `lengthSkew` is added to the text's length field.
Ref<MsgLib::Msg> ResultMsg(const std::string& text, int32_t lengthSkew = 0) {
   // The body is a four-byte little-endian length and then the text, so 39 characters make 43
   // bytes. Its size follows the real text even when the length field is skewed, which is the
   // mismatch the receiver has to notice.
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(4 + text.size()), 29));
   uint8_t length[4];
   Csi::Cluster::StoreLE32(length, uint32_t(int64_t(text.size()) + lengthSkew));
   std::memcpy(msg->GetBody(), length, 4);
   std::memcpy(msg->GetBody() + 4, text.data(), text.size());
   return msg;
}

// Members are built in the order written and released in reverse, so the clock and the fakes are
// there before the manager is made. A test that assigns a new manager must set the config provider
// again, because SetUp runs once per test.
class VmReservationRequestsTest : public ::testing::Test {
public:
   void SetUp() override {
      Ostra::InitTypes();
      manager->SetVmcpConfigProvider(vmcp.Get());
      master->SetPeerId("host-1");
   }

   // An APD timeout held past the terminate delay, then the pass that asks for the reservation.
   void ApdTimedOut(const std::string& vm) {
      manager->RequestVmcpMonitoring(vm, kStorage, kApdTimeout);
      // MonitorComponentState waits while the age is at or below the delay, so the fake's
      // terminate delay has to be under eleven seconds for this pass to act.
      time.Advance(11 * kSecond);
      manager->PerformPendingOperations();
   }
   // Finds the VM's Terminate line in the dump, or gives "(none)" when there is none. If no
   // newline follows, find returns npos and substr stops at the end of the dump.
   std::string StateOf(const std::string& vm) {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      manager->Dump(*writer, 0);
      const std::string dump = writer->GetString();
      const size_t at = dump.find("State = VmOperationState(Terminate, " + vm);
      return at == std::string::npos ? "(none)" : dump.substr(at, dump.find('\n', at) - at);
   }
   // Progress 1 is a terminate whose reservation request has no answer yet; the tests read 2 as
   // granted and 4 as over without success.
   bool Awaits(const std::string& vm) {
      return StateOf(vm).find("progress=1, result=0)") != std::string::npos;
   }
   bool Granted(const std::string& vm) {
      return StateOf(vm).find("progress=2, result=0)") != std::string::npos;
   }
   void Answer(const std::string& text) {
      manager->ProcessVmReservationResultMsg(master.Get(), ResultMsg(text).Get());
   }

   CsiTest::ManualWorkItems time;
   PolicyTest::ScopedFakeInventory inventory;
   PolicyTest::ScopedFakeCluster cluster;
   PolicyTest::RecordingHaEvents haEvents;
   Ref<PolicyTest::FakeVmcpConfig> vmcp{new PolicyTest::FakeVmcpConfig()};
   Ref<MsgTest::RecordingConnection> master{new MsgTest::RecordingConnection()};
   Ref<Csi::WorkQueue> queue{new Csi::WorkQueue("VmReservationRequestsTest", 1)};
   Ref<VmOperationsManager> manager{new VmOperationsManager(queue.Get())};
};

TEST_F(VmReservationRequestsTest, AnApdTimeoutPostsOneReservationForTheVmAndAGrantLetsItTerminate) {
   KelTest::DefaultLogCapture log;
   ApdTimedOut(kVm);
   EXPECT_TRUE(log.Contains(
       "[VmOperationsManager::PerformVmReservationRequest] Requesting reservation on a list of 1 "
       "VMs."));
   ASSERT_EQ(inventory->reservations.size(), 1u);
   const auto& request = *inventory->reservations[0];
   EXPECT_EQ(request.vms, (std::map<std::string, int32_t>{{kVm, 2}}));
   EXPECT_EQ(request.hostId, "host-2");
   EXPECT_EQ(request.issueTime, int64_t(Pelion::System::GetMonotonicTime()));
   EXPECT_TRUE(Awaits(kVm)) << StateOf(kVm);

   const int pending = time.Pending();
   Answer(ResultText({{kVm, "0 77"}}));
   EXPECT_TRUE(Granted(kVm)) << StateOf(kVm);
   EXPECT_TRUE(log.Contains(std::string("[VmOperationsManager::ReportRequestVmReservation] Result "
                                        "of VM reservation for VM ") +
                            kVm + ": 0"));
   EXPECT_EQ(time.Pending(), pending) << "the request's deadline withdrawn, a rescan follows";
   // No explicit pass here: the rescan that follows the grant has to issue the terminate by
   // itself.
   time.Advance(3 * kSecond);
   EXPECT_EQ(inventory->operations->Names(),
             std::vector<std::string>{std::string("terminate ") + kVm});

   // Answered once: the same answer again finds nothing pending.
   Answer(ResultText({{kVm, "0 77"}}));
   EXPECT_TRUE(log.Contains(std::string("[VmOperationsManager::ProcessVmReservationResult] Can't "
                                        "find cached vmId ") +
                            kVm + ". Ignore."));
}

// The malformed bodies come from host-1, the master, and the foreign sender carries a good body,
// so one thing is wrong at a time. A dropped message must neither answer the request nor fail it.
TEST_F(VmReservationRequestsTest, AMalformedOrForeignMessageIsDroppedAndTheVmStillWaits) {
   struct Case {
      const char* name;
      Ref<MsgLib::Msg> msg;
      std::string sender;
      std::string logged;
   };
   const std::string good = ResultText({{kVm, "0 77"}});
   // With a 39-character text the skew of -1 makes the length field 38: expected is 38 + 4 = 42,
   // got is 43. The id case claims 9999 characters where a few are left, and "one" is no count.
   const std::vector<Case> cases = {
       {"three bytes", new MsgLib::Msg(3, 29), "host-1",
        "[VmOperationsManager::ProcessVmReservationResultMsg] Short KELVmReservationResultMsg"},
       {"length one short", ResultMsg(good, -1), "host-1",
        "[VmOperationsManager::ProcessVmReservationResultMsg] Expected " +
            std::to_string(good.size() + 3) + " got " + std::to_string(good.size() + 4)},
       {"id unreadable", ResultMsg("1 9999 /vm 0 77 "), "host-1",
        "[VmOperationsManager::ProcessVmReservationResultMsg] Deserialization error"},
       {"count unreadable", ResultMsg("one"), "host-1",
        "[VmOperationsManager::ProcessVmReservationResultMsg] Deserialization error"},
       {"not the master", ResultMsg(good), "host-3",
        "[VmOperationsManager::ProcessVmReservationResultMsg] Dropping KELVmReservationResultMsg "
        "from host-3, which is not the master"},
   };
   ApdTimedOut(kVm);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      Ref<MsgTest::RecordingConnection> from(new MsgTest::RecordingConnection());
      from->SetPeerId(c.sender);
      manager->ProcessVmReservationResultMsg(from.Get(), c.msg.Get());
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      EXPECT_TRUE(Awaits(kVm)) << StateOf(kVm);
   }
   // On the master itself no message is taken: its own answers come by call.
   cluster->masterId.clear();
   KelTest::DefaultLogCapture log;
   // This text from host-1 would have been accepted before masterId was cleared; with it empty,
   // host-1 no longer matches.
   Answer(good);
   EXPECT_TRUE(log.Contains("which is not the master")) << log.Text();
   EXPECT_TRUE(Awaits(kVm));
}

// Code 0 grants, code 2 grants under restartAggressive but not under restartConservative, and 1
// and 3 refuse. Of the refusals, 1 and 2 post the event for missing resources while 3 posts none.
TEST_F(VmReservationRequestsTest, TheAnswerCodeDecidesBetweenGrantAndRetry) {
   struct Case {
      int32_t code;
      const char* apdResponse;
      bool granted;
      uint32_t terminatesCounted;
      bool noResourcesEvent;
   };
   const std::vector<Case> cases = {
       {0, "restartConservative", true, 0, false},  {2, "restartAggressive", true, 0, false},
       {2, "restartConservative", false, 0, true},  {1, "restartAggressive", false, 0, true},
       {3, "restartConservative", false, 1, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.code) + " " + c.apdResponse);
      vmcp->settings->SetVmStorageProtectionForAPD(c.apdResponse);
      haEvents.events.clear();
      // A fresh manager leaves behind the state and retry history of the case before, which could
      // otherwise hold this terminate back.
      manager = new VmOperationsManager(queue.Get());
      manager->SetVmcpConfigProvider(vmcp.Get());
      ApdTimedOut(kVm);
      ASSERT_TRUE(Awaits(kVm)) << StateOf(kVm);
      Answer(ResultText({{kVm, std::to_string(c.code) + " 5"}}));
      if (c.granted) {
         EXPECT_TRUE(Granted(kVm)) << StateOf(kVm);
      } else {
         // Refused: the terminate is over and the monitor waits to ask again.
         EXPECT_NE(StateOf(kVm).find("progress=4, result=0)"), std::string::npos) << StateOf(kVm);
      }
      EXPECT_EQ(haEvents.events.size(), c.noResourcesEvent ? 1u : 0u);
      KelTest::DefaultLogCapture log;
      Answer(ResultText({{kVm, "0 5"}}));
      EXPECT_TRUE(log.Contains("Can't find cached vmId")) << "the answer ended the request";
   }
}

TEST_F(VmReservationRequestsTest, AnAnswerForTwoVmsOfWhichOneIsUnknownCompletesTheKnownOne) {
   ApdTimedOut(kVm);
   KelTest::DefaultLogCapture log;
   // The unknown VM stands first, so stopping at it would leave kVm waiting.
   Answer(ResultText({{kOtherVm, "0 1"}, {kVm, "0 2"}}));
   EXPECT_TRUE(log.Contains(std::string("Can't find cached vmId ") + kOtherVm + ". Ignore."));
   EXPECT_TRUE(Granted(kVm)) << StateOf(kVm);
}

// A number that does not read spoils neither the message nor the entries after it.
TEST_F(VmReservationRequestsTest, AnUnreadableCodeFailsItsVmAndTheOthersAreStillAnswered) {
   ApdTimedOut(kVm);
   ApdTimedOut(kOtherVm);
   KelTest::DefaultLogCapture log;
   // The two entries fail differently: kVm's code does not read and becomes 3, a refusal, while
   // kOtherVm's code 0 reads and just its time, 1.5, does not, so the grant stands.
   Answer(ResultText({{kVm, "x 77"}, {kOtherVm, "0 1.5"}}));
   EXPECT_FALSE(log.Contains("Deserialization error")) << log.Text();
   EXPECT_TRUE(log.Contains(std::string("Result of VM reservation for VM ") + kVm + ": 3"));
   EXPECT_NE(StateOf(kVm).find("progress=4, result=0)"), std::string::npos) << StateOf(kVm);
   EXPECT_TRUE(Granted(kOtherVm)) << StateOf(kOtherVm);
}

TEST_F(VmReservationRequestsTest, ASecondRequestForAPendingVmReplacesTheFirst) {
   ApdTimedOut(kVm);
   ASSERT_EQ(inventory->reservations.size(), 1u);
   KelTest::DefaultLogCapture log;
   // A newer terminate of the VM, asking while the first request is pending.
   Ref<TerminateState> newer(new TerminateState(kVm, true, nullptr));
   VmOperationsManager::Terminations again{{kVm, newer}};
   // Called directly, this puts the newer state among the pending requests without putting it in
   // the table that Dump prints.
   manager->PerformVmReservationRequest(again);
   EXPECT_TRUE(
       log.Contains(std::string("[VmOperationsManager::PerformVmReservationRequest] vmId ") + kVm +
                    " already in _vmcpReservationRequests. Overwrite with the new "
                    "request."));
   // Overwriting does not hold back the message: both requests were posted, though one is still
   // pending.
   EXPECT_EQ(inventory->reservations.size(), 2u);
   // The answer now goes to the newer request's state, which is not the table's: the VM waits.
   Answer(ResultText({{kVm, "0 1"}}));
   EXPECT_TRUE(Awaits(kVm)) << StateOf(kVm);
}

TEST_F(VmReservationRequestsTest, ANewMasterGetsThePendingRequestsAgainAndUninitializedDropsThem) {
   ApdTimedOut(kVm);
   ApdTimedOut(kOtherVm);
   ASSERT_EQ(inventory->reservations.size(), 2u);
   // Changed between the first send and the resend, to prove that a resent request carries the
   // host id of that moment and not the one first posted.
   cluster->hostId = "host-2b";
   KelTest::DefaultLogCapture log;
   // The number is the cluster state: 2 announces a new master, 1 is a start-up and 0 is
   // uninitialized, as the checks below show.
   manager->ProcessClusterStateChangeForVmcp(2);
   EXPECT_TRUE(
       log.Contains("[VmOperationsManager::ProcessClusterStateChangeForVmcp] There is a new "
                    "master elected. Resend all the pending 2 reservation requests to the "
                    "new master."));
   ASSERT_EQ(inventory->reservations.size(), 4u);
   EXPECT_EQ(inventory->reservations[2]->hostId, "host-2b");
   EXPECT_EQ(inventory->reservations[3]->hostId, "host-2b");
   EXPECT_EQ(inventory->reservations[2]->vms.size() + inventory->reservations[3]->vms.size(), 2u);

   manager->ProcessClusterStateChangeForVmcp(1);
   EXPECT_EQ(inventory->reservations.size(), 4u) << "a start-up sends nothing";

   manager->ProcessClusterStateChangeForVmcp(0);
   EXPECT_TRUE(log.Contains("[VmOperationsManager::ProcessClusterStateChangeForVmcp] Host is in "
                            "Uninitailized state. Remove all the pending 2 requests."));
   Answer(ResultText({{kVm, "0 1"}, {kOtherVm, "0 2"}}));
   EXPECT_EQ(log.Count("Can't find cached vmId"), 2);
   EXPECT_TRUE(Awaits(kVm)) << "a dropped request leaves its state untold";
   manager->ProcessClusterStateChangeForVmcp(3);
   EXPECT_EQ(inventory->reservations.size(), 4u) << "nothing pending, nothing resent";
}

// A master that never answers request 28 (a result it failed to send, a request it dropped
// before it knew it was master, no link to it): at the reservation retry interval after the
// request was last sent, to the first master or to a new one, the request counts as failed,
// and the monitor tries the terminate again with its back-off and a new request.
TEST_F(VmReservationRequestsTest, ARequestWithoutAnAnswerFailsAtTheRetryInterval) {
   struct Case {
      const char* name;
      // A new master comes this long after the first request (0: none); it gets the request
      // again, and the wait starts over.
      int64_t newMasterAfter;
   };
   // Read from the fake so the test follows its setting. The 100 seconds of the second case must
   // stay below it, or the first request would fail before the new master comes.
   const int64_t interval = vmcp->reservationRequestRetryIntervalSec * kSecond;
   for (const Case& c : {Case{"no answer", 0}, Case{"no answer from the new master either", 100}}) {
      SCOPED_TRACE(c.name);
      manager = new VmOperationsManager(queue.Get());
      manager->SetVmcpConfigProvider(vmcp.Get());
      // The case before leaves its requests in this list; without clearing it the count of 1 below
      // would not hold.
      inventory->reservations.clear();
      KelTest::DefaultLogCapture log;
      ApdTimedOut(kVm);
      ASSERT_EQ(inventory->reservations.size(), 1u);
      if (c.newMasterAfter != 0) {
         time.Advance(c.newMasterAfter * kSecond);
         manager->ProcessClusterStateChangeForVmcp(2);
         ASSERT_EQ(inventory->reservations.size(), 2u);
      }
      // One microsecond short of the deadline, counted from the last send: with a new master after
      // 100 seconds, the failure comes at 100 seconds plus the interval after the first request.
      time.Advance(interval - 1);
      EXPECT_TRUE(Awaits(kVm)) << StateOf(kVm);
      time.Advance(1);
      EXPECT_EQ(log.Count("'reservation request for " + std::string(kVm) + "' did not end"), 1)
          << log.Text();
      EXPECT_NE(StateOf(kVm).find("progress=4, result=0)"), std::string::npos) << StateOf(kVm);
      EXPECT_TRUE(haEvents.events.empty()) << "no answer is no lack of resources";
      // A late answer finds nothing pending.
      Answer(ResultText({{kVm, "0 5"}}));
      EXPECT_EQ(log.Count("Can't find cached vmId"), 1);

      // The terminate is tried again after its back-off: a new request goes out.
      const size_t sent = inventory->reservations.size();
      // One-second steps with a pass after each, ending at the first new request, so the check for
      // exactly one more holds. Ninety seconds have to cover the back-off.
      for (int second = 0; second < 90 && inventory->reservations.size() == sent; ++second) {
         time.Advance(kSecond);
         manager->PerformPendingOperations();
      }
      EXPECT_EQ(inventory->reservations.size(), sent + 1);
      EXPECT_TRUE(Awaits(kVm)) << StateOf(kVm);
      manager->ProcessClusterStateChangeForVmcp(0);
   }
}

// A completion that took the manager's lock again would panic here, under the lock.
TEST_F(VmReservationRequestsTest, AnIsolatedHostAnswersUnknownResourceItselfWithoutARequest) {
   cluster->isolated = true;
   KelTest::DefaultLogCapture log;
   ApdTimedOut(kVm);
   EXPECT_TRUE(inventory->reservations.empty());
   EXPECT_TRUE(log.Contains(std::string("[VmOperationsManager::PerformVmReservationRequest] Local "
                                        "host is isolated. Return UNKNOWN_RESOURCE for VM ") +
                            kVm));
   EXPECT_TRUE(log.Contains(std::string("Result of VM reservation for VM ") + kVm + ": 2"));
   // The host's own code 2 is treated like one from the master: unless the APD response is
   // restartAggressive it refuses, as in the table of codes above.
   EXPECT_NE(StateOf(kVm).find("progress=4, result=0)"), std::string::npos) << StateOf(kVm);
}

TEST(ReservationResultParseTest, ReadsEveryEntryOrNoneAndAnUnreadableNumberIsNoError) {
   Csi::VmReservationResult read;
   // A newline serves as a separator too, the code may be negative, and a time of
   // 18446744073709551615, the largest unsigned 64-bit number, does not stop the read.
   ASSERT_TRUE(ParseVmReservationResult("2 2 /a0 7\n 2 /b-2 18446744073709551615 ", read));
   ASSERT_EQ(read.entries.size(), 2u);
   EXPECT_EQ(read.entries[0].vm, "/a");
   EXPECT_EQ(read.entries[0].result, 0);
   EXPECT_EQ(read.entries[0].issueTime, 7u);
   EXPECT_EQ(read.entries[1].vm, "/b");
   EXPECT_EQ(read.entries[1].result, -2);
   EXPECT_TRUE(ParseVmReservationResult("0 ", read));
   EXPECT_TRUE(read.entries.empty());

   // Numbers that do not read: the code becomes a failure, the time 0, and reading goes on.
   ASSERT_TRUE(ParseVmReservationResult("4 2 /a99999999999 7 2 /b0 x 2 /c0x1 5 2 /d0", read));
   ASSERT_EQ(read.entries.size(), 4u);
   // Entry by entry: 99999999999 does not fit 32 bits, so /a fails but keeps time 7; /b has code 0
   // and the unreadable time x, read as 0; /c has 0x1, which fails as a whole instead of reading
   // as 0; /d ends before its time, which becomes 0.
   const int32_t failed = Csi::VmReservationResult::kFailed;
   EXPECT_EQ(read.entries[0].result, failed);
   EXPECT_EQ(read.entries[0].issueTime, 7u);
   EXPECT_EQ(read.entries[1].result, 0);
   EXPECT_EQ(read.entries[1].issueTime, 0u);
   EXPECT_EQ(read.entries[2].vm, "/c");
   EXPECT_EQ(read.entries[2].result, failed);
   EXPECT_EQ(read.entries[2].issueTime, 5u);
   EXPECT_EQ(read.entries[3].vm, "/d");
   EXPECT_EQ(read.entries[3].result, 0);
   EXPECT_EQ(read.entries[3].issueTime, 0u);

   // One entry stays as a mark: a failed read that cleared the result would change the size.
   read.entries.resize(1);
   // In turn: no count, a negative count, two entries promised and one given, an id of 9
   // characters where 6 are left, and a second entry whose id length is x.
   for (const char* bad : {"", "-1 ", "2 2 /a0 7 ", "1 9 /a0 7 ", "2 2 /a0 7 x"}) {
      SCOPED_TRACE(bad);
      EXPECT_FALSE(ParseVmReservationResult(bad, read));
      EXPECT_EQ(read.entries.size(), 1u) << "a failed read leaves the result alone";
   }
}

} // namespace
