// Deep equality and property difference: unset arrays, partial matches, keyed and link arrays.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Equality.h"
#include "ostra/Registration.h"
#include "ostra/nalva/Nalva.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Pelion::Ref;

// Checks two ways of comparing data objects: equality, which answers yes or no, and difference,
// which sorts property paths into added, removed and changed. The tests build both sides with the
// helpers and pass the earlier value first, so direction matters: a key found only in the first
// value is removed, one found only in the second is added. The fixture keeps no objects; SetUp
// only registers the types.
class DiffTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   // Sets both fields, so a test that needs an unset value has to reset it afterwards.
   static Ref<Ostratest::Item> Item(const std::string& key, int value) {
      Ref<Ostratest::Item> item(new Ostratest::Item());
      item->SetKey(key);
      item->SetValue(value);
      return item;
   }
   // Device has an integer key, which appears in a path without quotes, as in devices[4000]; the
   // string key of an Item is quoted.
   static Ref<Ostratest::Device> Device(int key, const std::string& label) {
      Ref<Ostratest::Device> device(new Ostratest::Device());
      device->SetKey(key);
      device->SetLabel(label);
      return device;
   }
   // Takes a copy and sorts it, so a test can compare the paths without relying on the order in
   // which they were reported.
   static Ostra::DiffList Sorted(Ostra::DiffList list) {
      std::sort(list.begin(), list.end());
      return list;
   }
};

TEST_F(DiffTest, UnsetArraysEqualEmptyOnesAndPartialExcusesOnlyTheSecondValue) {
   Ref<Ostra::DataArray<Ostratest::Item>> empty(new Ostra::DataArray<Ostratest::Item>());
   // Null equals an empty array only when the array flag is passed; with no flags, as in the next
   // check, the two differ.
   EXPECT_TRUE(Ostra::AreEqual(nullptr, empty.Get(), Ostra::FieldFlag::kArray, false));
   EXPECT_FALSE(Ostra::AreEqual(nullptr, empty.Get(), 0, false));
   Ref<Ostratest::Item> a = Item("x", 1);
   // With partial matching a null second value is excused. Swapping the arguments, as the next
   // check does, makes the same pair unequal.
   EXPECT_TRUE(Ostra::AreEqual(a.Get(), nullptr, Ostra::FieldFlag::kOptional, true));
   EXPECT_FALSE(Ostra::AreEqual(nullptr, a.Get(), Ostra::FieldFlag::kOptional, true));

   Ref<Ostratest::Item> b = Item("x", 1);
   // The same rule holds one level down: b lacks a value that a has, so a matches b partially, but
   // b does not match a.
   b->ResetValue();
   EXPECT_FALSE(a->IsEqual(b.Get(), false));
   EXPECT_TRUE(a->IsEqual(b.Get(), true));
   EXPECT_FALSE(b->IsEqual(a.Get(), true));
}

// Elements are paired by key, not by position. Item x goes from 1 to 5 and is reported at its
// value field; y and z share index 1 but are reported as one removal and one addition, never
// compared with each other.
TEST_F(DiffTest, KeyedArraysReportAddedRemovedAndChangedElements) {
   Ref<Ostratest::Sample> before(new Ostratest::Sample());
   Ref<Ostratest::Sample> after(new Ostratest::Sample());
   // The temporary reference dies at the end of the statement, so the array has to hold its own.
   before->GetItems()->Append(Item("x", 1).Get());
   before->GetItems()->Append(Item("y", 2).Get());
   after->GetItems()->Append(Item("x", 5).Get());
   after->GetItems()->Append(Item("z", 3).Get());
   before->GetDevices()->Append(Device(4000, "disk").Get());
   after->GetDevices()->Append(Device(4000, "cdrom").Get());
   after->SetText("changed");

   Ostra::DiffResult diff;
   before->DiffProperties(after.Get(), "config", diff);
   EXPECT_EQ(diff.removed, Ostra::DiffList{"config.items[\"y\"]"});
   EXPECT_EQ(diff.added, Ostra::DiffList{"config.items[\"z\"]"});
   EXPECT_EQ(Sorted(diff.changed), (Ostra::DiffList{"config.devices[4000].label",
                                                    "config.items[\"x\"].value", "config.text"}));
}

TEST_F(DiffTest, KeysAreQuotedAndUnkeyedArraysChangeAsAWhole) {
   Ref<Ostratest::Sample> before(new Ostratest::Sample());
   Ref<Ostratest::Sample> after(new Ostratest::Sample());
   // The key is the seven characters vm"ic\0, ending in a backslash and the digit zero, not in a
   // null character.
   after->GetItems()->Append(Item("vm\"ic\\0", 1).Get());
   Ref<Ostratest::Plain> one(new Ostratest::Plain());
   Ref<Ostratest::Plain> two(new Ostratest::Plain());
   two->SetLabel("other");
   // Plain elements are not matched by key, so one differing label reports the whole array, with
   // no index in the path.
   before->GetPlain()->Append(one.Get());
   after->GetPlain()->Append(two.Get());
   Ostra::DiffResult diff;
   before->DiffProperties(after.Get(), "s", diff);
   // The quote and the backslash each gain a leading backslash in the path, so a quote inside a
   // key cannot be taken for its end.
   EXPECT_EQ(diff.added, Ostra::DiffList{"s.items[\"vm\\\"ic\\\\0\"]"});
   EXPECT_EQ(diff.changed, Ostra::DiffList{"s.plain"});
}

