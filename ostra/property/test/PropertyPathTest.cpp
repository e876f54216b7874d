// Property paths: element walk, order, prefixes, keys, templates, path types and value walks.
#include "ostra/PropertyPath.h"
#include "gen/nalva/query/Query.h"
#include "gen/proptest/Proptest.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/property/InvisiblePropertyException.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Ostra::PropertyPath;
using Pelion::Ref;

using InvalidProperty = Ostra::Core::InvalidProperty::Exception;

// The name the thrown fault carries.
std::string InvalidName(const std::function<void()>& call) {
   // Exceptions of other types pass through and fail the test, so a returned name proves the call
   // threw InvalidProperty.
   try {
      call();
   } catch (const InvalidProperty& e) {
      return static_cast<Ostra::Core::InvalidProperty*>(e.GetFault())->GetName().GetText();
   }
   // A text that matches none of the expected paths, so a call that does not throw shows up as a
   // readable mismatch.
   return "(nothing thrown)";
}

TEST(PropertyPathOrder, SortsAPathBeforeItsSubPathsAndThoseBeforeLongerNames) {
   // This is not plain byte order. In ASCII '[' comes after the capital letters, but here "a[1]"
   // sorts before "aA"; both separators come before letters and the underscore, while the digit in
   // "a0" falls between '.' and '['.
   const std::vector<std::string> ordered = {"a", "a.b", "a0", "a[1]", "aA", "a_", "aa"};
   for (size_t i = 0; i < ordered.size(); ++i) {
      // Each pair is compared in both directions, and each path with itself, so the test also
      // proves that swapping the arguments flips the sign.
      for (size_t j = 0; j < ordered.size(); ++j) {
         int32_t c = PropertyPath::Compare(ordered[i], ordered[j]);
         EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
         EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
         // The overload for C strings must return the very same number, not just the same sign.
         EXPECT_EQ(c, PropertyPath::Compare(ordered[i], ordered[j].c_str()));
      }
   }
   // The range from "a" up to "aA" holds the path and its sub-paths, which lets a sorted map be
   // scanned for them. It also holds "a0", a different name, so being in the range does not prove
   // that "a" is a prefix.
   const std::string upper = PropertyPath::UpperBound("a");
   EXPECT_EQ(upper, "aA");
   for (const char* inside : {"a.b", "a[1]", "a0"}) {
      EXPECT_LT(PropertyPath::Compare("a", inside), 0);
      EXPECT_LT(PropertyPath::Compare(inside, upper), 0);
   }
   EXPECT_GT(PropertyPath::Compare("config.x", "config"), 0);
   EXPECT_LT(PropertyPath::Compare("config[3]", "configEx"), 0);
}

TEST(PropertyPathOrder, PrefixesEndAtAnElementBoundary) {
   struct Case {
      const char* path;
      const char* prefix;
      bool expected;
   } cases[] = {{"a.b", "a", true}, {"a[2]", "a", true}, {"a", "a", true},
                {"ab", "a", false}, {"a", "a.b", false}, {"a0", "a", false}};
   for (const Case& c : cases) {
      // The longer path comes first and the prefix second. "a0" is refused although it starts with
      // "a", because the prefix has to end at a separator or at the end of the path.
      EXPECT_EQ(PropertyPath::IsPrefixOf(c.path, c.prefix), c.expected)
          << c.path << " " << c.prefix;
   }
}

