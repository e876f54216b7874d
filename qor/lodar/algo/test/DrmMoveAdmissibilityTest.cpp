// Tests of move admissibility against the algorithm's own and the pending recommendations.
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Builds a migration from plain ids. The ids are not checked against a cluster, so a test can name
// a source host on which the VM does not run.
Ref<DrmActionBase> Lumo(uint64_t vm, uint64_t from, uint64_t to) {
   Ref<DrmActionLumo> move(new DrmActionLumo(true));
   move->SetVmId(vm);
   move->SetSourceHostId(from);
   move->SetDestinationHostId(to);
   return move;
}

// Inserting at end() keeps the actions in the order given, which the tests that look at the front
// action rely on.
Ref<DrmRecommendation> Rec(std::initializer_list<Ref<DrmActionBase>> actions) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(1, 10));
   for (const auto& action : actions) {
      rec->InsertAction(rec->_actions.end(), action);
   }
   return rec;
}

// Hosts 1 to 4; VMs 10 and 11 on host 1, VM 12 on host 2.
struct FourHosts : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;

   // Build comes after the hosts and VMs are added, because Move looks up the algorithm's own
   // views of them by id.
   FourHosts() {
      for (uint64_t h = 1; h <= 4; ++h) {
         AddHost(h, 2000, 16000);
      }
      AddVm(10, kDrmPoweredOn, 1, nullptr);
      AddVm(11, kDrmPoweredOn, 1, nullptr);
      AddVm(12, kDrmPoweredOn, 2, nullptr);
      algorithm = Build(false);
   }

   // Fills in only the VM, the destination and the reason; the other fields keep the defaults of
   // DrmMove.
   DrmMove Move(uint64_t vm, uint64_t host, int32_t reason) {
      DrmMove move;
      move.vm = algorithm->FindVm(vm);
      move.host = algorithm->FindHost(host);
      move.reason = reason;
      return move;
   }
};

// Runs the same moves with reason 7, which is not mandatory, and reason 19, which is, against one
// pending recommendation. Sharing a host with it blocks only the first kind, while sharing its VM
// blocks both.
TEST(DrmMoveAdmissibility, PendingRecommendations) {
   FourHosts c;
   EXPECT_FALSE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(10, 2, 7)));

   // A pending move of another VM off host 1: only moves without a mandatory reason mind it.
   c.domain->_pendingRecommendations.push_back(Rec({Lumo(11, 1, 3)}));
   EXPECT_FALSE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(10, 2, 19)));
   // VM 10 would leave host 1 as pending VM 11 does. The shared source is enough for a conflict,
   // although the destinations, hosts 2 and 3, differ.
   EXPECT_TRUE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(10, 2, 7)));
   // Its destination counts as a host being filled for a move of no mandatory reason.
   EXPECT_TRUE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(12, 3, 7)));
   EXPECT_FALSE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(12, 3, 19)));
   // A VM that a pending recommendation moves conflicts whatever the reason.
   EXPECT_TRUE(ConflictsWithPendingRecommendations(*c.algorithm, c.Move(11, 2, 19)));
   // The overall admissibility check must refuse this move too, so a mandatory reason is no way
   // around a VM that is already pending.
   EXPECT_FALSE(
       IsMoveAdmissible(*c.algorithm, c.algorithm->FindVm(11), 19, c.algorithm->FindHost(2)));
}

// Interference depends on three things: whether the VM already has a destination, whether a
// recommendation takes a VM off the new host, and whether that one comes after the VM's own move,
// by list order or by prerequisite.
TEST(DrmMoveAdmissibility, InterferenceWithOwnRecommendations) {
   FourHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(10);
   Ref<DrmRecommendation> moveOf10 = Rec({Lumo(10, 1, 2)});
   Ref<DrmRecommendation> offHost3 = Rec({Lumo(12, 3, 4)});
   c.algorithm->_recommendations = {moveOf10, offHost3};

   // A VM not moved yet interferes with nothing.
   EXPECT_FALSE(MoveInterferesWithRecommendations(*c.algorithm, c.Move(10, 3, 7)));
   // The recommendations were put into the list directly, so the mark that VM 10 already has a
   // move must be set by hand.
   vm->_hasDestination = true;
   // A later recommendation frees host 3: moving VM 10 there again would undermine it.
   EXPECT_TRUE(MoveInterferesWithRecommendations(*c.algorithm, c.Move(10, 3, 7)));
   // A destination that no recommendation involves never interferes.
   EXPECT_FALSE(MoveInterferesWithRecommendations(*c.algorithm, c.Move(10, 4, 7)));
   // The recommendation freeing host 3 came first and does not wait for VM 10's.
   c.algorithm->_recommendations = {offHost3, moveOf10};
   EXPECT_FALSE(MoveInterferesWithRecommendations(*c.algorithm, c.Move(10, 3, 7)));
   // The first argument waits for the second. Freeing host 3 now depends on the move of VM 10, so
   // it counts as later although it still stands first in the list.
   AddPrerequisite(offHost3.Get(), moveOf10.Get());
   EXPECT_TRUE(MoveInterferesWithRecommendations(*c.algorithm, c.Move(10, 3, 7)));
}

