// Tests of actions, recommendations, initial-placement groups and their records.
#include "qor/lodar/algo/drmRecommendation.h"

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/test/DomainFixture.h"
#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using namespace LodarTest;

// Only the ids are filled in. The managed object references stay unset, so tests that need them
// set or resolve them themselves.
Ref<DrmActionLumo> Lumo(uint64_t vm, uint64_t from, uint64_t to) {
   Ref<DrmActionLumo> a(new DrmActionLumo(true));
   a->_vmId = vm;
   a->_sourceHostId = from;
   a->_destinationHostId = to;
   return a;
}

// The type argument lets one class stand for two action types. TargetsAndEntityKinds passes
// kDrmActionPower2 to show that the two answer to different entity kinds.
Ref<DrmActionPower> Power(uint64_t host, bool on, int32_t type = kDrmActionPower) {
   Ref<DrmActionPower> a(new DrmActionPower(true, type));
   a->_hostId = host;
   a->_powerOn = on;
   return a;
}

Ref<DrmActionInitPlace> Place(uint64_t vm, uint64_t host) {
   Ref<DrmActionInitPlace> a(new DrmActionInitPlace(true));
   a->_vmId = vm;
   a->_hostId = host;
   return a;
}

// An edge is stored twice, in the waiting action's _prerequisites and in the other's _dependents.
// Both sides are checked, so an update that changes only one of them fails the test. The
// const_casts are there only because the sets are keyed on non-const pointers.
bool Waits(const DrmActionBase* action, const DrmActionBase* prereq) {
   return action->_prerequisites.count(Ref<DrmActionBase>(const_cast<DrmActionBase*>(prereq))) ==
              1 &&
          prereq->_dependents.count(const_cast<DrmActionBase*>(action)) == 1;
}

TEST(DrmAction, TargetsAndEntityKinds) {
   // Powering host 7 on reports no target host, while powering it off reports the host itself.
   EXPECT_EQ(Power(7, true)->GetTargetHostId(), kDrmNoId);
   EXPECT_EQ(Power(7, false)->GetTargetHostId(), 7u);
   EXPECT_EQ(Lumo(1, 2, 3)->GetTargetHostId(), 3u);
   EXPECT_EQ(Place(1, 4)->GetTargetHostId(), 4u);
   Ref<DrmActionLumo> lumo = Lumo(1, 2, 3);
   // kDrmKindAny matches an id in whichever role it plays: the VM 1, the source host 2 or the
   // destination host 3.
   for (uint64_t id : {1, 2, 3}) {
      EXPECT_TRUE(lumo->Involves(kDrmKindAny, id));
   }
   EXPECT_FALSE(lumo->Involves(kDrmKindAny, 4));
   EXPECT_TRUE(lumo->Involves(kDrmKindSourceHost, 2));
   EXPECT_FALSE(lumo->Involves(kDrmKindSourceHost, 3));
   // Host 2 is part of this action, but as a source host, so a kind that belongs to power actions
   // does not match it.
   EXPECT_FALSE(lumo->Involves(kDrmKindPowerHost, 2));
   // An action of type kDrmActionPower2 matches only its own host kind, although its class and its
   // host id are the same as for kDrmActionPower.
   Ref<DrmActionPower> second = Power(7, true, kDrmActionPower2);
   EXPECT_FALSE(second->Involves(kDrmKindPowerHost, 7));
   EXPECT_TRUE(second->Involves(kDrmKindPower2Host, 7));
   // The power-on and standby kinds are told apart by _powerOn, so an action that powers host 7 on
   // must not count as a standby of that host.
   EXPECT_TRUE(Power(7, true)->Involves(kDrmKindPowerOnHost, 7));
   EXPECT_FALSE(Power(7, true)->Involves(kDrmKindStandbyHost, 7));
}

TEST(DrmAction, Equality) {
   Ref<DrmActionLumo> a = Lumo(1, 2, 3), b = Lumo(1, 2, 3);
   // The automatic flag takes no part in equality, whereas a different source host is enough to
   // make two actions differ.
   b->_automatic = false;
   EXPECT_TRUE(a->Equals(b.Get()));
   b->_sourceHostId = 9;
   EXPECT_TRUE(a->NotEquals(b.Get()));
   Ref<DrmActionStorageLumo> s1(new DrmActionStorageLumo(true)),
       s2(new DrmActionStorageLumo(false));
   // Storage actions compare by storage VM id and item keys. The differing constructor flags and
   // the _vmId of 77 set on one side only must not matter.
   s1->_storageVmId = s2->_storageVmId = 5;
   s1->_itemKeys = s2->_itemKeys = {1, 2};
   s1->_vmId = 77;
   EXPECT_TRUE(s1->Equals(s2.Get()));
   // Actions of different classes are unequal whichever side is asked, which keeps the comparison
   // symmetric.
   EXPECT_FALSE(s1->Equals(a.Get()));
   EXPECT_FALSE(a->Equals(s1.Get()));
   // The same keys in another order are a different action, because the lists are compared element
   // by element.
   s2->_itemKeys = {2, 1};
   EXPECT_FALSE(s1->Equals(s2.Get()));
}

