// The order and shape of the value walk's visitor calls.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/DataField.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/MethodFault.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SerializeVisitor.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Ostra::Any;
using Ostra::FieldContext;
using Pelion::Ref;

// Records "Call(field[index])" per call; throws at the call named `failAt`.
class RecordingVisitor : public Ostra::SerializationVisitor {
public:
   // The version is kept as a plain pointer and handed back from BeginSerialize. Null means no
   // filter: the tests that pass null see the v2 fields as well.
   explicit RecordingVisitor(const Ostra::Version* filter) : filter(filter) {}

   // Calls that returned normally, in order. A call that throws is not in it, so the list shows
   // how far a walk got.
   std::vector<std::string> calls;
   // Compared with the whole text of a call, value and field suffix included, as in
   // "String=(label)". Left empty it matches nothing, because each recorded text starts with a
   // call name.
   std::string failAt;

   // The returned version is what the walk filters by, so the visitor, not the caller of
   // Serialize, chooses which fields and types are seen.
   const Ostra::Version* BeginSerialize(const FieldContext* c, Any*) override {
      Add("BeginSerialize", c);
      return filter;
   }
   void EndSerialize(const FieldContext* c) override { Add("EndSerialize", c); }
   void BeginDataObject(const FieldContext* c, Ostra::DataObject*) override {
      Add("BeginDataObject", c);
   }
   void EndDataObject(const FieldContext* c, Ostra::DataObject*) override {
      Add("EndDataObject", c);
   }
   // A missing array gets its own text, so a test can tell it from an empty one, which is recorded
   // as plain "BeginArray".
   void BeginArray(const FieldContext* c, Any* a) override {
      Add(a == nullptr ? "BeginArray(null)" : "BeginArray", c);
   }
   void EndArray(const FieldContext* c) override { Add("EndArray", c); }
   void BeginFault(const FieldContext* c, Ostra::MethodFault*) override { Add("BeginFault", c); }
   void EndFault(const FieldContext* c, Ostra::MethodFault*) override { Add("EndFault", c); }
   void VisitBool(const FieldContext* c, bool) override { Add("Bool", c); }
   void VisitByte(const FieldContext* c, signed char) override { Add("Byte", c); }
   void VisitShort(const FieldContext* c, short) override { Add("Short", c); }
   // The value becomes part of the text for ints, strings and enumeration names, so the expected
   // lists check content as well as order. The other visits record just their name.
   void VisitInt(const FieldContext* c, int v) override { Add("Int=" + std::to_string(v), c); }
   void VisitLong(const FieldContext* c, long long) override { Add("Long", c); }
   void VisitFloat(const FieldContext* c, float) override { Add("Float", c); }
   void VisitDouble(const FieldContext* c, double) override { Add("Double", c); }
   void VisitString(const FieldContext* c, const std::string& v) override { Add("String=" + v, c); }
   void VisitDateTime(const FieldContext* c, const Pelion::System::DateTime&) override {
      Add("DateTime", c);
   }
   void VisitUri(const FieldContext* c, const Ostra::Uri&) override { Add("Uri", c); }
   void VisitBinary(const FieldContext* c, const std::vector<unsigned char>&) override {
      Add("Binary", c);
   }
   void VisitMoRef(const FieldContext* c, Ostra::MoRef*) override { Add("MoRef", c); }
   void VisitLink(const FieldContext* c, const std::string&) override { Add("Link", c); }
   void VisitEnum(const FieldContext* c, const Ostra::EnumType*, const std::string& n) override {
      Add("Enum=" + n, c);
   }
   void VisitPropertyPath(const FieldContext* c, const Ostra::PropertyPath&) override {
      Add("Path", c);
   }
   void VisitTypeName(const FieldContext* c, const Ostra::TypeName&) override {
      Add("TypeName", c);
   }
   void VisitMethodName(const FieldContext* c, const Ostra::MethodName&) override {
      Add("MethodName", c);
   }
   void VisitUnset(const FieldContext* c) override { Add("Unset", c); }

private:
   // Builds the text from the context: a null context gives the bare name, a field gives
   // "Int=4(key)", and an array element without a field gives "BeginDataObject([0])". A negative
   // index means the value is not an array element and adds no brackets. The failAt check comes
   // before the push, so the failing call is left out of the list.
   void Add(const std::string& call, const FieldContext* c) {
      std::string text = call;
      if (c != nullptr) {
         text += "(" + (c->field != nullptr ? c->field->GetName() : std::string()) +
                 (c->index >= 0 ? "[" + std::to_string(c->index) + "]" : "") + ")";
      }
      if (text == failAt) {
         throw std::runtime_error(text);
      }
      calls.push_back(text);
   }

