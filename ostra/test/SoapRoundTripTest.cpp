// SOAP text written by the SOAP visitor and read back through the DOM reader.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/DataObjectType.h"
#include "ostra/Equality.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapVisitor.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using Ostra::Any;
using Ostra::Primitive;
using Pelion::Ref;
using Pelion::Xml::TestSupport::ParseText;

// Writes values to SOAP text, reads that text back through the DOM and checks that nothing was
// lost, or that bad text is refused with the right exception. Most tests go through the ReadBack
// helper, which parses the text and passes its root to the deserializer; with no declared type
// given, the text itself must name the type. The fixture supplies an old version, a newer one and
// the internal form of the newer one, because the version decides which types, fields and
// attributes appear. The sample object it builds is the shared starting point for the wider cases.
Ref<Any> ReadBack(const std::string& text, const Ostra::Version* version,
                  Ostra::UnsetFieldList* unset = nullptr, Ostra::Type* type = nullptr) {
   Ref<Pelion::Xml::Document> doc = ParseText(text);
   Ref<Any> out;
   Ostra::SoapDeserialize(version, doc->GetRootElement(), type, true, unset, out);
   return out;
}

class SoapRoundTripTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      v1 = Ostra::GetVersion("ostratest.version.v1");
      v2 = Ostra::GetVersion("ostratest.version.v2");
      // Looked up under the same name as v2 but through the internal lookup. The two differ in
      // output: server GUIDs are written only for this one.
      internal2 = Ostra::GetInternalVersion("ostratest.version.v2");
   }

   // GetType hands back a general type pointer, while creating a reference needs the managed
   // object type, hence the cast.
   static Ostra::ManagedObjectType* WidgetType() {
      return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
   }

   // Callers pass the raw pointer of the returned temporary, which is gone at the end of their
   // statement, so the item lives on only through the reference its receiver keeps.
   static Ref<Ostratest::Item> MakeItem(const std::string& key) {
      Ref<Ostratest::Item> item(new Ostratest::Item());
      item->SetKey(key);
      return item;
   }

   // Every kind set, arrays of each element kind filled.
   Ref<Ostratest::Sample> MakeSample() {
      Ref<Ostratest::Sample> s(new Ostratest::Sample());
      s->SetFlag(true);
      // An optional boolean set to false has to come back as set, not as absent.
      s->SetMaybe(false);
      // The lowest signed byte; count and big below likewise sit at the ends of their ranges.
      s->SetSmall(-128);
      s->SetMedium(-5);
      s->SetCount(std::numeric_limits<int>::min());
      s->SetLimit(7);
      s->SetBig(std::numeric_limits<long long>::max());
      // Six fixed decimals would turn this into 0.000000, so it survives only if the writer
      // switches to a longer form.
      s->SetRatio(1e-9f);
      s->SetPrecise(0.1);
      // Holds the five characters XML reserves, plus a tab, so both escaping and whitespace must
      // survive.
      s->SetText("<>&'\" tab\there");
      // An empty string is a set value and must not be read back as an unset field.
      s->SetNote("");
      // Carries microseconds and a zone in minutes whose sign is the reverse of the written one:
      // the writer turns 330 into -05:30, so -90 stands for +01:30.
      s->SetWhen(Pelion::System::DateTime(2026, 12, 27, 10, 11, 12.345678, -90));
      // The ampersand needs escaping in the text and must come back single.
      s->SetWhere(Ostra::Uri("http://h/p?a=1&b=2"));
      // Four bytes do not fill whole base64 groups of three, so padding is exercised as well: the
      // text is AAEC/w==.
      s->SetBlob({0, 1, 2, 255});
      s->SetTypeName(Ostra::TypeName("ostratest.Item"));
      s->SetMethodName(Ostra::MethodName("no.such.method"));
      s->SetPath(Ostra::PropertyPath("config.name[\"a\"]"));
      s->SetOp(Ostratest::ChangeOp::remove);
      // The field accepts any value, so only a type attribute in the text can bring this back as a
      // long rather than another number type.
      s->SetAnything(Primitive<long long>::Create(-3).Get());
      s->SetItem(MakeItem("one").Get());
      Ref<Ostratest::Fault::BadThing> fault(new Ostratest::Fault::BadThing());
      fault->SetReason("broken");
      // The message travels beside the fault's own fields, in a separate localizedMessage element,
      // and needs escaping too.
      fault->SetMessage("it broke <badly>");
      s->SetError(fault.Get());
      s->SetWidget(Ostra::MoRef::Create(WidgetType(), "widget-1").Get());
      // The getter gives a usable array on a fresh sample, which is filled in place without a
      // setter call.
      s->GetNumbers()->GetElements() = {1, -2, 3};
      s->GetItems()->Append(MakeItem("a").Get());
      s->GetItems()->Append(MakeItem("b").Get());
      // This array must hold at least one item: an empty one writes nothing, and the reader then
      // reports the required field as missing.
      s->GetRequired()->Append(MakeItem("r").Get());
      s->GetWidgets()->Append(Ostra::MoRef::Create(WidgetType(), "w2").Get());
      s->GetOps()->GetElements() = {Ostratest::ChangeOp::add, Ostratest::ChangeOp::assign};
      s->GetLinks()->GetElements() = {"a", "b"};
      s->SetPassword("secret");
      return s;
   }

   // Writes and reads with the same version and leaves the declared type out, so the value has to
   // describe itself. Equality is judged by AreEqual alone.
   void ExpectRoundTrip(Any* value, const Ostra::Version* version) {
      std::string text = Ostra::SoapSerializeToString(value, version);
      Ref<Any> back = ReadBack(text, version);
      // Returns from this helper only, before the null result is dereferenced; the calling test
      // carries on.
      ASSERT_TRUE(back) << text;
      Ostra::DiffResult diff;
      // The differing paths serve just the failure message, so that a mismatch in a large object
      // names its fields.
      value->DiffProperties(back.Get(), "", diff);
      std::string changed;
      for (const std::string& path : diff.changed) {
         changed += path + " ";
      }
      EXPECT_TRUE(Ostra::AreEqual(value, back.Get())) << changed << "\n" << text;
   }

   const Ostra::Version* v1 = nullptr;
   const Ostra::Version* v2 = nullptr;
   const Ostra::Version* internal2 = nullptr;
};

