// Generic field reads and writes through property descriptors.
#include "gen/ostratest/Ostratest.h"
#include "ostra/ArrayType.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "pelion/core/TypeName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Ostra::Any;
using Pelion::Ref;

// Drives an Ostratest::Sample through property descriptors found by name and checks the outcome
// against the generated getters, so a write made by one route has to be visible through the other.
// GoogleTest builds a new fixture for each test, so SetUp gives each one a sample with no fields
// written yet. The tests go from typed accessors to refused kinds, boxed values and array fields,
// and end with the metadata of the types themselves.
class DataPropertyTest : public ::testing::Test {
protected:
   // Registration comes first because the lookup below needs the type to be known. It runs again
   // before each test in the process, so InitTypes has to tolerate repeated calls.
   void SetUp() override {
      Ostra::InitTypes();
      type = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostratest::Sample>());
      Ref<Any> made;
      // The object is made through the descriptor, not with new, so Create is exercised too. The
      // sample reference keeps the object alive once the local one is gone.
      type->Create(made);
      sample = Ostra::CheckedCast<Ostratest::Sample>(made.Get());
   }
   // The name must belong to Sample. A miss records a failure that shows the name, but the null
   // pointer is still returned; an ASSERT macro cannot be used here, since it needs a function
   // returning void.
   Ostra::DataProperty* P(const char* name) {
      Ostra::DataProperty* p = type->FindProperty(name);
      EXPECT_NE(p, nullptr) << name;
      return p;
   }

   // Borrowed from the type lookup; the fixture never deletes it.
   Ostra::DataObjectType* type = nullptr;
   Ref<Ostratest::Sample> sample;
};

// The first block writes through descriptors, the second reads the members with the generated
// getters, and the last reads some of them back through descriptors. The numeric values all
// differ, so a write landing in the wrong member would show.
TEST_F(DataPropertyTest, TypedWritesLandInTheMembersAndReadBack) {
   P("flag")->SetBool(sample.Get(), true);
   // False is written on purpose: an optional that is set to false must differ from one that is
   // unset, which the IsSet check below tells apart.
   P("maybe")->SetBool(sample.Get(), false);
   P("small")->SetByte(sample.Get(), -5);
   // The value is too wide for the next smaller type: 300 cut to eight bits would read back as 44.
   // Likewise 1LL << 40 does not fit in 32 bits.
   P("medium")->SetShort(sample.Get(), 300);
   P("count")->SetInt(sample.Get(), 42);
   P("limit")->SetInt(sample.Get(), 7);
   P("big")->SetLong(sample.Get(), 1LL << 40);
   // 0.5 and 2.25 are exact in binary floating point, so the checks below can use plain equality.
   P("ratio")->SetFloat(sample.Get(), 0.5f);
   P("precise")->SetDouble(sample.Get(), 2.25);
   P("text")->SetString(sample.Get(), "hello");
   P("note")->SetString(sample.Get(), "n");
   P("when")->SetDateTime(sample.Get(), Pelion::System::DateTime(1000000, false));
   P("where")->SetUri(sample.Get(), Ostra::Uri("http://x"));
   P("blob")->SetBinary(sample.Get(), {1, 2, 3});
   // Type names, method names and property paths have member classes with their own GetText, yet
   // they are written as plain strings through the descriptor.
   P("typeName")->SetString(sample.Get(), "ostratest.Item");
   P("methodName")->SetString(sample.Get(), "ping");
   P("path")->SetString(sample.Get(), "config.name");
   // Enum fields are written by name here and read back below as enumerators, so the conversion
   // from name to value is covered too.
   P("op")->SetEnumName(sample.Get(), "assign");
   P("maybeOp")->SetEnumName(sample.Get(), "remove");

   EXPECT_TRUE(sample->GetFlag());
   EXPECT_TRUE(sample->GetMaybe().IsSet());
   EXPECT_FALSE(sample->GetMaybe().GetValue());
   EXPECT_EQ(sample->GetSmall(), -5);
   EXPECT_EQ(sample->GetMedium(), 300);
   EXPECT_EQ(sample->GetCount(), 42);
   EXPECT_EQ(*sample->GetLimit(), 7);
   EXPECT_EQ(sample->GetBig(), 1LL << 40);
   EXPECT_EQ(sample->GetRatio(), 0.5f);
   EXPECT_EQ(sample->GetPrecise(), 2.25);
   EXPECT_EQ(sample->GetText(), "hello");
   EXPECT_EQ(*sample->GetNote(), "n");
   EXPECT_EQ(sample->GetWhen().ToMicroseconds(), 1000000);
   EXPECT_EQ(sample->GetWhere().GetText(), "http://x");
   EXPECT_EQ(sample->GetBlob(), (std::vector<unsigned char>{1, 2, 3}));
   EXPECT_EQ(sample->GetTypeName().GetText(), "ostratest.Item");
   EXPECT_EQ(sample->GetMethodName().GetText(), "ping");
   EXPECT_EQ(sample->GetPath().GetText(), "config.name");
   EXPECT_EQ(sample->GetOp(), Ostratest::ChangeOp::assign);
   EXPECT_EQ(*sample->GetMaybeOp(), Ostratest::ChangeOp::remove);

   EXPECT_FALSE(P("maybe")->GetBool(sample.Get()));
   EXPECT_EQ(P("count")->GetInt(sample.Get()), 42);
   EXPECT_EQ(P("path")->GetString(sample.Get()), "config.name");
   EXPECT_EQ(P("op")->GetEnumName(sample.Get()), "assign");
   EXPECT_EQ(P("maybeOp")->GetEnumName(sample.Get()), "remove");
   EXPECT_EQ(P("blob")->GetBinary(sample.Get()).size(), 3u);
}