TEST(PropertyPathElements, WalksNamesAndKeys) {
   // The characters are a["x\"y"].b, so 'a' is at 0, the opening quote at 2 and 'b' at 10. A
   // position points at the first character of an element, after its '[' or '.', and the last
   // element has no successor, which gives kNone.
   const std::string path = "a[\"x\\\"y\"].b";
   ASSERT_EQ(path.size(), 11u);
   EXPECT_EQ(PropertyPath::NextElement(path, 0), 2u);
   EXPECT_EQ(PropertyPath::NextElement(path, 2), 10u);
   EXPECT_EQ(PropertyPath::NextElement(path, 10), PropertyPath::kNone);
   // GetQuotedKey removes the quotes and the escape, while GetElement on the next line returns the
   // raw text up to and including the closing bracket.
   EXPECT_EQ(PropertyPath::GetQuotedKey(path, 2), "x\"y");
   EXPECT_EQ(PropertyPath::GetElement(path, 2), "\"x\\\"y\"]");
   EXPECT_EQ(PropertyPath::GetElement(path, 10), "b");
   EXPECT_EQ(PropertyPath::LastElement(path), 10u);
   EXPECT_EQ(PropertyPath::GetPrefix(path, 2), "a[\"x\\\"y\"]");
   EXPECT_EQ(PropertyPath::GetParent(path), "a[\"x\\\"y\"]");
   EXPECT_EQ(PropertyPath::GetParent("list[3]"), "list");
   EXPECT_EQ(PropertyPath::GetIntKey("a[-5]", 2), -5);
   EXPECT_TRUE(PropertyPath::IsIntKeyElement("a[-5]", 2));
   EXPECT_TRUE(PropertyPath::IsQuotedKeyElement(path, 2));
   EXPECT_TRUE(PropertyPath::IsNameElement(path, 10));
   // Position 11 is the end of the path; asking there is allowed and answers false.
   EXPECT_FALSE(PropertyPath::IsNameElement(path, 11));
}

TEST(PropertyPathElements, RejectsBadSyntaxNamingTheWholePath) {
   // Each path is paired with the element where the walk starts. The faults are a separator with
   // nothing after it, a bracket or quote left open, an empty path, and text directly after a
   // closing bracket.
   const std::vector<std::pair<std::string, uint32_t>> walks = {
       {"a.", 0}, {"a[", 0}, {"a[1", 2}, {"", 0}, {"a[\"x]", 2}, {"a[1]b", 2}, {"a[\"x\"]b", 2}};
   for (const auto& [path, position] : walks) {
      // The fault must carry the whole path, not the element at which the walk stopped.
      EXPECT_EQ(InvalidName([&] { PropertyPath::NextElement(path, position); }), path) << path;
   }
   EXPECT_EQ(InvalidName([] { PropertyPath::GetIntKey("a[]", 2); }), "a[]");
   // 2147483648 is one more than a 32-bit signed integer can hold, so the key is refused instead
   // of wrapping to a negative number.
   EXPECT_EQ(InvalidName([] { PropertyPath::GetIntKey("a[2147483648]", 2); }), "a[2147483648]");
   EXPECT_EQ(InvalidName([] { PropertyPath::GetIntKey("a[x]", 2); }), "a[x]");
   EXPECT_EQ(InvalidName([] { PropertyPath::GetQuotedKey("a[\"x\\", 2); }), "a[\"x\\");
   // A path of one element has no parent, and this is an error rather than an empty result.
   EXPECT_EQ(InvalidName([] { PropertyPath::GetParent("a"); }), "a");
}

TEST(PropertyPathTemplate, FillsSlotsInOrder) {
   EXPECT_EQ(Ostra::PropertyPathTemplate("vm[].state").AddKey("x").ToString(), "vm[\"x\"].state");
   EXPECT_EQ(Ostra::PropertyPathTemplate("vm[].state").AddKey(7).ToString(), "vm[7].state");
   // A slot that was not filled stays as "[]" and raises no error.
   EXPECT_EQ(Ostra::PropertyPathTemplate("vm[].state").ToString(), "vm[].state");
   EXPECT_EQ(Ostra::PropertyPathTemplate("a[]").AddKey("q\"b\\").ToString(), "a[\"q\\\"b\\\\\"]");
   EXPECT_EQ(Ostra::PropertyPathTemplate("a[].b[]").AddKey(1).AddKey("k").ToString(),
             "a[1].b[\"k\"]");
   Ostra::PropertyPathTemplate once("vm[].state");
   once.AddKey("x");
   // The single slot is already taken by "x"; a key too many throws instead of being dropped, as
   // it does for a template without slots.
   EXPECT_THROW(once.AddKey("y"), Pelion::InvalidArgumentException);
   Ostra::PropertyPathTemplate none("name");
   EXPECT_THROW(none.AddKey(1), Pelion::InvalidArgumentException);
}