TEST_F(SoapRoundTripTest, EveryKindOfFieldOnTheLatestVersion) {
   Ref<Ostratest::Sample> s = MakeSample();
   ExpectRoundTrip(s.Get(), v2);
}

TEST_F(SoapRoundTripTest, RootValuesOfEveryKindOnPublicAndInternalVersions) {
   using Bytes = std::vector<unsigned char>;
   auto strings = Ref<Ostra::Array<std::string>>(new Ostra::Array<std::string>({"x", "<y>"}));
   // The second value, 1152921504606846976, does not fit in 32 bits, so a reader that narrowed to
   // int would be caught.
   auto longs = Ref<Ostra::Array<long long>>(new Ostra::Array<long long>({-1, 1LL << 60}));
   // With six fixed decimals 1e-300 would be written as zero.
   auto doubles = Ref<Ostra::Array<double>>(new Ostra::Array<double>({1e-300, 2.5}));
   auto ops = Ref<Ostra::Array<Ostratest::ChangeOp>>(
       new Ostra::Array<Ostratest::ChangeOp>({Ostratest::ChangeOp::indirectRemove}));
   auto items = Ref<Ostra::DataArray<Ostratest::Item>>(new Ostra::DataArray<Ostratest::Item>());
   items->Append(MakeItem("k").Get());
   auto refs = Ref<Ostra::DataArray<Ostra::MoRef>>(new Ostra::DataArray<Ostra::MoRef>());
   refs->Append(Ostra::MoRef::Create(WidgetType(), "w").Get());
   // The elements have different types, an int and a data object, so each has to carry its own
   // type in the text.
   auto anys = Ref<Ostra::DataArray<Any>>(new Ostra::DataArray<Any>());
   anys->Append(Primitive<int>::Create(3).Get());
   anys->Append(MakeItem("in any").Get());
   Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
   fault->SetInvalidProperty(Ostra::PropertyPath("spec.x"));
   fault->SetMessage("bad x");
   // Goes into a field declared as Item. If the reader trusted the declared type instead of the
   // type in the text, the value of own would be lost.
   Ref<Ostratest::Dynamic> derivedInBase(new Ostratest::Dynamic());
   derivedInBase->SetKey("d");
   derivedInBase->SetOwn("own");
   Ref<Ostratest::Sample> holder = MakeSample();
   holder->SetItem(derivedInBase.Get());
   holder->SetAnything(strings.Get());
   Ref<Ostratest::Sample> holdsItem = MakeSample();
   holdsItem->SetAnything(MakeItem("held").Get());
   // Null clears the fault set by MakeSample, so this sample also covers an absent error field.
   holdsItem->SetError(nullptr);
   holdsItem->SetMaybe(true);

   // Pairs a label for the trace with a value. The numbers lean towards the limits: the long is
   // the smallest possible, and 3.4e38f lies just below the largest float, about 3.4028e38.
   std::vector<std::pair<const char*, Ref<Any>>> values = {
       {"bool", Ostra::GetBoxedBool(true)},
       {"byte", Primitive<signed char>::Create(-7)},
       {"short", Primitive<short>::Create(-5)},
       {"int", Primitive<int>::Create(123456)},
       {"long", Primitive<long long>::Create(std::numeric_limits<long long>::min())},
       {"float", Primitive<float>::Create(3.4e38f)},
       {"double", Primitive<double>::Create(1e-9)},
       {"string", Primitive<std::string>::Create("a <b> & 'c'")},
       {"dateTime", Primitive<Pelion::System::DateTime>::Create(
                        Pelion::System::DateTime(1999, 1, 2, 3, 4, 5.006, 0))},
       {"uri", Primitive<Ostra::Uri>::Create(Ostra::Uri("urn:x"))},
       {"binary", Primitive<Bytes>::Create(Bytes{9, 8, 7})},
       {"enum", Primitive<Ostratest::ChangeOp>::Create(Ostratest::ChangeOp::assign)},
       {"reference", Ostra::MoRef::Create(WidgetType(), "w-9")},
       {"string array", strings},
       {"long array", longs},
       {"double array", doubles},
       {"enum array", ops},
       {"data array", items},
       {"reference array", refs},
       {"any array", anys},
       {"fault", fault},
       {"derived in a base-typed field, array in an any field", holder},
       {"data object in an any field", holdsItem},
   };
   // Runs the 23 values under both versions, 46 round trips, since the internal form may write
   // extra attributes that the reader has to accept.
   for (const Ostra::Version* version : {v2, internal2}) {
      for (auto& [name, value] : values) {
         // Failures are reported at a line inside ExpectRoundTrip, so without the trace nobody
         // could tell which value and version failed.
         SCOPED_TRACE(std::string(name) + " " + version->GetName());
         ExpectRoundTrip(value.Get(), version);
      }
   }
}

