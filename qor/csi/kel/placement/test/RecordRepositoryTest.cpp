// The record repository: ready VMs become requests, attempts end with their retry schedule, and
// stuck or dropped requests return their VMs.
#include "qor/csi/kel/placement/RecordRepository.h"
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualClock.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Csi::Placement;
using Pelion::Ref;

// The manual clock counts microseconds, while the repository takes its delays in seconds.
constexpr int64_t kSecond = 1000000;

// Drives the repository on a manual clock, so waits are checked to the microsecond without
// sleeping. Requests are compared as pairs of VM key and type name.
class RecordRepositoryTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   // The keys and type names of the request's entries, in order.
   static std::vector<std::pair<std::string, std::string>> Entries(const Csi::PlacementRequest& r) {
      std::vector<std::pair<std::string, std::string>> out;
      for (uint32_t i = 0; i < r.GetEntries()->GetLength(); ++i) {
         const Csi::PlacementRequestEntry* entry = r.GetEntries()->Get(i);
         // An entry carries the VM's key twice, as its id and as its config path, and the two must
         // agree.
         EXPECT_EQ(*entry->GetVmId(), entry->GetVmCfgPath());
         out.emplace_back(entry->GetVmCfgPath(), entry->GetTypeProperty());
      }
      return out;
   }

   // Puts the VM in a request, starts its attempt on `host` and ends it with `fault`.
   void FailAttempt(const std::string& vm, bool backoff) {
      // The VM must have been added before. A failed assertion here leaves only this helper, and
      // the calling test runs on.
      ASSERT_TRUE(repository->AddExecutionRecord(vm, "host-1", "VmFailover"));
      ASSERT_TRUE(repository->SetExecutionHost(vm, "host-1"));
      // The host must be the one set just above, or the update would be ignored. With backoff the
      // wait starts at 60 seconds and grows to at most 1800; without it, it is a flat 120.
      ASSERT_TRUE(repository->ResetVm(vm, "host-1", kToBePlaced, "tovan.fault.FileLocked", true,
                                      backoff, backoff ? 60 : 120, 1800));
   }

   // Asks by building a request and throwing it away. As the request is not passed to AddRequest,
   // the VM's status stays as it was and a test can ask repeatedly.
   bool IsReady(const std::string& vm) {
      Ref<Csi::PlacementRequest> request;
      if (!repository->CreatePlacementRequest(settings, request)) {
         return false;
      }
      for (const auto& [key, type] : Entries(*request)) {
         if (key == vm) {
            return true;
         }
      }
      return false;
   }

   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   std::vector<std::tuple<std::string, std::string, std::string>> events;
   PlacementPolicySettings settings;
   // The callback writes to events, which is declared earlier and so is destroyed only after the
   // repository.
   Ref<RecordRepository> repository{new RecordRepository(
       [this](const std::string& vm, const std::string& id, const std::string& level) {
          events.emplace_back(vm, id, level);
       })};
};

TEST_F(RecordRepositoryTest, AnEmptyRepositoryMakesNoRequestAndLogsNothing) {
   KelTest::DefaultLogCapture log;
   Ref<Csi::PlacementRequest> request;
   EXPECT_FALSE(repository->CreatePlacementRequest(settings, request));
   EXPECT_FALSE(request);
   EXPECT_FALSE(log.Contains("RR::"));
}

TEST_F(RecordRepositoryTest, RequestsTakeIdsFromZeroAndOnlyReadyVms) {
   EXPECT_TRUE(repository->AddVm(kVmFailover, "vm-1"));
   EXPECT_FALSE(repository->AddVm(kVmFailover, "vm-1"));
   Ref<Csi::PlacementRequest> first;
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, first));
   EXPECT_EQ(first->GetRequestId(), 0);
   EXPECT_EQ(Entries(*first),
             (std::vector<std::pair<std::string, std::string>>{{"vm-1", "VmFailover"}}));
   // Making the request changes no record; handing it out does.
   int32_t status = -1, type = -1;
   ASSERT_TRUE(repository->GetStatusAndType("vm-1", status, type));
   EXPECT_EQ(status, kToBePlaced);
   repository->AddRequest(*first, 0);
   ASSERT_TRUE(repository->GetStatusAndType("vm-1", status, type));
   EXPECT_EQ(status, kBeingPlaced);
   Ref<Csi::PlacementRequest> none;
   // vm-1 is the only VM and is already being placed, so there is nothing to request.
   EXPECT_FALSE(repository->CreatePlacementRequest(settings, none));

   repository->AddVm(kVmFailover, "vm-2");
   Ref<Csi::PlacementRequest> second;
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, second));
   // The call in between that made no request used up no id: the sequence is 0, nothing, 1.
   EXPECT_EQ(second->GetRequestId(), 1);
}

