// Exact SOAP texts of the writer.
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapVisitor.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

namespace {

using Ostra::Any;
using Ostra::Primitive;
using Pelion::Ref;

// Pins down the exact text the SOAP writer produces for single values, nested objects, faults and
// indented output. Each test builds a value, serializes it into a string through the fixture's
// Write helper and compares either the whole result or one element cut out of it. The constant
// below holds the attributes expected on a root element when the first option bit is set, in the
// exact order written, so a change of order breaks these tests as surely as a change of value.
const char* const kRootDeclarations =
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"urn:ostra1\""
    " versionId=\"2.0\"";

// Sets milliseconds and microseconds as separate parts of the fraction: 7 and 0 give .007, while 0
// and 8 give .000008. The zone is in minutes with its sign reversed in the text, so 330 is written
// as -05:30.
Pelion::System::DateTime At(int year, int month, int day, int hour, int minute, int second, int ms,
                            int us, int zone) {
   Pelion::System::DateTime dt(year, month, day, hour, minute, second, zone);
   dt.millisecond = ms;
   dt.microsecond = us;
   return dt;
}

class SoapWriterTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      v2 = Ostra::GetVersion("ostratest.version.v2");
   }

   // The options are bits: 1 adds the root declarations, 2 adds line breaks and indentation, 4
   // adds comments. With a null root name the element is called obj.
   std::string Write(Any* value, int options = 1, const char* root = nullptr) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      Ostra::SoapSerializationVisitor visitor(out.Get(), v2, nullptr, root, options);
      Ostra::Serialize(value, visitor, 0);
      return out->GetString();
   }

   // The text of the element named `name` inside `text`, start tag included.
   static std::string Element(const std::string& text, const std::string& name) {
      // Matches the start of a tag, not a whole name, so an earlier element whose name begins with
      // the same letters would be found instead.
      size_t start = text.find("<" + name);
      size_t end = text.find("</" + name + ">", start);
      // An empty result makes the comparison in the test fail with readable output instead of a
      // bad substring call.
      if (start == std::string::npos || end == std::string::npos) {
         return std::string();
      }
      // The 3 counts the characters around the name in the end tag: for text, the tag takes 4 + 3
      // = 7 characters.
      return text.substr(start, end + name.size() + 3 - start);
   }

   const Ostra::Version* v2 = nullptr;
};

TEST_F(SoapWriterTest, PrimitiveTexts) {
   struct Case {
      Ref<Any> value;
      const char* text;
   };
   // Six decimals are kept only where they lose nothing: 0.1 becomes 0.100000, but 123456.7890123
   // has seven decimals and is written in full. The control character 1 turns into %01, and the
   // bytes fb ff into +/8= with one padding sign. A type name is written as Item, without its
   // package.
   std::vector<Case> cases = {
       {Primitive<short>::Create(-5), "<obj%s xsi:type=\"xsd:short\">-5</obj>"},
       {Primitive<float>::Create(1.5f), "<obj%s xsi:type=\"xsd:float\">1.500000</obj>"},
       {Primitive<double>::Create(0.1), "<obj%s xsi:type=\"xsd:double\">0.100000</obj>"},
       // Reals the six-decimal form would change keep every digit.
       {Primitive<double>::Create(1e-9), "<obj%s xsi:type=\"xsd:double\">1e-09</obj>"},
       {Primitive<float>::Create(1e-9f), "<obj%s xsi:type=\"xsd:float\">1e-09</obj>"},
       {Primitive<double>::Create(123456.7890123), "<obj%s xsi:type=\"xsd:double\">"
                                                   "123456.7890123</obj>"},
       {Primitive<std::string>::Create("<>&'\""),
        "<obj%s xsi:type=\"xsd:string\">&lt;&gt;&amp;&apos;&quot;</obj>"},
       {Primitive<std::string>::Create("a\x01z"), "<obj%s xsi:type=\"xsd:string\">a%01z</obj>"},
       {Ostra::GetBoxedBool(false), "<obj%s xsi:type=\"xsd:boolean\">false</obj>"},
       {Primitive<long long>::Create(-9223372036854775807LL - 1),
        "<obj%s xsi:type=\"xsd:long\">-9223372036854775808</obj>"},
       {Primitive<Pelion::System::DateTime>::Create(At(2026, 2, 3, 4, 5, 6, 7, 0, 330)),
        "<obj%s xsi:type=\"xsd:dateTime\">2026-02-03T04:05:06.007-05:30</obj>"},
       {Primitive<Pelion::System::DateTime>::Create(At(2026, 2, 3, 4, 5, 6, 0, 8, 0)),
        "<obj%s xsi:type=\"xsd:dateTime\">2026-02-03T04:05:06.000008Z</obj>"},
       {Primitive<std::vector<unsigned char>>::Create({0xfb, 0xff}),
        "<obj%s xsi:type=\"xsd:base64Binary\">+/8=</obj>"},
       {Primitive<Ostra::TypeName>::Create(Ostra::TypeName("ostratest.Item")),
        "<obj%s xsi:type=\"xsd:string\">Item</obj>"},
   };
   for (const Case& c : cases) {
      std::string expected = c.text;
      // Only the first %s is a placeholder, replaced by hand rather than by a format function, so
      // the literal %01 in one of the cases stays untouched.
      expected.replace(expected.find("%s"), 2, kRootDeclarations);
      EXPECT_EQ(Write(c.value.Get()), expected);
   }
}