TEST_F(SoapRoundTripTest, AnOlderVersionReadsUnknownTypesAsTheirBaseAndListsUnsetFields) {
   Ref<Ostratest::Derived> derived(new Ostratest::Derived());
   // Filled so that the required array is not itself reported as missing when the text is read.
   derived->GetRequired()->Append(MakeItem("r").Get());
   derived->SetExtra("only in v2");
   derived->SetWhere(Ostra::Uri("v2 only"));
   // Version v1 does not show Derived, so the object is written under its base type Sample, and
   // the fields v1 does not show are dropped silently.
   std::string text = Ostra::SoapSerializeToString(derived.Get(), v1);
   EXPECT_NE(text.find("xsi:type=\"Sample\""), std::string::npos) << text;
   EXPECT_EQ(text.find("extra"), std::string::npos) << text;
   EXPECT_EQ(text.find("where"), std::string::npos) << text;

   // Passing a list makes the reader record a missing required field there; the read as v2 further
   // down passes none and throws instead.
   Ostra::UnsetFieldList unset;
   Ref<Any> back = ReadBack(text, v1, &unset);
   ASSERT_TRUE(back);
   // The result is a plain Sample: what was dropped on writing cannot be recovered, even though
   // this program knows Derived.
   EXPECT_EQ(back->GetType(), Ostra::GetType<Ostratest::Sample>());
   ASSERT_EQ(unset.size(), 1u);
   EXPECT_EQ(unset[0].first->GetName(), "where");
   // Each entry pairs the property with the object that lacks it, here the root itself.
   EXPECT_EQ(unset[0].second.Get(), back.Get());

   // The same text read as v2 lacks a required field that v2 shows.
   try {
      // The version passed in governs the read, although the text was written for v1. The message
      // joins the field's type and its name.
      ReadBack(text, v2);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : nalva.URI.where");
   }
}