// Each case must throw TypeMismatchException with exactly the given text. When the accessor is of
// the wrong kind, the text is the type of the field and not the one asked for: GetInt on text
// reports "string".
TEST_F(DataPropertyTest, AccessorsOfAnotherKindAreRefusedWithTheFieldType) {
   struct Case {
      // Holding the call as a function delays it until the loop runs it inside the try block.
      std::function<void()> call;
      std::string message;
   };
   // Built from typeid because the spelling of a C++ class name depends on the toolchain. The
   // class the field needs comes first and the class of the box second.
   std::string mismatch =
       "Type Mismatch: expected: " + Pelion::GetTypeName(typeid(Ostra::Primitive<int>)) +
       ", found: " + Pelion::GetTypeName(typeid(Ostra::Primitive<short>));
   Any* s = sample.Get();
   // SetObject is refused on count even with a null value, so the kind of field matters before the
   // value does. A boxed short is not widened to int, although 1 would fit. Reset is refused on a
   // mandatory field, and the message then names the field and its owner.
   const Case cases[] = {
       {[&] { P("text")->GetInt(s); }, "string"},
       {[&] { P("count")->SetString(s, "x"); }, "int"},
       {[&] { P("when")->GetString(s); }, "nalva.DateTime"},
       {[&] { P("item")->GetBool(s); }, "ostratest.Item"},
       {[&] { P("count")->SetObject(s, nullptr); }, "int"},
       {[&] { P("count")->SetValue(s, Ostra::Primitive<short>::Create(1).Get()); }, mismatch},
       {[&] { P("count")->Reset(s); }, "Non-optional data field is unset: count, ostratest.Sample"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      try {
         c.call();
         // Records the failure without leaving the test, so the remaining cases still run.
         ADD_FAILURE() << "no exception";
      } catch (const Pelion::TypeMismatchException& e) {
         EXPECT_EQ(e.what(), c.message);
      }
   }
}

TEST_F(DataPropertyTest, BoxedReadsAndWrites) {
   Ref<Any> value;
   P("limit")->GetValue(sample.Get(), value);
   EXPECT_EQ(value, nullptr); // unset optional

   // A new sample has flag false. Both reads must give the same pointer, and the one
   // GetBoxedBool(false) returns, so these are checks of identity, not of value.
   P("flag")->GetValue(sample.Get(), value);
   Ref<Any> again;
   P("flag")->GetValue(sample.Get(), again);
   EXPECT_EQ(value, again); // the shared box
   EXPECT_EQ(value.Get(), Ostra::GetBoxedBool(false));

   P("count")->SetValue(sample.Get(), Ostra::Primitive<int>::Create(9).Get());
   P("count")->GetValue(sample.Get(), value);
   EXPECT_EQ(Ostra::CheckedCast<Ostra::Primitive<int>>(value.Get())->GetValue(), 9);

   Ref<Any> op;
   // Ordinal 3 is indirectRemove, counting from add as 0.
   Ostra::CheckedCast<Ostra::EnumType>(Ostra::GetType<Ostratest::ChangeOp>())->CreateValue(3, op);
   P("op")->SetValue(sample.Get(), op.Get());
   EXPECT_EQ(sample->GetOp(), Ostratest::ChangeOp::indirectRemove);
   P("op")->GetValue(sample.Get(), value);
   // Compared by content, so the read may return another box than the one written.
   EXPECT_TRUE(value->IsEqual(op.Get(), false));

   // The mandatory array is made empty on first read and stays in the object.
   EXPECT_FALSE(P("required")->IsSet(sample.Get()));
   P("required")->GetValue(sample.Get(), value);
   ASSERT_NE(value, nullptr);
   // The same pointer shows that the read handed out the array held by the object, not a copy.
   EXPECT_EQ(value.Get(), sample->GetRequired());
   // Being set is judged by content: the array now exists but has no elements, so the field still
   // counts as unset.
   EXPECT_FALSE(P("required")->IsSet(sample.Get()));

   Ref<Ostratest::Item> item(new Ostratest::Item());
   P("item")->SetValue(sample.Get(), item.Get());
   EXPECT_EQ(sample->GetItem(), item.Get());
   // Null is a valid value for an object field and clears it.
   P("item")->SetValue(sample.Get(), nullptr);
   EXPECT_EQ(sample->GetItem(), nullptr);
   // A fault is not a data object: the kinds differ.
   Ref<Ostra::MethodFault> fault(new Ostra::MethodFault());
   EXPECT_THROW(P("item")->SetValue(sample.Get(), fault.Get()), Pelion::TypeMismatchException);
   // The fault that item refused is accepted here, so the refusal comes from the declared type of
   // the field, not from the value.
   P("anything")->SetValue(sample.Get(), fault.Get());
   EXPECT_EQ(sample->GetAnything(), fault.Get());
   P("error")->SetObject(sample.Get(), fault.Get());
   EXPECT_EQ(sample->GetError(), fault.Get());
   // A value of the wrong class keeps the old one.
   EXPECT_THROW(P("error")->SetObject(sample.Get(), item.Get()), Pelion::TypeMismatchException);
   EXPECT_EQ(sample->GetError(), fault.Get());
}

// Follows one array field from unset through filled and reset to swapped. Whether it is set
// depends on the elements at the time of the call, not on whether a setter was used.
TEST_F(DataPropertyTest, ArrayFieldsCountAsUnsetWhileEmpty) {
   Ostra::DataProperty* numbers = P("numbers");
   EXPECT_FALSE(numbers->IsSet(sample.Get()));
   // GetValuePointer answers null for the unset field, whereas GetObject below yields an empty
   // array.
   EXPECT_EQ(numbers->GetValuePointer(sample.Get()), nullptr);
   Ref<Any> array;
   numbers->GetObject(sample.Get(), array);
   ASSERT_NE(array, nullptr);
   EXPECT_EQ(array.Get(), sample->GetNumbers());
   EXPECT_FALSE(numbers->IsSet(sample.Get()));
   // The element goes straight into the live array, bypassing the descriptor, and IsSet must still
   // turn true.
   sample->GetNumbers()->GetElements().push_back(5);
   EXPECT_TRUE(numbers->IsSet(sample.Get()));
   EXPECT_EQ(numbers->GetValuePointer(sample.Get()), array.Get());
   numbers->Reset(sample.Get());
   EXPECT_FALSE(numbers->IsSet(sample.Get()));

   // This array is empty and is refused all the same: the class of the array is checked, not its
   // elements.
   Ref<Any> wrong(new Ostra::Array<std::string>());
   EXPECT_THROW(numbers->SetObject(sample.Get(), wrong.Get()), Pelion::TypeMismatchException);
   Ref<Any> other(new Ostra::Array<int>(std::vector<int>{1, 2}));
   // Swap writes to the reference it is given, so a second one keeps the array's identity for the
   // comparisons. Afterwards the sample holds the array and holder no longer points to it.
   Ref<Any> holder(other);
   numbers->Swap(sample.Get(), &holder);
   EXPECT_EQ(sample->GetNumbers(), other.Get());
   EXPECT_NE(holder, other);
}

TEST_F(DataPropertyTest, FieldTypesFlagsAndPropertyLists) {
   EXPECT_EQ(P("numbers")->GetType()->GetName(), "int[]");
   // A link field has two types: it stores keys as string[], while the declared type names the
   // items the keys refer to.
   EXPECT_EQ(P("links")->GetType(), Ostra::GetType<std::string>()->GetArrayType());
   EXPECT_EQ(P("links")->GetDeclaredType()->GetName(), "ostratest.Item[]");
   EXPECT_TRUE(P("links")->IsLink());
   EXPECT_TRUE(P("items")->IsLinkable());
   EXPECT_TRUE(P("password")->IsSecret());
   EXPECT_TRUE(P("count")->IsPlainValue());
   EXPECT_TRUE(P("op")->IsPlainValue());
   EXPECT_FALSE(P("numbers")->IsPlainValue());
   // The field where carries version v2, so it must be hidden from v1.
   EXPECT_EQ(P("where")->GetVersion()->GetName(), "ostratest.version.v2");
   EXPECT_FALSE(P("where")->IsVisibleIn(Ostra::GetVersion("ostratest.version.v1")));
   EXPECT_TRUE(P("count")->IsVisibleIn(Ostra::GetVersion("ostratest.version.v2")));

   // Inherited first, then own; a derived property shadows the base's of the same name.
   auto* derived = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostratest::Derived>());
   const auto& all = derived->GetPropertyList();
   // The list grows by both properties of Derived, so the text property of Sample stays in it
   // although FindProperty returns the derived one, of type int instead of string.
   ASSERT_EQ(all.size(), type->GetPropertyList().size() + 2);
   EXPECT_EQ(all.front()->GetName(), "flag");
   EXPECT_EQ(all[all.size() - 2]->GetName(), "extra");
   std::vector<Ostra::DataProperty*> own;
   derived->GetOwnProperties(own);
   ASSERT_EQ(own.size(), 2u);
   EXPECT_EQ(derived->FindProperty("text")->GetType()->GetName(), "int");
   EXPECT_TRUE(derived->IsA(type));
   EXPECT_FALSE(type->IsA(derived));

   // The dynamicProperty field comes first and is not an own property.
   auto* dynamic = Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Ostratest::Dynamic>());
   std::vector<std::string> names;
   for (auto* p : dynamic->GetPropertyList()) {
      names.push_back(p->GetName());
   }
   EXPECT_EQ(names, (std::vector<std::string>{"dynamicProperty", "key", "value", "own"}));
   // The vector still holds the two descriptors of Derived.
   own.clear();
   dynamic->GetOwnProperties(own);
   ASSERT_EQ(own.size(), 1u);
   EXPECT_EQ(own[0]->GetName(), "own");

   Ref<Any> none;
   try {
      // The type can be found by name and is a data object type, but Create refuses to make an
      // instance and gives the type name as the message.
      Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetTypeMap()->LookupType("nalva.DataObject"))
          ->Create(none);
      FAIL();
   } catch (const Pelion::TypeMismatchException& e) {
      EXPECT_STREQ(e.what(), "nalva.DataObject");
   }
}

} // namespace