   const Ostra::Version* filter;
};

using Calls = std::vector<std::string>;

// Base of the walk tests. Each test builds its own visitors, because a visitor keeps the calls of
// earlier walks and would mix them with new ones.
class SerializeWalkTest : public ::testing::Test {
protected:
   // Types must be registered before a test looks one up or creates an object. This runs before
   // each test, so InitTypes has to stand repeated calls in one process.
   void SetUp() override { Ostra::InitTypes(); }

   // Finds a field's description by the type's and the field's registered names. The cast is
   // unchecked, so the name must be that of a data object type.
   static Ostra::DataProperty* Property(const char* type, const char* name) {
      auto* dataType = static_cast<Ostra::DataObjectType*>(Ostra::GetTypeMap()->LookupType(type));
      return dataType->FindProperty(name);
   }
};

// What the walk does without a value depends on the field: no field gives no calls, an optional
// field gives Unset, a required array is presented as a null array. A field hidden by the version
// still gets the outer pair of calls.
TEST_F(SerializeWalkTest, NullValuesAndHiddenFields) {
   RecordingVisitor none(nullptr);
   // Without a value and without a field there is nothing to describe, so not even BeginSerialize
   // is called.
   Ostra::Serialize(nullptr, none, 0);
   EXPECT_TRUE(none.calls.empty());

   RecordingVisitor unset(nullptr);
   Ostra::Serialize(Property("ostratest.Sample", "note"), nullptr, unset, 0);
   EXPECT_EQ(unset.calls, (Calls{"BeginSerialize(note)", "Unset(note)", "EndSerialize(note)"}));

   RecordingVisitor required(nullptr);
   // A missing required array is not reported as Unset. The visitor gets BeginArray with a null
   // array and the matching EndArray, and must therefore accept null there.
   Ostra::Serialize(Property("ostratest.Sample", "required"), nullptr, required, 0);
   EXPECT_EQ(required.calls, (Calls{"BeginSerialize(required)", "BeginArray(null)(required)",
                                    "EndArray(required)", "EndSerialize(required)"}));

   // "where" exists from v2 on.
   RecordingVisitor hidden(Ostra::GetVersion("ostratest.version.v1"));
   // A real value is passed, so the missing Uri call can come only from the version filter and not
   // from the null handling tested above.
   Ref<Any> uri = Ostra::Primitive<Ostra::Uri>::Create(Ostra::Uri("x"));
   Ostra::Serialize(Property("ostratest.Sample", "where"), uri.Get(), hidden, 0);
   EXPECT_EQ(hidden.calls, (Calls{"BeginSerialize(where)", "EndSerialize(where)"}));
}

