// Tests of the entity base, its records and the resource-pool groups.
#include "qor/lodar/algo/drmGroup.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;
using Pelion::Ref;

// A child with a fixed reservation.
class FixedNode : public DrmNode {
public:
   // The minimum is the same for every resource, so the sums of a group can be worked out by hand.
   FixedNode(uint64_t id, int32_t min)
       : DrmNode(id, nullptr, "", nullptr, DrmResourceConfigSpec()), min(min) {}
   int32_t GetType() const override { return kDrmTypeVm; }
   int32_t GetSize(int) const override { return 1; }
   int32_t GetMin(int) const override { return min; }
   int32_t min;
};

// Sets the reservation and the expandable flag for resources 0 and 1 and leaves the limit at its
// default. The groups share a name and have no reference, so tests tell them apart by id.
Ref<DrmGroup> Group(uint64_t id, int32_t reservation, bool expandable) {
   Ref<DrmGroup> group(new DrmGroup(nullptr, "pool", id));
   for (int r = 0; r < 2; ++r) {
      group->_alloc.Get(r).reservation = reservation;
      group->_alloc.Get(r).expandable = expandable ? 1 : 0;
   }
   return group;
}

TEST(DrmObject, ResourceNamesAndIdOrder) {
   EXPECT_STREQ(DrmResourceName(0), "cpu");
   EXPECT_STREQ(DrmResourceName(3), "reserv_iops");
   EXPECT_STREQ(DrmResourceName(4), "disk");
   EXPECT_STREQ(DrmResourceName(5), "invalid");
   EXPECT_STREQ(DrmResourceName(-1), "invalid");
   // The high id has its only set bit above the lower 32. Cut to 32 bits it would be 0 and sort
   // before 1, so the order has to compare all 64 bits.
   FixedNode high(uint64_t{1} << 32, 0), low(1, 0);
   EXPECT_TRUE(DrmObject::IdLess(&low, &high));
   EXPECT_FALSE(DrmObject::IdLess(&high, &low));
   EXPECT_EQ(DrmNotFoundObjectName(), "NotFoundObject");
}

TEST(DrmGroup, EffectiveReservation) {
   for (bool expandable : {false, true}) {
      Ref<DrmGroup> group = Group(1, 1000, expandable);
      group->AddChild(new FixedNode(10, 700));
      group->AddChild(new FixedNode(11, 800));
      // The children need 700 + 800 = 1500. An expandable group reports the larger of that and its
      // own 1000, while a fixed one stays at 1000 however much its children ask for.
      EXPECT_EQ(group->GetMin(0), expandable ? 1500 : 1000);
      // The size does not follow from the children, which are 1 each. An index outside the known
      // resources, such as 7, gets the same figure as memory.
      EXPECT_EQ(group->GetSize(0), 4);
      EXPECT_EQ(group->GetSize(1), 16384);
      EXPECT_EQ(group->GetSize(7), 16384);
   }
}

TEST(DrmGroup, AvailableThroughExpandableParents) {
   Ref<DrmGroup> root = Group(1, 3000, false);
   root->AddChild(new FixedNode(10, 800));
   Ref<DrmGroup> child = Group(2, 500, true);
   child->AddChild(new FixedNode(20, 200));
   root->AddChild(child.Get());
   // Root children: 800 + the child's min of max(500, 200) = 1300.
   EXPECT_EQ(root->GetAvailable(0, false), 1700);
   // The child keeps 500 - 200 = 300 of its own reservation and, being expandable, adds the 1700
   // its parent has left.
   EXPECT_EQ(child->GetAvailable(0, false), 1700 + 300);
   // Non-expandable: only its own remainder, negative included.
   Ref<DrmGroup> tight = Group(3, 100, false);
   // Its child asks for 300 out of 100, which leaves -200. The result is not raised to 0, so
   // callers must be ready for a negative amount.
   tight->AddChild(new FixedNode(30, 300));
   root->AddChild(tight.Get());
   EXPECT_EQ(tight->GetAvailable(0, false), -200);
   // ignoreExpandable walks up even from a non-expandable group; its cap is limit - children.
   tight->_alloc._cpu.limit = 250;
   tight->_alloc._cpu.limitSet = true;
   // The root now has 3000 - 1400 = 1600 left, so the walk up would give -200 + 1600 = 1400. The
   // cap of 250 - 300 = -50 is lower and wins.
   EXPECT_EQ(tight->GetAvailable(0, true), -50);
}

TEST(DrmGroup, AvailableOfARootWithoutLimit) {
   // Root: reservation 3000, no limit, children 500 + the child group's 500.
   Ref<DrmGroup> root = Group(1, 3000, false);
   root->AddChild(new FixedNode(11, 500));
   Ref<DrmGroup> child = Group(2, 500, true);
   child->AddChild(new FixedNode(20, 200));
   root->AddChild(child.Get());
   EXPECT_EQ(root->GetAvailable(1, false), 2000);
   // A group without a limit is capped as if its limit were 100000000. Here the walk up gives
   // 2300, far below that cap, so the result is 2300.
   EXPECT_EQ(child->GetAvailable(1, false), std::min(2000 + 300, 100000000 - 200));
}