// The class tells how the moved VMs relate to the group of VMs 10 and 11: 0 for exactly the group,
// 1 for a part of it, 2 for the whole group plus others, 3 for a part plus others.
TEST(DrmMoveAdmissibility, ClassesOfAGroupsRecommendations) {
   FourHosts c;
   Ref<DrmAffinGroupInfo> group(new DrmAffinGroupInfo());
   group->AddMember(c.algorithm->FindVm(10));
   group->AddMember(c.algorithm->FindVm(11));
   const struct {
      std::initializer_list<Ref<DrmActionBase>> actions;
      int32_t want;
   } cases[] = {
       {{Lumo(10, 1, 2), Lumo(11, 1, 2)}, 0},
       {{Lumo(10, 1, 2)}, 1},
       {{Lumo(10, 1, 2), Lumo(11, 1, 2), Lumo(12, 2, 3)}, 2},
       {{Lumo(10, 1, 2), Lumo(12, 2, 3)}, 3},
   };
   for (const auto& t : cases) {
      SCOPED_TRACE(t.want);
      // The first recommendation moves only VM 12, which is not a member, so it must be passed
      // over whatever the second one holds.
      DrmRecommendationList list{Rec({Lumo(12, 2, 4)}), Rec(t.actions)};
      DrmRecommendationNodes nodes;
      EXPECT_EQ(ClassifyRecommendations(list, *group, nodes), t.want);
      ASSERT_EQ(nodes.size(), 1u);
      // The nodes are iterators into the list, so they are usable only while the list and that
      // element live.
      EXPECT_EQ(nodes.front(), std::next(list.begin()));
   }
}

// Builds the chain last, middle, first, where each waits for the next, and takes out the middle
// one. Links must go on both sides, or the remaining recommendations would refer to one that is no
// longer listed.
TEST(DrmMoveAdmissibility, RemovingARecommendationUnlinksIt) {
   FourHosts c;
   Ref<DrmRecommendation> first = Rec({Lumo(10, 1, 2)});
   Ref<DrmRecommendation> middle = NewRecommendation(*c.algorithm);
   c.algorithm->_recommendations.push_front(first);
   Ref<DrmRecommendation> last = Rec({Lumo(11, 1, 2)});
   c.algorithm->_recommendations.push_back(last);
   AddPrerequisite(middle.Get(), first.Get());
   AddPrerequisite(last.Get(), middle.Get());
   EXPECT_EQ(middle->_reason, 27);

   RemoveEqualRecommendation(*c.algorithm, *middle);
   EXPECT_EQ(c.algorithm->_recommendations, (DrmRecommendationList{first, last}));
   // The chain is not bridged: last waited for first only through middle, and after the removal it
   // waits for nothing.
   EXPECT_TRUE(last->_prerequisites.empty());
   EXPECT_TRUE(first->_dependents.empty());
   // The local Ref keeps middle alive after the removal, so its own links can still be read.
   EXPECT_TRUE(middle->_prerequisites.empty());
}

TEST(DrmMoveAdmissibility, PlacementDestinationAndAffinityOrder) {
   Ref<DrmActionInitPlace> place(new DrmActionInitPlace(true));
   place->_vmId = 10;
   place->_hostId = 3;
   Ref<DrmRecommendation> rec = Rec({Lumo(11, 1, 2), place});
   // An initial placement counts as a destination just as a migration does, even when it is not
   // the first action. VM 12 has no action here and yields kDrmNoId.
   EXPECT_EQ(DestinationInRecommendation(*rec, 10), 3u);
   EXPECT_EQ(DestinationInRecommendation(*rec, 12), kDrmNoId);

   FourHosts c;
   DrmRebalVm* a = c.algorithm->FindVm(10);
   DrmRebalVm* b = c.algorithm->FindVm(11);
   // With equal states the lower id comes first, 10 before 11. The state outranks the id: once VM
   // 11 is kDrmSpare it goes ahead of VM 10.
   EXPECT_TRUE(CompareAffinityOrder(*a, *b));
   EXPECT_FALSE(CompareAffinityOrder(*b, *a));
   b->_state = kDrmSpare;
   EXPECT_TRUE(CompareAffinityOrder(*b, *a));
}