TEST_F(SoapWriterTest, TypeAttributesFollowTheDeclaredType) {
   Ref<Ostra::LocalizableMessage> message(new Ostra::LocalizableMessage());
   message->SetKey("k");
   message->SetMessage("a<b");
   // The type belongs to another namespace than the default one, so its prefix is declared on the
   // element that first needs it and then repeated on the children.
   EXPECT_EQ(Write(message.Get()),
             std::string("<obj") + kRootDeclarations +
                 " xsi:type=\"tovan25:LocalizableMessage\" xmlns:tovan25=\"urn:tovan25\">"
                 "<tovan25:key>k</tovan25:key><tovan25:message>a&lt;b</tovan25:message></obj>");

   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetText("t");
   sample->SetAnything(Primitive<std::string>::Create("s").Get());
   sample->GetLinks()->GetElements() = {"x", "y"};
   sample->SetWidget(
       Ostra::MoRef::Create(
           static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>()), "w-1")
           .Get());
   std::string text = Write(sample.Get());
   // The value has exactly the declared type, so no type attribute is written; the field below
   // accepts anything and therefore needs one.
   EXPECT_EQ(Element(text, "text"), "<text>t</text>");
   EXPECT_EQ(Element(text, "anything"), "<anything xsi:type=\"xsd:string\">s</anything>");
   // An array field has no enclosing element: each item repeats the field's own name.
   EXPECT_NE(text.find("<links>x</links><links>y</links>"), std::string::npos) << text;
   EXPECT_EQ(Element(text, "widget"), "<widget type=\"Widget\">w-1</widget>");
   // Unset fields and an empty required array write nothing.
   EXPECT_EQ(text.find("<note"), std::string::npos);
   EXPECT_EQ(text.find("<required"), std::string::npos);

   // The same kind of string array looks different in a field of any type: it gets an enclosing
   // element with an array type, and each item is named and typed individually, unlike links
   // above.
   sample->SetAnything(new Ostra::Array<std::string>({"p", "q"}));
   EXPECT_EQ(Element(Write(sample.Get()), "anything"),
             "<anything xsi:type=\"tovan25:ArrayOfString\" xmlns:tovan25=\"urn:tovan25\">"
             "<tovan25:string xsi:type=\"xsd:string\">p</tovan25:string>"
             "<tovan25:string xsi:type=\"xsd:string\">q</tovan25:string></anything>");
}

TEST_F(SoapWriterTest, FaultsWrappedAndUnwrapped) {
   Ref<Ostratest::Fault::BadThing> fault(new Ostratest::Fault::BadThing());
   fault->SetReason("r");
   fault->SetMessage("m&");
   // With no option bits and a root name given, the fault is written bare: the message m& does not
   // appear, and of the declarations only the default namespace remains.
   EXPECT_EQ(Write(fault.Get(), 0, "BadThingFault"),
             "<BadThingFault xmlns=\"urn:ostra1\" xsi:type=\"BadThing\"><reason>r</reason>"
             "</BadThingFault>");
   // With the root declarations on, the fault is wrapped so that its message can travel beside it.
   EXPECT_EQ(Write(fault.Get(), 1),
             std::string("<obj") + kRootDeclarations +
                 " xsi:type=\"LocalizedMethodFault\"><fault xsi:type=\"BadThing\">"
                 "<reason>r</reason></fault><localizedMessage>m&amp;</localizedMessage></obj>");
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetError(fault.Get());
   // A fault in a field is wrapped in the same way, but the wrapper has no type attribute of its
   // own because the field already implies it.
   EXPECT_EQ(Element(Write(sample.Get()), "error"),
             "<error><fault xsi:type=\"BadThing\"><reason>r</reason></fault>"
             "<localizedMessage>m&amp;</localizedMessage></error>");
}

TEST_F(SoapWriterTest, IndentAndComments) {
   Ref<Ostratest::Item> item(new Ostratest::Item());
   item->SetKey("k");
   // Sets the optional value so that a comment appears inside the item as well.
   item->SetValue(3);
   Ref<Ostra::DataArray<Ostratest::Item>> items(new Ostra::DataArray<Ostratest::Item>());
   items->Append(item.Get());
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetItems(items.Get());
   // Seven is 1 + 2 + 4, which turns on declarations, indentation and comments together.
   std::string text = Write(sample.Get(), 7);
   // Each level adds three spaces, so the item's children stand at six. The optional mark precedes
   // the array mark, and key, not being optional, has none.
   EXPECT_NE(text.find("\n   <!-- optional -->\n   <!-- array start -->\n   <items>\n"
                       "      <key>k</key>\n      <!-- optional -->\n      <value>3</value>\n"
                       "   </items>\n   <!-- array end -->\n"),
             std::string::npos)
       << text;
   // Three leaves out the comment bit, so the layout stays the same but the marks disappear.
   std::string plain = Write(sample.Get(), 3);
   EXPECT_EQ(plain.find("<!--"), std::string::npos);
   EXPECT_NE(plain.find("\n   <items>\n      <key>k</key>\n"), std::string::npos) << plain;
}

} // namespace