TEST_F(SoapRoundTripTest, ReferencesCarryServerGuidsOnlyOnInternalVersions) {
   // The two references agree in type and id and differ only in the GUID, so any difference in
   // output comes from that.
   Ref<Ostra::MoRef> plain = Ostra::MoRef::Create(WidgetType(), "w");
   Ref<Ostra::MoRef> remote = Ostra::MoRef::Create(WidgetType(), "w", "guid-1");
   // The guid argument is the writer's fallback for references that have none of their own; null
   // means no fallback.
   auto write = [](Ostra::MoRef* ref, const Ostra::Version* version, const char* guid) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      Ostra::SoapSerializationVisitor visitor(out.Get(), version, guid, nullptr, 1);
      Ostra::Serialize(ref, visitor, 0);
      return out->GetString();
   };
   // A public version omits the attribute even when both the reference and the writer have a GUID.
   EXPECT_EQ(write(remote.Get(), v2, "srv").find("serverGuid"), std::string::npos);
   EXPECT_EQ(write(plain.Get(), internal2, nullptr).find("serverGuid"), std::string::npos);
   EXPECT_NE(write(plain.Get(), internal2, "srv").find("serverGuid=\"srv\""), std::string::npos);
   // The reference's own GUID wins over the writer's.
   EXPECT_NE(write(remote.Get(), internal2, "srv").find("serverGuid=\"guid-1\""),
             std::string::npos);
   struct GuidCase {
      const char* guid;
      const char* written;
   };
   // A GUID that starts with an underscore and is 7 or 15 characters long gives way to the
   // writer's GUID. With 8 characters, or with 7 but no underscore, it is written as it stands.
   for (GuidCase c : {GuidCase{"_abcdef", "srv"}, GuidCase{"_abcdefghijklmn", "srv"},
                      GuidCase{"_abcdefg", "_abcdefg"}, GuidCase{"abcdefg", "abcdefg"}}) {
      Ref<Ostra::MoRef> ref = Ostra::MoRef::Create(WidgetType(), "w", c.guid);
      EXPECT_NE(
          write(ref.Get(), internal2, "srv").find(std::string("serverGuid=\"") + c.written + "\""),
          std::string::npos)
          << c.guid;
   }
   // Such a GUID without a fallback still writes the attribute, but empty. A reference with no
   // GUID at all writes no attribute.
   Ref<Ostra::MoRef> fake = Ostra::MoRef::Create(WidgetType(), "w", "_abcdef");
   EXPECT_NE(write(fake.Get(), internal2, nullptr).find("serverGuid=\"\""), std::string::npos);

   // Read back: equal to the reference without GUID, yet its own object with its GUID.
   Ref<Any> back = ReadBack(write(remote.Get(), internal2, nullptr), internal2);
   auto* ref = dynamic_cast<Ostra::MoRef*>(back.Get());
   ASSERT_NE(ref, nullptr);
   // This compares pointers: reading the same type, id and GUID while remote is alive yields the
   // very same object, not a copy.
   EXPECT_EQ(ref, remote.Get());
   // Equals ignores the GUID, so code that must tell servers apart cannot rely on it.
   EXPECT_TRUE(Ostra::MoRef::Equals(ref, plain.Get()));
   EXPECT_NE(ref, plain.Get());
}