TEST_F(RecordRepositoryTest, AVmIsReadyAtItsNextAttemptTimeAndNotAMicrosecondBefore) {
   repository->AddVm(kVmFailover, "vm-1");
   FailAttempt("vm-1", false);
   // One microsecond short of the flat wait of 120 seconds. The next step lands exactly on the due
   // time, which already counts as ready.
   clock.Advance(120 * kSecond - 1);
   EXPECT_FALSE(IsReady("vm-1"));
   clock.Advance(1);
   EXPECT_TRUE(IsReady("vm-1"));
}

TEST_F(RecordRepositoryTest, BackoffDoublesUpToTheMaximum) {
   repository->AddVm(kVmFailover, "vm-1");
   // Each wait is twice the one before until the cap: after 960 would come 1920, which is cut to
   // 1800 and stays there.
   const int64_t kWaits[] = {60, 120, 240, 480, 960, 1800, 1800};
   for (int64_t wait : kWaits) {
      SCOPED_TRACE(wait);
      // The attempt starts and ends at the same clock time, so each wait is measured from this
      // moment.
      FailAttempt("vm-1", true);
      clock.Advance(wait * kSecond - 1);
      EXPECT_FALSE(IsReady("vm-1"));
      clock.Advance(1);
      EXPECT_TRUE(IsReady("vm-1"));
   }
   EXPECT_EQ(repository->GetAttemptCount("vm-1"), 7);
}

TEST_F(RecordRepositoryTest, AnUnfinishedAttemptIsDroppedAndKeepsTheWait) {
   repository->AddVm(kVmFailover, "vm-1");
   FailAttempt("vm-1", false);
   ASSERT_TRUE(repository->AddExecutionRecord("vm-1", "host-2", "VmFailover"));
   // The false says not to count this attempt, so its record is removed and the count returns to
   // 1.
   ASSERT_TRUE(repository->ResetVm("vm-1", "", kToBePlaced, "x", false, true, 60, 1800));
   EXPECT_EQ(repository->GetAttemptCount("vm-1"), 1);
   // The clock has not moved since the first failure, so the 120 seconds set by that failure end
   // here.
   clock.Advance(120 * kSecond);
   EXPECT_TRUE(IsReady("vm-1"));
}

TEST_F(RecordRepositoryTest, AnUpdateFromAnotherHostIsIgnored) {
   repository->AddVm(kVmFailover, "vm-1");
   ASSERT_TRUE(repository->AddExecutionRecord("vm-1", "host-1", "VmFailover"));
   ASSERT_TRUE(repository->SetExecutionHost("vm-1", "host-1"));
   // A second attempt is refused while one is still running.
   EXPECT_FALSE(repository->AddExecutionRecord("vm-1", "host-1", "VmFailover"));
   EXPECT_FALSE(repository->ResetVm("vm-1", "host-9", kToBePlaced, "x", true, false, 0, 0));
   // The refused update from host-9 must leave the running attempt open, so that the real host can
   // still end it.
   EXPECT_TRUE(repository->IsExecutionInProgress("vm-1"));
   EXPECT_TRUE(repository->ResetVm("vm-1", "host-1", kAwaitingKessaVmChg, "x", true, false, 0, 0));
   // The attempt ended one line above, so a repeated report finds nothing to end, even from the
   // right host.
   EXPECT_FALSE(repository->ResetVm("vm-1", "host-1", kToBePlaced, "x", true, false, 0, 0));
   EXPECT_FALSE(repository->ResetVm("vm-none", "", kToBePlaced, "x", true, false, 0, 0));
}