TEST(DrmGroup, ChildSetMembership) {
   Ref<DrmGroup> group = Group(1, 0, false);
   // The test holds its own reference, so the node can still be read after the group has let go of
   // it.
   Ref<FixedNode> node(new FixedNode(10, 5));
   group->AddChild(node.Get());
   group->AddChild(node.Get());
   EXPECT_EQ(group->_children.size(), 1u);
   EXPECT_EQ(node->GetParentId(), 1u);
   Ref<DrmGroup> other = Group(2, 0, false);
   Ref<FixedNode> stranger(new FixedNode(11, 5));
   other->AddChild(stranger.Get());
   // Removing a node that belongs to another group fails and leaves its parent link alone.
   // Clearing the link here would cut the node off from a group that still lists it.
   EXPECT_FALSE(group->RemoveChild(stranger.Get()));
   EXPECT_EQ(stranger->GetParent(), other.Get());
   EXPECT_TRUE(group->RemoveChild(node.Get()));
   EXPECT_EQ(node->GetParent(), nullptr);
   EXPECT_EQ(node->GetParentId(), kDrmNoId);
   // Asking for an unknown child returns 0 and also inserts an entry for it, so this getter
   // changes the map.
   EXPECT_EQ(group->GetChildMinBase(99, 0), 0);
   EXPECT_EQ(group->_childMinBase.count(99), 1u);
}

TEST(DrmGroup, SumsSaturateInsteadOfWrapping) {
   Ref<DrmGroup> group = Group(1, 0, true);
   // The two minimums add up to 4000000000, above the 32-bit maximum. A wrapped sum would be
   // -294967296 and make the group look as if it had room to spare.
   group->AddChild(new FixedNode(10, 2000000000));
   group->AddChild(new FixedNode(11, 2000000000));
   EXPECT_EQ(group->SumChildrenMin(0), 2147483647);
}

TEST(DrmGroup, RecordRoundTrip) {
   Ref<DrmGroup> parent = Group(7, 0, false);
   Ref<DrmGroup> group(
       new DrmGroup(new DrmMoRef(DrmMoRefType::ResourcePool, "resgroup-9"), "Pool A", 9));
   parent->AddChild(group.Get());
   // This key does not fit into 32 bits, so the round trip fails if ids are narrowed on the way.
   // It is inserted before key 3 but written after it, as the record goes by ascending id.
   group->_curAllocOnHost[uint64_t{1} << 40] = DrmAlloc();
   group->_curAllocOnHost[3]._cpu.reservation = 55;
   const std::string text = DumpText([&](FILE* f) { group->Dump(f); });
   const std::string alloc =
       "DrmAlloc\nResourceConfigSpec\n"
       "ResourceAllocationInfo\t1\t0\t1\t1\t0\t0\t0\t0\nSharesInfo\t4000\t1\n"
       "ResourceAllocationInfo\t1\t0\t1\t1\t0\t0\t0\t0\nSharesInfo\t163840\t1\n"
       "empty\t0\t18446744073709551615\n";
   const std::string alloc55 =
       "DrmAlloc\nResourceConfigSpec\n"
       "ResourceAllocationInfo\t1\t55\t1\t1\t0\t0\t0\t0\nSharesInfo\t4000\t1\n"
       "ResourceAllocationInfo\t1\t0\t1\t1\t0\t0\t0\t0\nSharesInfo\t163840\t1\n"
       "empty\t0\t18446744073709551615\n";
   // The record runs from the derived class to the base: the group's map, then the parent id and
   // allocation of the node, then id, reference and name of the object. Load reads in the same
   // order, so a field added to one side has to be added to the other at the same place.
   EXPECT_EQ(text, "DrmGroup::_curAllocOnHost\t2\n3\t" + alloc55 + "1099511627776\t" + alloc +
                       "DrmNode\t7\n" + alloc + "DrmObject\t9\tResourcePool:resgroup-9\tPool A\n");
   Ref<DrmGroup> back(new DrmGroup(nullptr, "", 0));
   TextFile file(text);
   EXPECT_TRUE(back->Load(file));
   // Only the parent's id comes back from the record. The pointer stays null until AddChild links
   // the group again.
   EXPECT_EQ(back->GetParentId(), 7u);
   EXPECT_EQ(back->GetParent(), nullptr);
   // Re-linked under the same parent id, it writes the same record.
   Ref<DrmGroup> parentAgain = Group(7, 0, false);
   parentAgain->AddChild(back.Get());
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }), text);
}

TEST(DrmNode, WithoutParentOrNameOrReference) {
   FixedNode node(5, 0);
   const std::string text = DumpText([&](FILE* f) { node.DrmNode::Dump(f); });
   // A missing parent is written as the largest 64-bit number. The 29 characters are the tag and
   // its tab (8), the 20 digits and the newline.
   EXPECT_EQ(text.substr(0, 29), "DrmNode\t18446744073709551615\n");
   EXPECT_EQ(text.substr(text.size() - 36), "DrmObject\t5\tNULL_MOREF\tEMPTY_STRING\n");
   FixedNode back(1, 0);
   // The target starts with a name, a reference and a parent id, so that Load has to clear them.
   // The placeholder words must come back as an empty name and a null reference, not as text.
   back._name = "old";
   back._moRef = new DrmMoRef(DrmMoRefType::VirtualMachine, "vm-1");
   back._parentId = 3;
   TextFile file(text);
   EXPECT_TRUE(back.Load(file));
   EXPECT_EQ(back.GetParentId(), kDrmNoId);
   EXPECT_EQ(back._name, "");
   EXPECT_EQ(back.GetMoRef(), nullptr);
   EXPECT_EQ(back.GetId(), 5u);
}

} // namespace