TEST(DrmAction, CloneByClass) {
   Ref<DrmActionInitPlace> place = Place(1, 2);
   place->_fourthId = 9;
   place->_fourthRef = new DrmMoRef(DrmMoRefType::VirtualMachine, "vm-9");
   place->_thirdRef = new DrmMoRef(DrmMoRefType::HostSystem, "host-3");
   place->_state = 1;
   Ref<DrmActionBase> prereq = Power(2, true);
   // The edge is added so that the check on the clone's prerequisites has something to lose. A
   // clone starts without edges, and whoever copies a whole recommendation has to link the copies
   // to each other.
   AddPrerequisite(place.Get(), prereq.Get());
   Ref<DrmActionBase> clone = CloneAction(*place);
   auto* copy = dynamic_cast<DrmActionInitPlace*>(clone.Get());
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(copy->_fourthId, 9u);
   // The clone takes over _fourthId but not _fourthRef, while _thirdRef is carried across. Code
   // that needs the fourth reference cannot expect it on a clone.
   EXPECT_EQ(copy->_fourthRef, nullptr);
   EXPECT_NE(copy->_thirdRef, nullptr);
   EXPECT_EQ(copy->_state, 1);
   EXPECT_TRUE(copy->_prerequisites.empty());
   // A record may carry a type code of another class; the clone keeps the object's class.
   Ref<DrmActionPower> power = Power(4, false);
   power->_type = kDrmActionInfraUpdateHa;
   Ref<DrmActionBase> powerClone = CloneAction(*power);
   ASSERT_NE(dynamic_cast<DrmActionPower*>(powerClone.Get()), nullptr);
   // The static_cast is valid only because the assertion before it has confirmed the clone's
   // dynamic class.
   EXPECT_EQ(static_cast<DrmActionPower*>(powerClone.Get())->_hostId, 4u);
}

TEST(DrmAction, ResolveMoRefs) {
   Ref<DrmVm> on = MakeVm(10, kDrmPoweredOn, 0, 0);
   Ref<DrmVm> starting = MakeVm(11, kDrmPoweringOn, 0, 0);
   Ref<DrmDomainConfig> domain(
       new DrmDomainConfig(0, {MakeHost(7, 1, 1)}, {on, starting}, {}, 3, 3, nullptr));
   Ref<DrmActionInitPlace> place = Place(11, 7);
   // A reference left from earlier must not survive: resolving clears _vmRef for the powering-on
   // VM 11 rather than keeping the stale value. The host reference is filled in from the domain in
   // the same call.
   place->_vmRef = new DrmMoRef(DrmMoRefType::VirtualMachine, "stale");
   place->ResolveMoRefs(*domain);
   EXPECT_EQ(place->_vmRef, nullptr);
   ASSERT_TRUE(place->_hostRef);
   EXPECT_EQ(place->_hostRef->ToString(), "HostSystem:host-7");

   // The map entry sends id 500 to VM 10 with the number 3. Resolving replaces _vmId by 10, finds
   // that VM's reference and appends 3 to _translated.
   domain->_vmIdMap[500] = {10, 3};
   Ref<DrmActionInitPlace> translated(new DrmActionInitPlace(true, kDrmActionInitPlaceTranslated));
   translated->_vmId = 500;
   translated->ResolveMoRefs(*domain);
   EXPECT_EQ(translated->_vmId, 10u);
   ASSERT_TRUE(translated->_vmRef);
   EXPECT_EQ(translated->_translated, std::vector<uint32_t>{3});
   // An id that is missing from the map becomes kDrmNoId and appends 0. The list grows with each
   // resolve of this action, so the earlier 3 stays in front and the result is {3, 0}.
   translated->_vmId = 501;
   translated->ResolveMoRefs(*domain);
   EXPECT_EQ(translated->_vmId, kDrmNoId);
   EXPECT_EQ(translated->_translated, (std::vector<uint32_t>{3, 0}));
}