TEST_F(RecordRepositoryTest, HaSwitchesAndDisabledPrioritiesExcludeOnlyRestarts) {
   PlacementClusterConfig config;
   config.vmSettings.emplace_back("vm-off", VmHaSettings{std::string("disabled"), {}, {}});
   bool wait = false;
   settings.ApplyClusterConfig(config, {}, wait);
   // With failover off, vm-on is left out of the request but keeps its record. vm-off is still
   // handled as disabled and loses its record. The reservation is not in the request either.
   settings.isFailoverEnabled = false;
   repository->AddVm(kVmFailover, "vm-off");
   repository->AddVm(kVmFailover, "vm-on");
   repository->AddVm(kFtRestartSecondary, "vm-ft");
   repository->AddVm(kFtReserveSecondary, "vm-ftres");
   repository->AddVm(kVmReservation, "vm-res");
   Ref<Csi::PlacementRequest> request;
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, request));
   auto entries = Entries(*request);
   // Sorted before comparing, so the test does not depend on the order of entries in a request.
   std::sort(entries.begin(), entries.end());
   EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                          {"vm-ft", "FtRestartSecondary"}, {"vm-ftres", "FtReserveSecondary"}}));
   // One event, for the disabled VM only; its record is gone, the other restart stays.
   ASSERT_EQ(events.size(), 1u);
   EXPECT_EQ(events[0], std::make_tuple(std::string("vm-off"),
                                        std::string("com.zembla.brl.HA.VMIsHADisabledRestartEvent"),
                                        std::string("info")));
   EXPECT_FALSE(repository->GetVmRecord("vm-off"));
   EXPECT_TRUE(repository->GetVmRecord("vm-on"));
}

TEST_F(RecordRepositoryTest, ATypeChangeKeepsTheStatusOfARunningAttempt) {
   repository->AddVm(kVmFailover, "vm-1");
   repository->AddExecutionRecord("vm-1", "host-1", "VmFailover");
   // False means that no record was added, yet the call still changes the type of the existing
   // one.
   EXPECT_FALSE(repository->AddVm(kVmReservation, "vm-1"));
   int32_t status = -1, type = -1;
   repository->GetStatusAndType("vm-1", status, type);
   EXPECT_EQ(status, kBeingPlaced);
   EXPECT_EQ(type, kVmReservation);
   // Removal depends on the current type: a caller that still thinks of vm-1 as a failover cannot
   // remove what has become a reservation.
   EXPECT_FALSE(repository->RemoveVmIfType(kVmFailover, "vm-1"));
   EXPECT_TRUE(repository->RemoveVmIfType(kVmReservation, "vm-1"));
}

TEST_F(RecordRepositoryTest, RemovingARequestResetsOnlyTheVmsStillInIt) {
   repository->AddVm(kVmFailover, "vm-1");
   repository->AddVm(kVmFailover, "vm-2");
   Ref<Csi::PlacementRequest> old;
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, old));
   repository->AddRequest(*old, 0);
   // vm-2 goes back and into a newer request.
   repository->SetStatus("vm-2", kToBePlaced);
   Ref<Csi::PlacementRequest> newer;
   // vm-1 is still being placed under the old request, so the newer one holds only vm-2.
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, newer));
   repository->AddRequest(*newer, 0);
   // With true, the VMs of the removed request go back to waiting. vm-2 now belongs to the newer
   // request and must keep its status, or it could be handed out twice.
   EXPECT_TRUE(repository->RemoveRequest(old->GetRequestId(), true));
   EXPECT_FALSE(repository->RemoveRequest(old->GetRequestId(), true));
   int32_t status = -1, type = -1;
   repository->GetStatusAndType("vm-1", status, type);
   EXPECT_EQ(status, kToBePlaced);
   repository->GetStatusAndType("vm-2", status, type);
   EXPECT_EQ(status, kBeingPlaced);
}

TEST_F(RecordRepositoryTest, StuckAndDeadHostVmsReturnAtOnce) {
   for (const char* vm : {"vm-old", "vm-new", "vm-dead", "vm-unanswered"}) {
      repository->AddVm(kVmFailover, vm);
   }
   repository->AddExecutionRecord("vm-old", "host-1", "VmFailover");
   // A request that was handed out and never answered.
   repository->SetStatus("vm-new", kAwaitingRrc);
   repository->SetStatus("vm-dead", kAwaitingRrc);
   // vm-old has a running attempt and two VMs are parked in kAwaitingRrc, so this request takes
   // only vm-unanswered.
   Ref<Csi::PlacementRequest> request;
   ASSERT_TRUE(repository->CreatePlacementRequest(settings, request));
   repository->AddRequest(*request, 0);
   // One second past the limit used below. Work begun before this line is 901 seconds old, while
   // the attempts started after it have age 0.
   clock.Advance(901 * kSecond);
   repository->SetStatus("vm-new", kToBePlaced);
   repository->AddExecutionRecord("vm-new", "host-1", "VmFailover");
   repository->SetStatus("vm-dead", kToBePlaced);
   repository->AddExecutionRecord("vm-dead", "host-2", "VmFailover");

   // The two are vm-old, whose attempt has run too long, and vm-unanswered, whose request has
   // waited too long.
   EXPECT_EQ(repository->ResetVmsOlderThan(900), 2);
   // An attempt ended by the timeout stays in the history and counts, unlike one that is dropped.
   EXPECT_EQ(repository->GetAttemptCount("vm-old"), 1);
   EXPECT_FALSE(repository->IsExecutionInProgress("vm-old"));
   int32_t status = -1, type = -1;
   repository->GetStatusAndType("vm-unanswered", status, type);
   EXPECT_EQ(status, kToBePlaced);
   EXPECT_TRUE(repository->IsExecutionInProgress("vm-new"));

   // Only vm-dead was sent to host-2; the attempt of vm-new is on host-1 and is not affected.
   EXPECT_EQ(repository->ResetVmsOnHosts({"host-2"}), 1);
   EXPECT_FALSE(repository->IsExecutionInProgress("vm-dead"));
   // Ready without moving the clock: losing the host adds no retry wait.
   EXPECT_TRUE(IsReady("vm-dead"));
}