// Order and repeats do not matter: b is on both sides, the two copies of a give a single removal,
// and c is the one addition. Nothing can be changed, since a link is either present or not.
TEST_F(DiffTest, LinkArraysDiffAsSets) {
   Ref<Ostra::Array<std::string>> a(
       new Ostra::Array<std::string>(std::vector<std::string>{"b", "a", "a"}));
   Ref<Ostra::Array<std::string>> b(
       new Ostra::Array<std::string>(std::vector<std::string>{"c", "b"}));
   Ostra::DiffResult diff;
   Ostra::DiffLinkArrays(a.Get(), b.Get(), "links", diff);
   EXPECT_EQ(diff.removed, Ostra::DiffList{"links[\"a\"]"});
   EXPECT_EQ(diff.added, Ostra::DiffList{"links[\"c\"]"});
   EXPECT_TRUE(diff.changed.empty());
}

// An int 1 and a string "1" have no common fields to descend into, so the difference is reported
// at the field itself.
TEST_F(DiffTest, ValuesOfDifferentTypesChangeAtTheirPath) {
   Ref<Ostratest::Sample> before(new Ostratest::Sample());
   Ref<Ostratest::Sample> after(new Ostratest::Sample());
   before->SetAnything(Ostra::Primitive<int>::Create(1).Get());
   after->SetAnything(Ostra::Primitive<std::string>::Create("1").Get());
   Ostra::DiffResult diff;
   before->DiffProperties(after.Get(), "s", diff);
   EXPECT_EQ(diff.changed, Ostra::DiffList{"s.anything"});
   // Starts again from empty lists, so an entry could come only from comparing the object with
   // itself.
   diff = {};
   before->DiffProperties(before.Get(), "s", diff);
   EXPECT_TRUE(diff.changed.empty() && diff.added.empty() && diff.removed.empty());
}

TEST_F(DiffTest, DiffPropertyChecksThePathAndTheValues) {
   auto* sample = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostratest::Sample>());
   Ostra::DataProperty* item = sample->FindProperty("item");
   Ostra::DataProperty* items = sample->FindProperty("items");
   // The leftover entry shows that the call clears its output lists: added must be empty after the
   // first comparison, even though nothing differs.
   Ostra::DiffList added{"stale"}, removed, changed;
   Ref<Ostratest::Item> a = Item("x", 1);
   Ostra::DiffProperty(item, a.Get(), a.Get(), added, removed, changed);
   EXPECT_TRUE(added.empty() && removed.empty() && changed.empty());

   Ostra::DiffProperty(item, a.Get(), Item("x", 2).Get(), added, removed, changed);
   EXPECT_EQ(changed, Ostra::DiffList{"item.value"});
   // Losing the whole object counts as a change of the property, not as a removal; only item
   // itself is named.
   Ostra::DiffProperty(item, a.Get(), nullptr, added, removed, changed);
   EXPECT_EQ(changed, Ostra::DiffList{"item"});
   // The optional path says where the two values sit below the property, so plain ints can be
   // compared although the property holds an Item.
   const std::string deeper = "item.value";
   Ostra::DiffProperty(item, Ostra::Primitive<int>::Create(1).Get(),
                       Ostra::Primitive<int>::Create(2).Get(), added, removed, changed, &deeper);
   EXPECT_EQ(changed, Ostra::DiffList{"item.value"});
   const std::string element = "items[\"x\"]";
   Ostra::DiffProperty(items, a.Get(), Item("x", 3).Get(), added, removed, changed, &element);
   // The property's array flag still applies, so the element changes as a whole.
   EXPECT_EQ(changed, Ostra::DiffList{"items[\"x\"]"});

   struct Case {
      std::string path;
      std::string invalid;
   };
   // The fault carries the path up to the first step that cannot be followed: item.nothing.more
   // stops at item.nothing. The other four come back whole.
   const Case cases[] = {{"", ""},
                         {"other.value", "other.value"},
                         {"item.nothing.more", "item.nothing"},
                         {"item[\"x\"]", "item[\"x\"]"},
                         {"items[\"x", "items[\"x"}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      try {
         // Both values are valid Items, so an exception can only be due to the path.
         Ostra::DiffProperty(item, a.Get(), Item("y", 1).Get(), added, removed, changed, &c.path);
         ADD_FAILURE();
      } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
         auto* fault = static_cast<Ostra::Fault::InvalidArgument*>(e.GetFault());
         EXPECT_EQ(fault->GetInvalidProperty()->GetText(), c.invalid);
      }
   }
   // Without a path the values must fit the property's own type. A boxed int is no Item, and this
   // raises a type mismatch, not the invalid argument fault used for paths.
   EXPECT_THROW(Ostra::DiffProperty(item, a.Get(), Ostra::Primitive<int>::Create(1).Get(), added,
                                    removed, changed),
                Pelion::TypeMismatchException);
}

} // namespace