TEST(DrmAction, BaseLineFlagAndStorageDiskIds) {
   Ref<DrmActionBase> action = CreateAction(kDrmActionPower);
   // The base line holds type, state and flag in that order: 3 becomes _type, 0 becomes _state,
   // and a flag of 7, not just 1, reads as true. The 7 in the line before it is the host id.
   TextFile file("DrmActionPower\t1\t7\tNULL_MOREF\nDrmActionBase\t3\t0\t7\n"
                 "GraphNode\t-1\t0\nGraphNode::_prereqPos\t\n");
   EXPECT_TRUE(action->Load(file));
   EXPECT_EQ(action->_type, 3);
   EXPECT_EQ(action->_state, 0);
   EXPECT_TRUE(action->_automatic);

   // The empty list is the special case: it is written as the word EMPTY_STRING so that the field
   // is never blank, and loading must turn that word back into no ids instead of one id with that
   // text.
   for (const std::vector<std::string>& ids : {std::vector<std::string>{}, {"d-1", "d-2"}}) {
      Ref<DrmActionStorageLumo> s(new DrmActionStorageLumo(false));
      s->_repxDiskIds = ids;
      s->_itemKeys = {4};
      const std::string text = DumpText([&](FILE* f) { s->Dump(f); });
      EXPECT_NE(
          text.find(ids.empty() ? "_repxDiskIds\tEMPTY_STRING \n" : "_repxDiskIds\td-1 d-2 \n"),
          std::string::npos);
      // The target is built with the opposite constructor flag, so a second dump equal to the
      // first has to come from the record and not from defaults.
      Ref<DrmActionStorageLumo> back(new DrmActionStorageLumo(true));
      TextFile in(text);
      EXPECT_TRUE(back->Load(in));
      EXPECT_EQ(back->_repxDiskIds, ids);
      EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
   }
}

TEST(DrmRecommendation, InsertInfersHostPrerequisites) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(5, 11));
   // Host 7 ties the three actions together: it is powered on, VM 1 leaves it and VM 2 moves onto
   // it. Inference works from these host ids alone, as no edge is added by hand.
   Ref<DrmActionBase> powerOn = Power(7, true);
   Ref<DrmActionBase> away = Lumo(1, 7, 8);
   Ref<DrmActionBase> onto = Lumo(2, 9, 7);
   // At the front of an empty recommendation: no edges.
   rec->InsertAction(rec->_actions.end(), onto);
   EXPECT_TRUE(onto->_prerequisites.empty());
   // Inserted before it, the power-on and the migration away make it wait.
   rec->InsertAction(rec->_actions.begin(), away);
   rec->InsertAction(rec->_actions.begin(), powerOn);
   EXPECT_TRUE(Waits(onto.Get(), powerOn.Get()));
   EXPECT_TRUE(Waits(onto.Get(), away.Get()));
   // Edges point one way: the arrival waits for the power-on, and the power-on itself waits for
   // nothing.
   EXPECT_TRUE(powerOn->_prerequisites.empty());
   // Inserted after them, the next placement onto host 7 waits for both as well.
   Ref<DrmActionBase> place = Place(3, 7);
   rec->InsertAction(rec->_actions.end(), place);
   EXPECT_TRUE(Waits(place.Get(), powerOn.Get()));
   EXPECT_TRUE(Waits(place.Get(), away.Get()));
   // Exactly two prerequisites means that the placement does not wait for the other migration onto
   // host 7. Sharing a destination creates no edge.
   EXPECT_EQ(place->_prerequisites.size(), 2u);

   // Removing an action also unlinks it on both sides, so nothing keeps waiting for a step that
   // has left the list. The local Ref keeps the action alive for the checks that follow.
   rec->RemoveAction(away.Get());
   EXPECT_EQ(rec->_actions.size(), 3u);
   EXPECT_FALSE(Waits(place.Get(), away.Get()));
   EXPECT_TRUE(away->_dependents.empty());
}

TEST(DrmRecommendation, MergeKeepsOneOfEqualActions) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(5, 11));
   Ref<DrmActionBase> kept = Power(7, true);
   // The state is set to 1 so that the merge visibly changes it: the kept action must end up with
   // state 0.
   kept->_state = 1;
   rec->InsertAction(rec->_actions.end(), kept);
   Ref<DrmRecommendation> source(new DrmRecommendation(5, 11));
   Ref<DrmActionBase> duplicate = Power(7, true);
   Ref<DrmActionBase> follower = Place(3, 7);
   source->InsertAction(source->_actions.end(), duplicate);
   source->InsertAction(source->_actions.end(), follower);
   // This edge comes from the insertion rule, not from the test. Without it the checks after the
   // merge would say nothing about redirected edges.
   ASSERT_TRUE(Waits(follower.Get(), duplicate.Get()));
   rec->MergeActions(rec->_actions.begin(), rec->_actions.end(), *source, true);
   EXPECT_EQ(rec->_actions.size(), 2u);
   EXPECT_EQ(kept->_state, 0);
   // The follower's edge moves from the dropped duplicate to the equal action that was kept.
   // Otherwise it would wait for an action that is not in the merged recommendation.
   EXPECT_TRUE(Waits(follower.Get(), kept.Get()));
   EXPECT_FALSE(Waits(follower.Get(), duplicate.Get()));
}