// Pins the exact sequence for an object, an array of objects and an empty array. The top value has
// no context, hence the bare names at both ends of each list.
TEST_F(SerializeWalkTest, FieldsComeInPropertyListOrderAndArraysByIndex) {
   Ref<Ostratest::Device> device(new Ostratest::Device());
   device->SetKey(4);
   device->SetLabel("d");
   RecordingVisitor visitor(nullptr);
   Ostra::Serialize(device.Get(), visitor, 0);
   EXPECT_EQ(visitor.calls, (Calls{"BeginSerialize", "BeginDataObject", "Int=4(key)",
                                   "String=d(label)", "EndDataObject", "EndSerialize"}));

   // Each element's context has an index and no field, while the fields inside it have a name and
   // no index. Item "b" thus gives "BeginDataObject([1])", "String=b(key)", "Unset(value)",
   // "EndDataObject([1])".
   Ref<Ostra::DataArray<Ostratest::Item>> items(new Ostra::DataArray<Ostratest::Item>());
   for (const char* key : {"a", "b", "c"}) {
      Ref<Ostratest::Item> item(new Ostratest::Item());
      item->SetKey(key);
      items->Append(item.Get());
   }
   RecordingVisitor arrays(nullptr);
   Ostra::Serialize(items.Get(), arrays, 0);
   EXPECT_EQ(arrays.calls,
             (Calls{"BeginSerialize", "BeginArray", "BeginDataObject([0])", "String=a(key)",
                    "Unset(value)", "EndDataObject([0])", "BeginDataObject([1])", "String=b(key)",
                    "Unset(value)", "EndDataObject([1])", "BeginDataObject([2])", "String=c(key)",
                    "Unset(value)", "EndDataObject([2])", "EndArray", "EndSerialize"}));

   // An empty array still gets its BeginArray and EndArray pair, so a visitor can write it as
   // present but without elements.
   Ref<Ostra::Array<int>> empty(new Ostra::Array<int>());
   RecordingVisitor emptyArray(nullptr);
   Ostra::Serialize(empty.Get(), emptyArray, 0);
   EXPECT_EQ(emptyArray.calls, (Calls{"BeginSerialize", "BeginArray", "EndArray", "EndSerialize"}));
}

// Walks the same kind of object with and without a filter. The unfiltered walk proves that the
// calls expected to be missing from the v1 list do occur under exactly those names.
TEST_F(SerializeWalkTest, VersionFiltersFieldsAndTypes) {
   // A Derived (v2) seen from v1 is walked as far as its v1 base shows: its own fields and the
   // v2 field "where" are left out.
   Ref<Ostratest::Derived> derived(new Ostratest::Derived());
   derived->GetRequired();
   RecordingVisitor v1(Ostra::GetVersion("ostratest.version.v1"));
   Ostra::Serialize(derived.Get(), v1, 0);
   RecordingVisitor all(nullptr);
   Ostra::Serialize(derived.Get(), all, 0);
   // Matches the whole text. "String=(extra)" is therefore found only while the field holds the
   // empty string; setting it in this test would break the check.
   auto has = [](const Calls& calls, const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) != calls.end();
   };
   EXPECT_FALSE(has(v1.calls, "Uri(where)"));
   EXPECT_FALSE(has(v1.calls, "String=(extra)"));
   EXPECT_TRUE(has(all.calls, "Uri(where)"));
   EXPECT_TRUE(has(all.calls, "String=(extra)"));
   // The base type's fields come first.
   EXPECT_EQ(all.calls[2], "Bool(flag)");

   // An Item (v1) seen from v0 is walked as its visible base DynamicData, without fields.
   RecordingVisitor v0(Ostra::GetVersion("ostratest.version.v0"));
   Ref<Ostratest::Item> item(new Ostratest::Item());
   Ostra::Serialize(item.Get(), v0, 0);
   EXPECT_EQ(v0.calls,
             (Calls{"BeginSerialize", "BeginDataObject", "EndDataObject", "EndSerialize"}));
}