TEST_F(RecordRepositoryTest, AttemptHistoryAnswersFromTheOldestAndFinishedOnes) {
   repository->AddVm(kVmFailover, "vm-1");
   // No finished attempt gives 0, while a VM without a record gives -1, so callers can tell the
   // two apart.
   EXPECT_EQ(repository->GetSecondsSinceFirstAttemptFinished("vm-1"), 0);
   EXPECT_EQ(repository->GetSecondsSinceFirstAttemptFinished("vm-x"), -1);
   EXPECT_EQ(repository->GetAttemptCount("vm-x"), -1);
   FailAttempt("vm-1", false);
   clock.Advance(100 * kSecond);
   FailAttempt("vm-1", false);
   clock.Advance(50 * kSecond);
   // Measured from the first failure, 100 + 50 = 150 seconds ago. The second one would give 50.
   EXPECT_EQ(repository->GetSecondsSinceFirstAttemptFinished("vm-1"), 150);
   // Unsent and running attempts leave no failed host.
   repository->AddExecutionRecord("vm-1", "host-3", "VmFailover");
   // The leftover entry shows that the result replaces the caller's set instead of adding to it.
   std::set<std::string> hosts{"stale"};
   // Both finished attempts ran on host-1, which appears once in the set. host-3 is missing
   // because its attempt has not ended.
   repository->GetHostsOfFinishedAttempts("vm-1", kVmFailover, hosts);
   EXPECT_EQ(hosts, std::set<std::string>{"host-1"});
   // The type filter matches nothing here, and the set is still emptied.
   repository->GetHostsOfFinishedAttempts("vm-1", kFtRestartSecondary, hosts);
   EXPECT_TRUE(hosts.empty());
}

TEST_F(RecordRepositoryTest, TheDumpNamesStatusesAndEmptyFaults) {
   repository->AddVm(kVmFailover, "vm-1");
   repository->SetStatus("vm-1", kAwaitingRrc);
   repository->AddVm(kVmFailover, "vm-2");
   // 7 is a status without a name, which the dump has to print without failing.
   repository->SetStatus("vm-2", 7);
   repository->AddVm(kFtRestartSecondary, "vm-3");
   repository->AddExecutionRecord("vm-3", "host-1", "FtRestartSecondary");
   // Differs from the host of the execution record on purpose, so the dump must show both: the
   // record's as pHost, this one as 3Host.
   repository->SetExecutionHost("vm-3", "host-2");
   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   repository->Dump(*out);
   const std::string& text = out->GetString();
   // Searching backwards from position 0 can match only at the start, so this checks how the text
   // begins. The other checks look for fragments and leave the order of VMs open.
   EXPECT_EQ(text.rfind("\n Record Repository \n\n Vms\n", 0), 0u);
   EXPECT_NE(
       text.find("\t VmId = vm-1 \n\t\t Type = VmFailover, Status = AwaitingRrc, numAtt = 0\n"),
       std::string::npos);
   EXPECT_NE(text.find("Status = Unknown"), std::string::npos);
   // The attempt is still running, so its finish time is 0 and its empty fault is printed as N/A.
   EXPECT_NE(text.find("\t\t Finish = 0, pHost = host-1, 3Host = host-2, Fault = N/A\n"),
             std::string::npos);
   EXPECT_NE(text.find("\n Requests\n"), std::string::npos);
}

} // namespace