TEST(DrmRecommendation, RecordRoundTripKeepsActionsAndEdges) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(5, 11));
   rec->_reason2 = 36;
   rec->_attr5 = 2;
   rec->InsertAction(rec->_actions.end(), Power(7, true));
   rec->InsertAction(rec->_actions.end(), Lumo(1, 7, 8));
   rec->InsertAction(rec->_actions.end(), Place(2, 7));
   Ref<DrmActionChangeResourceSettings> change(new DrmActionChangeResourceSettings(false));
   DrmResourceAllocationInfo info;
   // Nested settings are covered by giving CPU and memory the same allocation, with a custom share
   // count of 500 and a reservation of 100.
   info.reservation = 100;
   info.shares = DrmSharesInfo{500, kDrmSharesCustom};
   DrmResourceConfigSpec spec;
   spec.cpuAllocation = info;
   spec.memoryAllocation = info;
   change->_settings = std::make_shared<DrmResourceConfigSpec>(spec);
   // The space in the name checks that a field of the tab-separated record is not split at blanks.
   change->_targetName = "pool a";
   rec->InsertAction(rec->_actions.end(), change);
   Ref<DrmActionInfraUpdateHa> infra(new DrmActionInfraUpdateHa(true));
   // The value is above 2147483647, the largest signed 32-bit number, so writing or reading it as
   // signed would change it.
   infra->_stateValue = 4000000000u;
   rec->InsertAction(rec->_actions.end(), infra);
   // Nothing is filled in here, which takes the storage action's empty lists through the round
   // trip.
   Ref<DrmActionStorageLumo> storage(new DrmActionStorageLumo(true));
   rec->InsertAction(rec->_actions.end(), storage);
   const std::string text = DumpText([&](FILE* f) { rec->Dump(f); });
   // The header holds the first constructor argument 5, the id, _attr5 as 2, the second argument
   // 11, _reason2 as 36 and the number of actions, 6.
   EXPECT_EQ(text.substr(0, text.find('\n') + 1),
             "DrmRecommendation\t5\t" + std::to_string(rec->_id) + "\t2\t11\t36\t6\n");
   Ref<DrmRecommendation> back(new DrmRecommendation(0, 0));
   TextFile file(text);
   EXPECT_TRUE(back->Load(file));
   EXPECT_TRUE(back->Equals(rec.Get()));
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
   // The third action places VM 2 on host 7. It waits for the power-on of that host and for VM 1
   // leaving it, and both edges must come back from the record.
   auto third = std::next(back->_actions.begin(), 2);
   EXPECT_EQ((*third)->_prerequisites.size(), 2u);
   EXPECT_TRUE(Waits(third->Get(), back->_actions.front().Get()));

   // Copying clones the actions and rebuilds the edges among the clones. The copied placement
   // waits for the copy's own first action, not for the one in the source.
   Ref<DrmRecommendation> copy(new DrmRecommendation(*rec));
   EXPECT_TRUE(copy->Equals(rec.Get()));
   auto copied = std::next(copy->_actions.begin(), 2);
   EXPECT_TRUE(Waits(copied->Get(), copy->_actions.front().Get()));
   EXPECT_NE(copied->Get(), std::next(rec->_actions.begin(), 2)->Get());
}

TEST(DrmRecommendation, UnknownActionTypeIsALoadError) {
   Ref<DrmRecommendation> back(new DrmRecommendation(0, 0));
   // The header announces one action, and its type code 7 has no class here. Load reports failure
   // and leaves no half-built action in the list.
   TextFile file("DrmRecommendation\t5\t1\t0\t11\t40\t1\n7\tDrmActionBase\t7\t0\t0\n");
   EXPECT_FALSE(back->Load(file));
   EXPECT_TRUE(back->_actions.empty());
   // The valid codes have gaps: 13 and 15 give null while 14 between them gives an action, so a
   // range check could not replace the lookup.
   EXPECT_EQ(CreateAction(13), nullptr);
   EXPECT_EQ(CreateAction(15), nullptr);
   EXPECT_NE(CreateAction(14), nullptr);
}