// The fault's message is passed as a last field "msg" when the option is set and left out
// otherwise. The checks count from the end of the list, so they don't depend on how many fields
// come earlier.
TEST_F(SerializeWalkTest, FaultMessageIsOneMoreFieldWithOptionBitZero) {
   Ref<Ostra::Fault::SystemError> fault(new Ostra::Fault::SystemError());
   fault->SetReason("r");
   fault->SetMessage("m");
   RecordingVisitor with(nullptr);
   Ostra::Serialize(fault.Get(), with, Ostra::SerializeOption::kFaultMessage);
   // An assertion rather than an expectation, because the unsigned subtractions below would wrap
   // around on a shorter list. The last three entries are the final field, EndFault and
   // EndSerialize.
   ASSERT_GE(with.calls.size(), 3u);
   EXPECT_EQ(with.calls[with.calls.size() - 3], "String=m(msg)");
   EXPECT_EQ(with.calls[with.calls.size() - 2], "EndFault");
   RecordingVisitor without(nullptr);
   Ostra::Serialize(fault.Get(), without, 0);
   EXPECT_EQ(without.calls[without.calls.size() - 3], "String=r(reason)");
}

// The value 99 has no name in the enumeration, and the outcome depends on where it stands: a boxed
// value in an array of Any is skipped, while a typed array element or an object's field raises
// SystemError.
TEST_F(SerializeWalkTest, EnumerationsThatCannotBeNamed) {
   auto bad = static_cast<Ostratest::ChangeOp>(99);
   // A box is left out and the walk goes on.
   Ref<Ostra::DataArray<Any>> anys(new Ostra::DataArray<Any>());
   // The skipped box keeps its place in the count: the int after it is reported as "Int=1([1])",
   // not with index 0.
   anys->Append(Ostra::Primitive<Ostratest::ChangeOp>::Create(bad).Get());
   anys->Append(Ostra::Primitive<int>::Create(1).Get());
   RecordingVisitor boxes(nullptr);
   Ostra::Serialize(anys.Get(), boxes, 0);
   EXPECT_EQ(boxes.calls,
             (Calls{"BeginSerialize", "BeginArray", "Int=1([1])", "EndArray", "EndSerialize"}));

   // Expects a SystemError whose reason is the enumeration's type name. The visitor lives outside
   // the try block so that its calls can be read after the throw. The emptiness test comes first
   // because back() must not be called on an empty vector.
   auto expectSystemError = [](Any* value) {
      RecordingVisitor visitor(nullptr);
      try {
         Ostra::Serialize(value, visitor, 0);
         ADD_FAILURE() << "no fault";
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         auto* fault = static_cast<Ostra::Fault::SystemError*>(e.GetFault());
         EXPECT_EQ(fault->GetReason(), "ostratest.Change.Op");
      }
      EXPECT_TRUE(visitor.calls.empty() || visitor.calls.back() != "EndSerialize");
   };
   // Inside an array of enumeration values.
   Ref<Ostra::Array<Ostratest::ChangeOp>> ops(new Ostra::Array<Ostratest::ChangeOp>());
   // The first element can be named, so the fault comes from the second one, after the walk has
   // entered the array.
   ops->GetElements() = {Ostratest::ChangeOp::add, bad};
   expectSystemError(ops.Get());
   // A stored ordinal of a parsed object is outside data too: a fault, not a stop.
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetOp(bad);
   expectSystemError(sample.Get());
}

// The throw at the label leaves BeginSerialize and BeginDataObject without their end calls. A
// visitor therefore can't rely on the end calls to release what it opened. The label was never
// set, which is why failAt has nothing after the equals sign.
TEST_F(SerializeWalkTest, AnExceptionEndsTheWalkWithoutEndSerialize) {
   Ref<Ostratest::Device> device(new Ostratest::Device());
   RecordingVisitor visitor(nullptr);
   visitor.failAt = "String=(label)";
   EXPECT_THROW(Ostra::Serialize(device.Get(), visitor, 0), std::runtime_error);
   EXPECT_EQ(visitor.calls, (Calls{"BeginSerialize", "BeginDataObject", "Int=0(key)"}));
}

} // namespace