// Three actions go in and two come out. Both moves of VM 10 agree in VM, source and destination
// and differ only in _state, which does not make them distinct.
TEST(DrmMoveAdmissibility, MergingKeepsOneCopyOfEachAction) {
   FourHosts c;
   Ref<DrmActionBase> shared = Lumo(10, 1, 2);
   Ref<DrmActionBase> copy = Lumo(10, 1, 2);
   copy->_state = 0;
   shared->_state = 1;
   c.algorithm->_recommendations = {Rec({shared}), Rec({copy, Lumo(11, 1, 3)})};
   MergeRecommendations(*c.algorithm, 5, 11);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 1u);
   const Ref<DrmRecommendation>& merged = c.algorithm->_recommendations.front();
   // Rating and reason are those passed to the merge, not taken from the recommendations merged.
   EXPECT_EQ(merged->_rating, 5);
   EXPECT_EQ(merged->_reason, 11);
   ASSERT_EQ(merged->_actions.size(), 2u);
   // Of the two equal moves, with states 1 and 0, the merged one ends up with state 0, although
   // the move with state 1 came first.
   EXPECT_EQ(merged->_actions.front()->_state, 0);
}

TEST(DrmMoveAdmissibility, HostsInUseStayMarked) {
   FourHosts c;
   // Host 1 runs VMs 10 and 11; host 3 runs nothing.
   c.algorithm->FindHost(1)->_hostState = 4;
   c.algorithm->FindHost(3)->_hostState = 4;
   EXPECT_TRUE(HostIsInUse(*c.algorithm, *c.algorithm->FindHost(1)));
   EXPECT_FALSE(HostIsInUse(*c.algorithm, *c.algorithm->FindHost(3)));
   DrmIdSet promoted;
   PromoteStandbyHosts(*c.algorithm, &promoted);
   // The set receives only the hosts whose state was changed from 4 to 5, so host 1, still running
   // VMs, is missing from it.
   EXPECT_EQ(promoted, DrmIdSet{3});
   EXPECT_EQ(c.algorithm->FindHost(1)->_hostState, 4);
   EXPECT_EQ(c.algorithm->FindHost(3)->_hostState, 5);

   // Pending moves of every VM off host 1 leave it free.
   c.domain->_pendingRecommendations.push_back(Rec({Lumo(10, 1, 2), Lumo(11, 1, 2)}));
   // Both VMs have to be leaving: use is judged by where the VMs will be after the pending moves,
   // not by where they run now.
   EXPECT_FALSE(HostIsInUse(*c.algorithm, *c.algorithm->FindHost(1)));
}

TEST(DrmMoveAdmissibility, AffinityMovesAndKeptApartVms) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   DrmGroup* root = cluster.AddGroup(100, nullptr);
   cluster.AddVm(10, kDrmPoweredOn, 1, root)->_compatibleHosts = {1, 2};
   DrmVm* apart = cluster.AddVm(11, kDrmPoweredOn, 1, root);
   apart->_compatibleHosts = {1};
   // The exclusion is entered on VM 11 alone. The check reads only the list of the VM it is asked
   // about, so VM 11 is in violation on host 1 while VM 10, on the same host, is not.
   apart->AddIncompatibleVm(10);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(true);
   DrmRebalVm* vm = algorithm->FindVm(11);
   EXPECT_TRUE(IsAntiAffinityViolatedOnHost(*algorithm, *vm, 1));
   EXPECT_FALSE(IsAntiAffinityViolatedOnHost(*algorithm, *vm, 2));
   EXPECT_FALSE(IsAntiAffinityViolatedOnHost(*algorithm, *algorithm->FindVm(10), 1));

   DrmMove move;
   DrmFaultMap faults;
   // VM 10 is compatible with host 2, so the proposal is filled in with reason 6 and five stars.
   // On refusal the move stays unset and the fault map tells why.
   TryAffinityMove(*algorithm, algorithm->FindVm(10), 2, move, faults);
   ASSERT_TRUE(move.IsSet());
   EXPECT_EQ(move.reason, 6);
   EXPECT_EQ(move.stars, 5);
   // VM 11 may not run on host 2: the refusal is filed under jointAffin.
   DrmMove refused;
   TryAffinityMove(*algorithm, vm, 2, refused, faults);
   EXPECT_FALSE(refused.IsSet());
   FaultEntry entry;
   // The fault is looked up by reason 6, VM 11 and host 2, the same reason that a successful
   // affinity move carries.
   EXPECT_TRUE(GetFault(faults, 6, 11, 2, entry));
}

} // namespace
