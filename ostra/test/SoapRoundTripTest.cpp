// SOAP text written by the SOAP visitor and read back through the DOM reader.
#include "gen/nalva/Nalva.h"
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
#include "pelion/main/Exception.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using Ostra::Any;
using Ostra::Primitive;
using Pelion::Ref;

Ref<Pelion::Xml::Document> ParseXml(const std::string& text) {
   Ref<Pelion::Xml::XMLHandler> handler;
   Pelion::Xml::CreateXMLDocHandler(handler);
   Ref<Pelion::Xml::XMLParser> parser;
   Pelion::Xml::CreateXMLParser(handler.Get(), parser);
   Ref<Pelion::Object> result;
   parser->ParseString(text, result);
   return Ref<Pelion::Xml::Document>(dynamic_cast<Pelion::Xml::Document*>(result.Get()));
}

Ref<Any> ReadBack(const std::string& text, const Ostra::Version* version,
                  Ostra::UnsetFieldList* unset = nullptr, Ostra::Type* type = nullptr) {
   Ref<Pelion::Xml::Document> doc = ParseXml(text);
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
      internal2 = Ostra::GetInternalVersion("ostratest.version.v2");
   }

   static Ostra::ManagedObjectType* WidgetType() {
      return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
   }

   static Ref<Ostratest::Item> MakeItem(const std::string& key) {
      Ref<Ostratest::Item> item(new Ostratest::Item());
      item->SetKey(key);
      return item;
   }

   // Every kind set, arrays of each element kind filled.
   Ref<Ostratest::Sample> MakeSample() {
      Ref<Ostratest::Sample> s(new Ostratest::Sample());
      s->SetFlag(true);
      s->SetMaybe(false);
      s->SetSmall(-128);
      s->SetMedium(-5);
      s->SetCount(std::numeric_limits<int>::min());
      s->SetLimit(7);
      s->SetBig(std::numeric_limits<long long>::max());
      s->SetRatio(1e-9f);
      s->SetPrecise(0.1);
      s->SetText("<>&'\" tab\there");
      s->SetNote("");
      s->SetWhen(Pelion::System::DateTime(2026, 12, 27, 10, 11, 12.345678, -90));
      s->SetWhere(Ostra::Uri("http://h/p?a=1&b=2"));
      s->SetBlob({0, 1, 2, 255});
      s->SetTypeName(Ostra::TypeName("ostratest.Item"));
      s->SetMethodName(Ostra::MethodName("no.such.method"));
      s->SetPath(Ostra::PropertyPath("config.name[\"a\"]"));
      s->SetOp(Ostratest::ChangeOp::remove);
      s->SetAnything(Primitive<long long>::Create(-3).Get());
      s->SetItem(MakeItem("one").Get());
      Ref<Ostratest::Fault::BadThing> fault(new Ostratest::Fault::BadThing());
      fault->SetReason("broken");
      fault->SetMessage("it broke <badly>");
      s->SetError(fault.Get());
      s->SetWidget(Ostra::MoRef::Create(WidgetType(), "widget-1").Get());
      s->GetNumbers()->GetElements() = {1, -2, 3};
      s->GetItems()->Append(MakeItem("a").Get());
      s->GetItems()->Append(MakeItem("b").Get());
      s->GetRequired()->Append(MakeItem("r").Get());
      s->GetWidgets()->Append(Ostra::MoRef::Create(WidgetType(), "w2").Get());
      s->GetOps()->GetElements() = {Ostratest::ChangeOp::add, Ostratest::ChangeOp::assign};
      s->GetLinks()->GetElements() = {"a", "b"};
      s->SetPassword("secret");
      return s;
   }

   void ExpectRoundTrip(Any* value, const Ostra::Version* version) {
      std::string text = Ostra::SoapSerializeToString(value, version);
      Ref<Any> back = ReadBack(text, version);
      ASSERT_TRUE(back) << text;
      Ostra::DiffResult diff;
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

} // namespace