class PropertyPathTypes : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      host = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Proptest::Host>());
      v1 = Ostra::GetVersionMap()->GetVersion("proptest.version.v1");
      v2 = Ostra::GetVersionMap()->GetVersion("proptest.version.v2");
   }
   // The text before the first '.' or '[' names the top-level property; without a separator it is
   // the whole path. The flag starts as true so that the check proves GetPathType set it to false.
   Ostra::Type* TypeOf(const std::string& path, const Ostra::Version* version = nullptr) {
      bool flag = true;
      Ostra::Type* type = PropertyPath::GetPathType(
          host->FindProperty(path.substr(0, path.find_first_of(".["))), path, version, flag);
      EXPECT_FALSE(flag);
      return type;
   }
   Ostra::ManagedObjectType* host = nullptr;
   Ostra::Version* v1 = nullptr;
   Ostra::Version* v2 = nullptr;
};

TEST_F(PropertyPathTypes, ResolvesFieldsKeysAndLengths) {
   EXPECT_EQ(TypeOf("config.name"), Ostra::GetType<std::string>());
   EXPECT_EQ(TypeOf("disks[\"d1\"].size"), Ostra::GetType<int>());
   EXPECT_EQ(TypeOf("nics[3]"), Ostra::GetType<Proptest::Nic>());
   EXPECT_EQ(TypeOf("tags[\"t\"]"), Ostra::GetType<std::string>());
   EXPECT_EQ(TypeOf("vms[\"vm-1\"]")->GetKind(), Ostra::Kind::kManagedObject);
   EXPECT_EQ(TypeOf("disks.length"), Ostra::GetType<int>());
   // The bad paths are an unknown field, a key of the wrong kind for the array (an integer for
   // "disks" and "tags", a text for "nics"), a field of an array without a key, a step below a
   // plain string, and a key on something that is no array.
   for (const char* bad : {"config.nope", "disks[3]", "nics[\"k\"]", "disks.size", "name.x",
                           "tags[1]", "config[\"a\"]"}) {
      EXPECT_EQ(InvalidName([&] { TypeOf(bad); }), bad);
   }
}

TEST_F(PropertyPathTypes, HidesWhatTheVersionDoesNotShow) {
   // A property or field hidden from the version gives a null type, not the InvalidProperty thrown
   // for names that do not exist.
   EXPECT_EQ(TypeOf("extra", v1), nullptr);
   EXPECT_EQ(TypeOf("config.secret", v1), nullptr);
   EXPECT_EQ(TypeOf("config.secret", v2), Ostra::GetType<std::string>());
   EXPECT_EQ(TypeOf("extra", v2), Ostra::GetType<int>());
}

