// Tests of the host search with room making, move recommendations, the standby-host choice
// and the repairs the search runs.
#include "qor/lodar/algo/drmHostSearch.h"
#include "qor/lodar/algo/drmAffinityRepair.h"
#include "qor/lodar/algo/drmHostRepair.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveRecommendation.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include "qor/lodar/algo/test/MapVmFixture.h"
#include "testsupport/DefaultLogCapture.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::MapCluster;
using Pelion::Ref;

// Fills in the parts of a move that these tests vary. A second reason has to be set on the result.
DrmMove MoveTo(DrmResourceConsumerInfo* consumer, DrmRebalHost* host, int32_t reason,
               int32_t stars = 5) {
   DrmMove move;
   move.vm = consumer;
   move.host = host;
   move.reason = reason;
   move.stars = stars;
   return move;
}

TEST(DrmHostSearch, EmptyCandidateSetIsNoActiveHost) {
   MapCluster c;
   c.Waiting(20, 2000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   EXPECT_EQ(FindHostForConsumer(*a, 11, *a->FindVm(20), {}, true, true, 0), kDrmNoId);
   FaultEntry entry;
   // Faults are filed by reason, VM and host. No host was looked at here, so the entry stands
   // under kDrmNoId in place of a host id.
   ASSERT_TRUE(GetFault(a->_faults, 11, 20, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::NoActiveHostInCluster);
}

TEST(DrmHostSearch, FixedVms) {
   // A fixed, automated VM is left alone without a fault.
   {
      MapCluster c;
      c.Running(10, 1, 1000);
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      // Fixing is done on the view after Build, so the VM keeps its automation mode and only this
      // run treats it as pinned.
      a->FindVm(10)->SetFixed(true);
      EXPECT_EQ(FindHostForConsumer(*a, 5, *a->FindVm(10), {1, 2}, false, true, 0), kDrmNoId);
      EXPECT_TRUE(a->_faults.empty());
   }
   // One whose automation is off gets the unmovable faults, unless it waits for a host.
   {
      MapCluster c;
      // Both VMs have the same mode, and only their placement differs. The running one can stay
      // where it is, but the waiting one has no host yet, so refusing it would keep it from
      // starting.
      c.Running(10, 1, 1000)->_mode = 0;
      c.Waiting(20, 1000)->_mode = 0;
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      EXPECT_EQ(FindHostForConsumer(*a, 5, *a->FindVm(10), {1, 2}, false, true, 0), kDrmNoId);
      EXPECT_NE(FindVmFaults(a->_faults, 5, 10), nullptr);
      EXPECT_NE(FindHostForConsumer(*a, 11, *a->FindVm(20), {1, 2}, true, true, 0), kDrmNoId);
   }
}

TEST(DrmHostSearch, RoomIsMadeOnTheFirstHostWhoseTrialSucceeds) {
   MapCluster c(3);
   c.Running(10, 1, 6000);
   c.Running(11, 2, 6000);
   c.Running(12, 3, 6000);
   // Each host already carries 6000, and with 11000 more it would reach 17000, which is too much.
   // Moving one VM next to another makes 12000, which fits and empties a host for VM 20.
   c.Waiting(20, 11000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   const uint64_t h = PlaceByMovingOthers(*a, *a->FindVm(20), false);
   EXPECT_EQ(h, 1u);
   // The views were replaced by the successful trial's.
   const DrmRebalVm* placed = a->FindVm(20);
   EXPECT_EQ(placed->GetHostId(), 1u);
   EXPECT_NE(a->FindVm(10)->GetHostId(), 1u);
   EXPECT_TRUE(HostIsSound(*a->FindHost(1), true));
   // The migration that frees host 1, then the placement that waits for it.
   ASSERT_EQ(a->_recommendations.size(), 2u);
   const Ref<DrmRecommendation>& place = a->_recommendations.back();
   EXPECT_EQ(place->_actions.front()->_type, kDrmActionInitPlace);
   // The order in the list does not make the placement wait. The prerequisite does, and without it
   // VM 20 could be started while VM 10 still fills host 1.
   EXPECT_EQ(place->_prerequisites.count(a->_recommendations.front()), 1u);
}

TEST(DrmHostSearch, NoRecursionAtDepthZero) {
   MapCluster c;
   // Moving VM 10 over to host 2 would free host 1 for VM 20, as in the test above. At depth 0
   // that trial is not made, so the search ends with the direct placement.
   ASSERT_EQ(c.Options().SetOption("MaxRecursionDepth", "0"), 0);
   c.Running(10, 1, 6000);
   c.Running(11, 2, 6000);
   c.Waiting(20, 11000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   EXPECT_EQ(PlaceByMovingOthers(*a, *a->FindVm(20), true), kDrmNoId);
   EXPECT_TRUE(a->_recommendations.empty());
   // Only what the best-host choice found.
   ASSERT_NE(FindVmFaults(a->_faults, 11, 20), nullptr);
   for (const auto& [host, entry] : *FindVmFaults(a->_faults, 11, 20)) {
      EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientHostMemoryCapacity);
   }
}

TEST(DrmHostSearch, ForcedAffinityThatCannotBeMetIsARuleViolation) {
   MapCluster c;
   // With this option affinity becomes a condition for powering on. VM 20 can only run on host 2,
   // its partner is on host 1 and may not be moved, so no placement satisfies the rule.
   ASSERT_EQ(c.Options().SetOption("ForceAffinePoweron", "1"), 0);
   // Neither VM may be moved by the scheduler, and the one to place stays on host 2.
   DrmVm* running = c.Running(10, 1, 1000);
   running->AddAffineVm(20);
   running->_mode = 0;
   DrmVm* vm = c.Waiting(20, 1000);
   vm->AddAffineVm(10);
   vm->_mode = 0;
   vm->_registeredHostId = 2;
   // Host 2 is the only host examined, which is why the fault below is filed under its id.
   vm->_compatibleHosts = {2};
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   EXPECT_EQ(PlaceByMovingOthers(*a, *a->FindVm(20), false), kDrmNoId);
   FaultEntry entry;
   ASSERT_TRUE(GetFault(a->_faults, 11, 20, 2, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::RuleViolation);
   EXPECT_TRUE(a->_recommendations.empty());
}

TEST(DrmMoveRecommendation, MoveWithoutMigrationGivesNothing) {
   MapCluster c;
   c.Running(10, 1, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // The VM is on host 1 already, so there is nothing to migrate. The next case names a real
   // target, but a fixed VM is not migrated either. Both give a null reference, which callers have
   // to check for.
   EXPECT_FALSE(BuildMoveRecommendation(*a, MoveTo(a->FindVm(10), a->FindHost(1), 7)));
   a->FindVm(10)->SetFixed(true);
   EXPECT_FALSE(BuildMoveRecommendation(*a, MoveTo(a->FindVm(10), a->FindHost(2), 7)));
   // Nothing made since the bookmark: nothing is applied.
   const Ref<DrmRecommendation> bookmark = NewRecommendation(*a);
   ApplyMoveAfterBookmark(*a, MoveTo(a->FindVm(10), a->FindHost(1), 7), *bookmark);
   // The one entry left is the bookmark, which NewRecommendation itself put on the list.
   EXPECT_EQ(a->_recommendations.size(), 1u);
}

TEST(DrmMoveRecommendation, MoveToAStandbyHostPowersItOnFirst) {
   MapCluster c;
   // The state is set on the inventory host before Build, because the view takes its state from
   // there.
   c.domain->GetHost(2)->_state = 5;
   c.Running(10, 1, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   DrmMove move = MoveTo(a->FindVm(10), a->FindHost(2), 7, 3);
   // The two reasons travel separately, and both have to arrive in the recommendation.
   move.reason2 = 12;
   const Ref<DrmRecommendation> rec = BuildMoveRecommendation(*a, move);
   ASSERT_TRUE(rec);
   EXPECT_EQ(rec->_rating, 3);
   EXPECT_EQ(rec->_reason, 7);
   EXPECT_EQ(rec->_reason2, 12);
   ASSERT_EQ(rec->_actions.size(), 2u);
   const Ref<DrmActionBase>& power = rec->_actions.front();
   EXPECT_EQ(power->_type, kDrmActionPower);
   EXPECT_EQ(rec->_actions.back()->_type, kDrmActionLumo);
   // The migration names the power-on as its prerequisite, so it cannot start while the target is
   // still in standby.
   EXPECT_EQ(rec->_actions.back()->_prerequisites.count(power), 1u);
   // Building the recommendation also changes the host view, from state 5 to 6. Code that only
   // wants to look at a possible move has to allow for that side effect.
   EXPECT_EQ(a->FindHost(2)->_hostState, 6);
}

TEST(DrmMoveRecommendation, BookmarkFoldsTheRecommendationsMadeSinceIntoTheMove) {
   MapCluster c(3);
   c.Running(10, 1, 1000);
   c.Running(11, 2, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // This entry is older than the bookmark, so folding has to leave it where it is.
   const Ref<DrmRecommendation> before(new DrmRecommendation(1, 7));
   a->_recommendations.push_back(before);
   const Ref<DrmRecommendation> bookmark = NewRecommendation(*a);
   // Frees host 3 for VM 10 on the way.
   a->ApplyCandidateMove(MoveTo(a->FindVm(11), a->FindHost(3), 7));
   ASSERT_EQ(a->_recommendations.size(), 3u);
   ApplyMoveAfterBookmark(*a, MoveTo(a->FindVm(10), a->FindHost(2), 5), *bookmark);
   // The count stays at 3. The migration of VM 11 made since the bookmark and the new one of VM 10
   // become a single recommendation, while the older entry and the bookmark remain.
   ASSERT_EQ(a->_recommendations.size(), 3u);
   auto it = a->_recommendations.begin();
   EXPECT_EQ(*it++, before);
   EXPECT_EQ(*it++, bookmark);
   const Ref<DrmRecommendation> merged = *it;
   ASSERT_EQ(merged->_actions.size(), 2u);
   // Both actions come from migrations, which is what makes these casts valid.
   const auto& first = static_cast<const DrmActionLumo&>(*merged->_actions.front());
   const auto& second = static_cast<const DrmActionLumo&>(*merged->_actions.back());
   EXPECT_EQ(first.GetVmId(), 11u);
   EXPECT_EQ(second.GetVmId(), 10u);
   // The move onto host 2 follows the one away from it.
   EXPECT_EQ(merged->_actions.back()->_prerequisites.count(merged->_actions.front()), 1u);
   // The move is carried out on the views too, not just recorded.
   EXPECT_EQ(a->FindVm(10)->GetHostId(), 2u);
}

// One row of the table below. The arrays hold host 2 at index 0 and host 3 at index 1.
struct StandbyChoice {
   const char* name;
   // Host states of hosts 2 and 3 (host 1 is on).
   int32_t states[2];
   // Memory and CPU of hosts 2 and 3.
   int32_t mem[2];
   int32_t cpu[2];
   // Raises the required memory so that the hosts already on do not cover it. The choice then goes
   // by how much of the gap a host closes, not by the demand ratio.
   bool shortfall;
   // The id of the host to power on, or kDrmNoId when none qualifies.
   uint64_t expected;
};

TEST(DrmStandbyChoice, Table) {
   const StandbyChoice cases[] = {
       {"a host marked for power-on is never chosen",
        {4, 4},
        {16384, 16384},
        {16000, 16000},
        false,
        kDrmNoId},
       {"the only standby host", {4, 5}, {16384, 16384}, {16000, 16000}, false, 3},
       // Capacity is sufficient: the host that brings the demand ratio nearest 0.63.
       {"nearest the target ratio", {5, 5}, {4096, 16384}, {16000, 16000}, false, 3},
       {"first host nearest", {5, 5}, {16384, 65536}, {16000, 16000}, false, 2},
       // Both remove the whole shortfall: the later one only when smaller in CPU and memory.
       {"equal shortfall keeps the first", {5, 5}, {16384, 32768}, {16000, 16000}, true, 2},
       {"later host smaller in memory only", {5, 5}, {32768, 16384}, {16000, 16000}, true, 2},
       {"later host smaller in both", {5, 5}, {32768, 16384}, {16000, 8000}, true, 3},
   };
   for (const StandbyChoice& t : cases) {
      SCOPED_TRACE(t.name);
      MapCluster c(3);
      // The figures are changed on the inventory hosts, before Build makes the views. Memory is
      // set both as capacity and as raw capacity so that the two agree.
      for (int i = 0; i < 2; ++i) {
         DrmHost* host = c.domain->GetHost(static_cast<uint64_t>(i + 2));
         host->_state = t.states[i];
         host->_capacity[kDrmMem] = t.mem[i];
         host->_rawCapacity[kDrmMem] = t.mem[i];
         host->_rawCapacity[kDrmCpu] = t.cpu[i];
      }
      c.Running(10, 1, 9000);
      c.Waiting(20, 1000);
      if (t.shortfall) {
         c.module->_requiredMemMb = 20000;
      }
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      // Host 1 is among the candidates although it is on. It must not be returned, not even in the
      // first row, where no other host can be chosen.
      EXPECT_EQ(ChooseStandbyHostToPowerOn(*a, 11, *a->FindVm(20), {1, 2, 3}), t.expected);
      // States are as they were.
      EXPECT_EQ(a->FindHost(2)->_hostState, t.states[0]);
      EXPECT_EQ(a->FindHost(3)->_hostState, t.states[1]);
   }
}

TEST(DrmAffinityRepair, AffineVmsOnTwoHostsFormOneSet) {
   MapCluster c;
   c.Running(10, 1, 1000)->AddAffineVm(11);
   c.Running(11, 2, 1000)->AddAffineVm(10);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   AffinSetWeightOrder order;
   DrmAffinityViolations list(order);
   // The same id set is handed to both calls. It lets the second call see that VM 11 was already
   // covered through VM 10, which keeps the list at one entry instead of one for each VM.
   DrmIdSet seen;
   AddIfAffinityViolated(*a, *a->FindVm(10), list, seen);
   AddIfAffinityViolated(*a, *a->FindVm(11), list, seen);
   ASSERT_EQ(list.size(), 1u);
   EXPECT_EQ((*list.begin())->_groups.size(), 2u);
   // With nowhere to go, the set records why under jointAffin.
   EXPECT_FALSE(BringAffineVmsTogether(*a, nullptr, {}, 0));
   EXPECT_NE(FindVmFaults(a->_faults, 6, 10), nullptr);
   // Brought together on one of their hosts.
   EXPECT_TRUE(BringAffineVmsTogether(*a, nullptr, {1, 2}, 0));
   EXPECT_EQ(a->FindVm(10)->GetHostId(), a->FindVm(11)->GetHostId());
   // One migration is enough, since the VMs meet on a host where one of them already runs.
   EXPECT_EQ(a->_recommendations.size(), 1u);
}

TEST(DrmAffinityRepair, AffineVmWithoutGroupIsLoggedAndIgnoredAtAnyLevel) {
   for (const int32_t level : {Pelion::Service::kLogError, Pelion::Service::kLogQuiet}) {
      SCOPED_TRACE(level);
      MapCluster c;
      c.Running(10, 1, 1000)->AddAffineVm(11);
      c.Running(11, 2, 1000)->AddAffineVm(10);
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      // The group is taken away from the view after Build, while VM 10 still names VM 11 as
      // affine. The walk over the affine VMs therefore meets one that has no group.
      a->FindVm(11)->_affinityGroup = nullptr;
      Pelion::Service::Logger* logger = GetDrmLogger();
      // The logger is shared by the whole process. Its level is put back right after the call, so
      // the tests that follow log as before.
      const int32_t saved = logger->level;
      logger->level = level;
      KelTest::DefaultLogCapture capture;
      AffinSetWeightOrder order;
      DrmAffinityViolations list(order);
      DrmIdSet seen;
      AddIfAffinityViolated(*a, *a->FindVm(10), list, seen);
      logger->level = saved;
      EXPECT_TRUE(list.empty());
      // The message appears at error level and is absent at quiet level, while the violation list
      // stays empty in both cases. What is logged must not influence what is done.
      EXPECT_EQ(capture.Text().find("In AddIfAffinityViolated, vm vm-10missing affin vm vm-11; "
                                    "ignoring") != std::string::npos,
                level == Pelion::Service::kLogError);
   }
}

struct ReservationStars {
   // Reserved memory over the host's reservation capacity. Above 1 the host is overcommitted.
   float ratio;
   int32_t threshold;
   // The host's effective reservations exceed its capacity: the move is mandatory.
   bool overNode;
   bool moved;
};

TEST(DrmHostRepair, ReservationMoveStarsAgainstTheThreshold) {
   // Stars trunc((ratio - 1) / 0.1), within 1..4; a move below the threshold stops the repair.
   const ReservationStars cases[] = {
       {1.05f, 1, false, true},  {1.05f, 2, false, false}, {1.25f, 2, false, true},
       {1.25f, 3, false, false}, {1.35f, 3, false, true},  {1.35f, 4, false, false},
       {1.9f, 4, false, true},   {1.05f, 5, true, true},
   };
   // A ratio of 1.25 gives trunc(2.5) = 2 stars, enough for threshold 2 but not for 3. At 1.05 the
   // 0 is raised to 1, and at 1.9 the 9 is cut to 4. The last row has 1 star against a threshold
   // of 5 and moves all the same, because the move is mandatory.
   for (const ReservationStars& t : cases) {
      SCOPED_TRACE(testing::Message() << t.ratio << " " << t.threshold);
      MapCluster c;
      c.domain->_threshold = t.threshold;
      // The cost-benefit check is switched off so that the stars alone decide about the move.
      ASSERT_EQ(c.Options().SetOption("CostBenefit", "0"), 0);
      c.Running(10, 1, 1000);
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      DrmRebalHost& host = *a->FindHost(1);
      // The capacity is worked back from what the VM reserves. Dropping the fraction can only make
      // the real ratio slightly larger than the wanted one, so a row does not slip below its star
      // step.
      const int32_t capacity =
          static_cast<int32_t>(static_cast<float>(host._reserved[kDrmMem]) / t.ratio);
      host._reservationCapacity[kDrmMem] = capacity;
      for (int32_t r : host._resources) {
         // One unit above the capacity is enough to make the move mandatory. The other figures are
         // 0, so no other resource can force it.
         host._nodeFigure[r] = t.overNode && r == kDrmMem ? capacity + 1 : 0;
      }
      FixHostReservationViolation(*a, host, {1, 2}, false, 0);
      EXPECT_EQ(a->FindVm(10)->GetHostId() == 2, t.moved);
   }
}

TEST(DrmHostRepair, PoweringOnVmIsNeverMovedAway) {
   MapCluster c;
   c.Waiting(20, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // The VM is still waiting to be started, so there is no running VM to migrate. It is turned
   // down even though both hosts are open to it.
   EXPECT_EQ(MoveVmAway(*a, 5, 5, *a->FindVm(20), {1, 2}, 0), kDrmNoId);
   EXPECT_TRUE(a->_recommendations.empty());
}

TEST(DrmHostRepair, AntiAffinityViolatorsLeaveTheHost) {
   MapCluster c;
   c.Running(10, 1, 1000)->AddIncompatibleVm(11);
   c.Running(11, 1, 1000)->AddIncompatibleVm(10);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // Both VMs start on host 1. Once either of them is on host 2 the rule holds again, and the
   // repair has to notice that before it moves the second one.
   EXPECT_TRUE(MoveAntiAffinityViolatorsOff(*a, *a->FindHost(1), {1, 2}, 0));
   EXPECT_NE(a->FindVm(10)->GetHostId(), a->FindVm(11)->GetHostId());
   // Only one of them had to go.
   EXPECT_EQ(a->_recommendations.size(), 1u);
   // Nowhere to go: the violation stays and so do its faults.
   MapCluster d;
   // A second cluster is needed because the first one has been repaired. The only candidate is the
   // host the VMs are already on.
   d.Running(10, 1, 1000)->AddIncompatibleVm(11);
   d.Running(11, 1, 1000)->AddIncompatibleVm(10);
   const Ref<DrmRebalanceAlgorithm> b = d.Build();
   EXPECT_FALSE(MoveAntiAffinityViolatorsOff(*b, *b->FindHost(1), {1}, 0));
   EXPECT_EQ(b->FindVm(10)->GetHostId(), b->FindVm(11)->GetHostId());
   EXPECT_TRUE(b->_recommendations.empty());
}

TEST(DrmHostRepair, StrictAdmissionRepairFailsAtOnce) {
   for (const bool strict : {true, false}) {
      SCOPED_TRACE(strict);
      MapCluster c;
      c.Running(10, 1, 1000);
      c.Running(11, 1, 1000)->_powerState = kDrmSpare;
      // Short of capacity, with no standby host to make it up.
      c.module->_requiredMemMb = 100000;
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      for (uint64_t h : {1, 2}) {
         // A capacity of 1 puts the reservations of host 1 over the limit and leaves host 2 unable
         // to take anything, so no migration can help and both modes return false.
         a->FindHost(h)->_reservationCapacity[kDrmMem] = 1;
      }
      EXPECT_FALSE(RepairHostAdmission(*a, strict, 11));
      // Only the lenient repair goes on to record the shortfall.
      EXPECT_EQ(FindVmFaults(a->_faults, 11, kDrmNoId) != nullptr, !strict);
   }
}

TEST(DrmLinkRecommendations, PlacementNeverWaitsForItself) {
   Ref<DrmRecommendation> target(new DrmRecommendation(5, 11));
   Ref<DrmRecommendation> source(new DrmRecommendation(5, 11));
   // Each recommendation gets its own action object for VM 20 on host 1. Linking therefore has to
   // recognise the same placement by its contents, as the pointers differ.
   for (DrmRecommendation* rec : {target.Get(), source.Get()}) {
      Ref<DrmActionInitPlace> place(new DrmActionInitPlace(true));
      place->_vmId = 20;
      place->_hostId = 1;
      rec->InsertAction(rec->_actions.end(), place);
   }
   Ref<DrmActionInitPlace> other(new DrmActionInitPlace(true));
   other->_vmId = 21;
   other->_hostId = 2;
   target->InsertAction(target->_actions.end(), other);
   // The placement of VM 20 in the source matches the first action of the target. That action must
   // not get itself as a prerequisite, or it would never start. The placement of VM 21 is made to
   // wait for it, using the target's object and not the source's.
   LinkRecommendationActions(kDrmActionInitPlace, *target, *source, false);
   const Ref<DrmActionBase>& same = target->_actions.front();
   EXPECT_TRUE(same->_prerequisites.empty());
   EXPECT_EQ(target->_actions.back()->_prerequisites.count(same), 1u);
   // With copyFirst the source's actions are cloned in front.
   LinkRecommendationActions(kDrmActionInitPlace, *target, *source, true);
   // One cloned action joins the two already there. Being a separate object, it can be changed or
   // linked without touching the source recommendation.
   EXPECT_EQ(target->_actions.size(), 3u);
   EXPECT_NE(target->_actions.front(), source->_actions.front());
}

} // namespace