TEST(DrmRecommendation, GraphsBetweenRecommendations) {
   Ref<DrmRecommendation> a(new DrmRecommendation(5, 11)), b(new DrmRecommendation(5, 11)),
       c(new DrmRecommendation(5, 11));
   // The three wait for each other in a ring. DependsOn follows edges through b to reach c, and
   // its search must also end when the target is not in the ring, as with the lone recommendation.
   AddPrerequisite(a.Get(), b.Get());
   AddPrerequisite(b.Get(), c.Get());
   AddPrerequisite(c.Get(), a.Get());
   EXPECT_TRUE(DependsOn(a.Get(), c.Get()));
   Ref<DrmRecommendation> lone(new DrmRecommendation(5, 11));
   EXPECT_FALSE(DependsOn(a.Get(), lone.Get()));
   EXPECT_TRUE(CompareById(a.Get(), b.Get()));

   // Counted edges in a cycle would keep the three alive: break it.
   RemovePrerequisite(c.Get(), a.Get());
   EXPECT_TRUE(a->_dependents.empty());
   EXPECT_TRUE(DependsOn(a.Get(), c.Get()));
   EXPECT_FALSE(DependsOn(c.Get(), a.Get()));

   DrmRecommendationList list{a, b, c};
   // The copies are linked among themselves as the originals are, so the first copy still reaches
   // the third through the second.
   const DrmRecommendationList copies = CopyRecommendations(list);
   EXPECT_TRUE(DependsOn(copies.front().Get(), std::next(copies.begin(), 2)->Get()));
   // Positions follow list order from 0, which gives b position 1. The edge from a to b is then
   // also stored as that position.
   NumberRecommendations(list);
   EXPECT_EQ(b->_pos, 1);
   EXPECT_EQ(a->_prereqPos, std::set<int32_t>{1});

   a->InsertAction(a->_actions.end(), Lumo(1, 2, 3));
   // An action in state 4 is passed over by the entity search, and the same action in state 0 is
   // found.
   a->_actions.front()->_state = 4;
   EXPECT_FALSE(RecommendationsInvolveEntity(list, kDrmKindMovedVm, 1, -1));
   a->_actions.front()->_state = 0;
   EXPECT_TRUE(RecommendationsInvolveEntity(list, kDrmKindMovedVm, 1, -1));
   EXPECT_FALSE(RecommendationsInvolveEntity(list, kDrmKindMovedVm, 1, 0));
   // One match in the id set is enough: no action goes to host 9, but one goes to host 3.
   EXPECT_TRUE(RecommendationsInvolveAnyOf(list, kDrmKindDestinationHost, {9, 3}, -1));
   DrmActionList lumos;
   GetActionsOfType(list, kDrmActionLumo, lumos);
   EXPECT_EQ(lumos.size(), 1u);
}

TEST(DrmInitPlaceGroup, ToStringAndRecord) {
   Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
   EXPECT_EQ(group->ToString(), "[ ]");
   Ref<DrmInitPlaceVm> first(new DrmInitPlaceVm(MakeVm(12, kDrmPoweringOn, 0, 0)));
   Ref<DrmInitPlaceVm> second(new DrmInitPlaceVm(MakeVm(13, kDrmPoweringOn, 0, 0)));
   // Edges between these VMs are written by hand, so both sides have to be set to keep them
   // consistent.
   second->_prerequisites.insert(first);
   first->_dependents.insert(second.Get());
   group->AddVm(first);
   group->AddVm(second);
   EXPECT_EQ(group->ToString(), "[ 12,13,]");
   const std::string text = DumpText([&](FILE* f) { group->Dump(f); });
   // Dumping numbers the members 0 and 1, and VM 13 stores its prerequisite as position 0. The
   // group itself has no position, hence the -1 in its own node lines.
   EXPECT_EQ(text, "DrmInitPlaceGroup\t2\n"
                   "DrmInitPlaceVm\t12\nGraphNode\t0\t0\nGraphNode::_prereqPos\t\n"
                   "DrmInitPlaceVm\t13\nGraphNode\t1\t1\nGraphNode::_prereqPos\t0\t\n"
                   "GraphNode\t-1\t0\nGraphNode::_prereqPos\t\n");
   Ref<DrmInitPlaceGroup> back(new DrmInitPlaceGroup());
   TextFile file(text);
   EXPECT_TRUE(back->Load(file));
   ASSERT_EQ(back->GetVms().size(), 2u);
   // Loading turns the stored position 0 back into a link to the first member, so members must be
   // read in the order in which they were written.
   EXPECT_EQ(back->GetVms().back()->_prerequisites.size(), 1u);
   EXPECT_EQ(back->ToString(), "[ 12,13,]");
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
}

} // namespace