TEST_F(SoapRoundTripTest, ReaderFailures) {
   // Covers only failures reported as InvalidRequest. The reader also throws several core
   // exceptions, which the other cases check directly.
   auto expectInvalidRequest = [this](const std::string& text, const char* message) {
      try {
         ReadBack(text, v2);
         ADD_FAILURE() << text;
      } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
         EXPECT_EQ(e.GetFault()->GetMessage(), message);
      }
   };
   // An any-typed root whose text names no type.
   try {
      ReadBack("<obj>1</obj>", v2);
      ADD_FAILURE();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument");
   }
   // The fields listed before error carry values, so the reader gets as far as error, which has a
   // localizedMessage but no fault element.
   expectInvalidRequest("<obj xmlns:xsi=\"x\" xsi:type=\"Sample\"><flag>true</flag>"
                        "<small>1</small><medium>1</medium><count>1</count><big>1</big>"
                        "<ratio>1</ratio><precise>1</precise><text/><when>2026-01-01T00:00:00Z"
                        "</when><where/><blob/><typeName/><methodName/><path/><op>add</op>"
                        "<error><localizedMessage/></error></obj>",
                        "Message contained invalid fault field");
   // A reference needs a type attribute naming its managed type; when that is absent or unknown,
   // the message is the attribute's name.
   expectInvalidRequest("<obj xsi:type=\"ManagedObjectReference\">w</obj>", "type");
   expectInvalidRequest("<obj type=\"NoSuchType\" xsi:type=\"ManagedObjectReference\">w</obj>",
                        "type");
   // An unknown xsi:type gives a not-found exception, unlike an unknown type attribute on a
   // reference.
   EXPECT_THROW(ReadBack("<obj xsi:type=\"NoSuchType\"/>", v2), Pelion::NotFoundException);
   // Item is a known type but not a managed object, so this is a mismatch rather than an invalid
   // request.
   EXPECT_THROW(ReadBack("<obj type=\"Item\" xsi:type=\"ManagedObjectReference\">w</obj>", v2),
                Pelion::TypeMismatchException);
   // An element whose type is not the array's element type is refused, not stored.
   EXPECT_THROW(ReadBack("<obj xsi:type=\"ArrayOfItem\"><Item xsi:type=\"Device\"><key>1</key>"
                         "<label>x</label></Item></obj>",
                         v2),
                Pelion::TypeMismatchException);
   EXPECT_THROW(ReadBack("<obj xsi:type=\"xsd:boolean\">yes</obj>", v2),
                Pelion::TypeMismatchException);
   // One more than the largest 64-bit value, so the text is a well-formed number and only its
   // range is wrong.
   EXPECT_THROW(ReadBack("<obj xsi:type=\"xsd:long\">9223372036854775808</obj>", v2),
                Pelion::NumberRangeException);

   // Without a version the root element must name one.
   Ref<Pelion::Xml::Document> doc = ParseText("<obj xsi:type=\"xsd:int\">1</obj>");
   Ref<Ostra::SoapDeserializationVistor> visitor;
   try {
      Ostra::CreateSoapDeserializationVisitor(nullptr, doc->GetRootElement(), visitor, nullptr,
                                              true);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Expected version attribute; not found");
   }
   // With one, the version comes from the text.
   std::string text = Ostra::SoapSerializeToString(MakeItem("v").Get(), v1);
   Ref<Any> back = ReadBack(text, nullptr);
   ASSERT_TRUE(back);
   EXPECT_TRUE(Ostra::AreEqual(back.Get(), MakeItem("v").Get()));
}

TEST_F(SoapRoundTripTest, AbsentFieldsArraysAndSharedBooleans) {
   // The optional first field "maybe" is absent; booleans share the process-wide boxes.
   Ref<Ostra::DataArray<Any>> anys(new Ostra::DataArray<Any>());
   // One element is the shared box and the other is created separately, yet both must read back as
   // the shared box.
   anys->Append(Ostra::GetBoxedBool(true));
   anys->Append(Primitive<bool>::Create(true).Get());
   Ref<Any> back = ReadBack(Ostra::SoapSerializeToString(anys.Get(), v2), v2);
   auto* array = dynamic_cast<Ostra::DataArrayBase*>(back.Get());
   ASSERT_NE(array, nullptr);
   ASSERT_EQ(array->GetLength(), 2u);
   // Compares addresses, not values, since two equal but separate boxes would hide a lost sharing.
   EXPECT_EQ(array->GetElements()[0].Get(), array->GetElements()[1].Get());
   EXPECT_EQ(array->GetElements()[0].Get(), Ostra::GetBoxedBool(true));

   // An empty optional array field stays unset; an empty root array is an empty array; an
   // empty required array field is missing.
   Ref<Ostratest::Sample> sample = MakeSample();
   // Empties the array without unsetting the field. Nothing is written for it, so the reader
   // cannot tell it from an absent field.
   sample->GetNumbers()->GetElements().clear();
   Ref<Any> read = ReadBack(Ostra::SoapSerializeToString(sample.Get(), v2), v2);
   // Both halves have to be false: the type exists, and numbers is not set on the object that was
   // read.
   EXPECT_FALSE(Ostra::GetType<Ostratest::Sample>() == nullptr ||
                static_cast<Ostra::DataObjectType*>(read->GetType())
                    ->FindProperty("numbers")
                    ->IsSet(read.Get()));
   Ref<Ostra::Array<int>> empty(new Ostra::Array<int>());
   Ref<Any> emptyBack = ReadBack(Ostra::SoapSerializeToString(empty.Get(), v2), v2);
   ASSERT_TRUE(emptyBack);
   // The root element is written even when there are no items, and its type attribute is enough to
   // build an empty array instead of null.
   EXPECT_EQ(static_cast<Ostra::Collection*>(emptyBack.Get())->GetLength(), 0u);
   // Reuses the sample whose numbers are already empty. That was harmless just above, so the
   // exception comes from required alone.
   sample->GetRequired()->GetElements().clear();
   try {
      ReadBack(Ostra::SoapSerializeToString(sample.Get(), v2), v2);
      FAIL();
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : ostratest.Item[].required");
   }
}
} // namespace