TEST_F(PropertyPathTypes, WalksValuesAlongPaths) {
   Ref<Proptest::Disk> d1(new Proptest::Disk());
   d1->SetKey("d1");
   d1->SetSizeProperty(5);
   Ref<Ostra::DataArray<Proptest::Disk>> disks(new Ostra::DataArray<Proptest::Disk>());
   disks->Append(d1.Get());
   Ostra::ManagedProperty* property = host->FindProperty("disks");

   Ref<Ostra::Any> out;
   // The walk starts at the value of the top-level property, so the array is passed in and the
   // first element of the path is matched by the property, not looked up again.
   EXPECT_TRUE(PropertyPath::GetValueAtPath(disks.Get(), property, "disks[\"d1\"].size", out));
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<int>>(out.Get())->GetValue(), 5);
   EXPECT_TRUE(PropertyPath::GetValueAtPath(disks.Get(), property, "disks.length", out));
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<int>>(out.Get())->GetValue(), 1);
   out = nullptr;
   // The path is valid but no disk has that key: the answer is false with the output cleared, not
   // an exception.
   EXPECT_FALSE(PropertyPath::GetValueAtPath(disks.Get(), property, "disks[\"d2\"]", out));
   EXPECT_EQ(out, nullptr);

   // An unset array at the end of the path reads as an empty array.
   EXPECT_TRUE(PropertyPath::GetValueAtPath(nullptr, property, "disks", out));
   ASSERT_NE(out, nullptr);
   EXPECT_EQ(static_cast<Ostra::Collection*>(out.Get())->GetLength(), 0u);

   // Stopping at an unset value on the way answers false.
   Ostra::ManagedProperty* config = host->FindProperty("config");
   // The output is filled beforehand so that the null check below proves the walk cleared it.
   out = disks;
   EXPECT_FALSE(PropertyPath::GetValueAtPath(nullptr, config, "config.name", out));
   EXPECT_EQ(out, nullptr);
   // An unset field at the end is a whole walk to an unset value.
   Ref<Proptest::Config> unnamed(new Proptest::Config());
   out = disks;
   EXPECT_TRUE(PropertyPath::GetValueAtPath(unnamed.Get(), config, "config.name", out));
   EXPECT_EQ(out, nullptr);

   // With noValue only the path is checked.
   Ref<Ostra::Any> kept = d1;
   out = kept;
   // The element exists, yet the result is false and the output keeps its old value, because the
   // last argument asks for no value. The next call shows that a key of the wrong kind still
   // throws in this mode.
   EXPECT_FALSE(
       PropertyPath::GetValueAtPath(disks.Get(), property, "disks[\"d1\"]", nullptr, out, true));
   EXPECT_EQ(out, kept);
   EXPECT_THROW(PropertyPath::GetValueAtPath(disks.Get(), property, "disks[1]", nullptr, out, true),
                InvalidProperty);
   Ref<Proptest::Config> named(new Proptest::Config());
   named->SetSecret("s");
   // Walking values to a hidden field throws InvisiblePropertyException, where GetPathType would
   // return a null type. Under v2 the same field is reached.
   EXPECT_THROW(PropertyPath::GetValueAtPath(named.Get(), config, "config.secret", v1, out, true),
                Ostra::InvisiblePropertyException);
   EXPECT_TRUE(PropertyPath::GetValueAtPath(named.Get(), config, "config.secret", v2, out));
}

TEST_F(PropertyPathTypes, FindsReferenceAndIntKeyedElements) {
   auto* vmType = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Proptest::Vm>());
   Ref<Ostra::DataArray<Ostra::MoRef>> vms(new Ostra::DataArray<Ostra::MoRef>());
   vms->Append(Ostra::MoRef::Create(vmType, "vm-1").Get());
   Ref<Ostra::Any> out;
   // An array of references has no key field to match; the quoted key is compared with the
   // reference's id.
   EXPECT_TRUE(
       PropertyPath::GetValueAtPath(vms.Get(), host->FindProperty("vms"), "vms[\"vm-1\"]", out));
   EXPECT_EQ(Ostra::CheckedCast<Ostra::MoRef>(out.Get())->GetId(), "vm-1");

   Ref<Proptest::Nic> nic(new Proptest::Nic());
   nic->SetKey(4);
   nic->SetLabel("eth");
   Ref<Ostra::DataArray<Proptest::Nic>> nics(new Ostra::DataArray<Proptest::Nic>());
   nics->Append(nic.Get());
   // Nics are keyed by an integer, so 4 is the key set above and not a position: the array has one
   // element, and its index is 0.
   EXPECT_TRUE(
       PropertyPath::GetValueAtPath(nics.Get(), host->FindProperty("nics"), "nics[4].label", out));
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<std::string>>(out.Get())->GetValue(), "eth");
}

} // namespace
