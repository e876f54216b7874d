// Typed value, data object, any and fault handlers, read through the object-document root.
#include "SoapParseTestSupport.h"
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/CheckedCast.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapParse/ObjectContextHandler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Ostra;
using SoapParse::ObjectContextHandler;
using SoapParse::ParseDocument;
using SoapParseTest::FieldText;

struct Read {
   bool ok;
   Pelion::Ref<Any> value;
   std::string error;
   UnsetFieldList unset;
};

// A Record document in version `id` holding `body`.
Read ReadRecord(const std::string& body, const char* id = "1.0") {
   const std::string text =
       std::string("<obj xmlns=\"urn:sp\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "versionId=\"") +
       id + "\">" + body + "</obj>";
   ParseDocument document(8172, 0, 0);
   document.AddNamespace("xsi", "http://www.w3.org/2001/XMLSchema-instance");
   Read out;
   ObjectContextHandler root(nullptr, GetType<Soapparsetest::Record>(), &out.value, &out.unset);
   document.PushHandler(&root);
   out.ok = SoapParseTest::Feed(document, text, out.error);
   return out;
}

class ValueHandlers : public ::testing::Test {
protected:
   void SetUp() override { InitTypes(); }
};

struct ValueCase {
   const char* body;
   const char* field;
   const char* want; // the field's text, or the start of the error text
   bool ok;
};

TEST_F(ValueHandlers, ConvertEachKindOrNameTheText) {
   const ValueCase cases[] = {
       {"<count> 42\n</count>", "count", "42", true},
       {"<count></count>", "count", "0", true},
       {"<count>2147483648</count>", "count", "\nCannot parse \"2147483648\" as an int value",
        false},
       {"<count>4x</count>", "count", "\nCannot parse \"4x\" as an int value", false},
       {"<big> 42\n</big>", "big", "\nCannot parse \" 42\n\" as a long value", false},
       {"<big></big>", "big", "0", true},
       {"<big>-</big>", "big", "0", true},
       {"<big>+9223372036854775807</big>", "big", "9223372036854775807", true},
       {"<big>-9223372036854775808</big>", "big", "-9223372036854775808", true},
       // Digits beyond the 64-bit range are refused, not wrapped.
       {"<big>9223372036854775808</big>", "big",
        "\nCannot parse \"9223372036854775808\" as a long value", false},
       {"<big>-9223372036854775809</big>", "big",
        "\nCannot parse \"-9223372036854775809\" as a long value", false},
       {"<big>99999999999999999999</big>", "big",
        "\nCannot parse \"99999999999999999999\" as a long value", false},
       {"<small>-128</small>", "small", "-128", true},
       {"<small>128</small>", "small", "\nCannot parse \"128\" as a byte value", false},
       {"<medium>-32769</medium>", "medium", "\nCannot parse \"-32769\" as a short value", false},
       {"<flag>TRUE</flag>", "flag", "true", true},
       {"<flag>0</flag>", "flag", "false", true},
       {"<flag>yes</flag>", "flag", "\nCannot parse \"yes\" as a bool value", false},
       {"<flag> true</flag>", "flag", "\nCannot parse \" true\" as a bool value", false},
       {"<flag></flag>", "flag", "\nCannot parse \"\" as a bool value", false},
       {"<flag>falsey</flag>", "flag", "\nCannot parse \"falsey\" as a bool value", false},
       {"<precise>1e3</precise>", "precise", "1000.000000", true},
       {"<precise>NaN</precise>", "precise", "nan", true},
       {"<precise>1.5 </precise>", "precise", "\nCannot parse \"1.5 \" as a double value", false},
       {"<ratio>-INF</ratio>", "ratio", "-inf", true},
       {"<text> a b </text>", "text", " a b ", true},
       {"<when>1970-01-01T00:00:01.5Z</when>", "when", "1500000", true},
       {"<when>1970-01-01T00:00:01+01</when>", "when",
        "\nCannot parse \"1970-01-01T00:00:01+01\" as a DateTime value", false},
       {"<where>http://x/y</where>", "where", "http://x/y", true},
       {"<blob>aGk=</blob>", "blob", "hi", true},
       {"<blob>ab!d</blob>", "blob", "\nCannot parse \"ab!d\" as a Binary value", false},
       {"<typeName>Part</typeName>", "typeName", "soapparsetest.Part", true},
       {"<typeName>Zork</typeName>", "typeName", "Zork", true},
       {"<methodName>Store</methodName>", "methodName", "soapparsetest.Widget.store", true},
       {"<methodName>Zork</methodName>", "methodName", "Zork", true},
       {"<path>a.b[\"c\"]</path>", "path", "a.b[\"c\"]", true},
       {"<color>green</color>", "color", "green", true},
       {"<color>purple</color>", "color", "\nError parsing string purple as enum type Color",
        false},
       // xsi:type on a simple value is ignored.
       {"<count xsi:type=\"xsd:string\">7</count>", "count", "7", true},
       {"<widget type=\"sp:Widget\" serverGuid=\"g1\">w-1</widget>", "widget",
        "soapparsetest.Widget:w-1@g1", true},
       {"<widget type=\"Zork\">w-1</widget>", "widget",
        "\nError processing attribute \"type\" with value \"Zork\"", false},
       {"<widget type=\"Part\">w-1</widget>", "widget",
        "\nAttribute \"type\" with value \"Part\" does not refer to a ManagedObjectType", false},
       {"<count><x/></count>", "count", "\nUnexpected element tag \"x\" seen", false},
       // Repeated elements of an array field, in document order.
       {"<numbers>3</numbers><numbers>1</numbers><numbers>2</numbers>", "numbers", "3,1,2", true},
       {"<colors>blue</colors><colors>red</colors>", "colors", "blue,red", true},
       {"<colors>blue</colors><colors>cyan</colors>", "colors",
        "\nError parsing string cyan as enum type Color", false},
       {"<widgets serverGuid=\"g\">a</widgets><widgets>b</widgets>", "widgets",
        "soapparsetest.Widget:a@g,soapparsetest.Widget:b", true},
       {"<flags>1</flags><flags>false</flags>", "flags", "true,false", true},
   };
   for (const ValueCase& c : cases) {
      SCOPED_TRACE(c.body);
      const Read read = ReadRecord(c.body);
      ASSERT_EQ(read.ok, c.ok) << read.error;
      if (c.ok) {
         EXPECT_EQ(FieldText(read.value.Get(), c.field), c.want);
      } else {
         EXPECT_EQ(read.error.rfind(c.want, 0), 0u) << read.error;
      }
   }
}

TEST_F(ValueHandlers, ErrorTextNamesEveryOpenElementInnermostFirst) {
   const Read read = ReadRecord("\n<count>x1</count>");
   EXPECT_FALSE(read.ok);
   EXPECT_EQ(read.error, "\nCannot parse \"x1\" as an int value"
                         "\n\nwhile parsing serialized value of type int\nat line 2, column 0"
                         "\n\nwhile parsing property \"count\" of static type int\n"
                         "\nwhile parsing serialized DataObject of type soapparsetest.Record"
                         "\nerror parsing Any value\nat line 1, column 0"
                         "\n\nwhile parsing serialized object of type soapparsetest.Record"
                         "\nat line 1, column 0");
}

struct ObjectCase {
   const char* body;
   const char* id;
   const char* field; // checked when ok
   const char* want;
   bool ok;
};

TEST_F(ValueHandlers, DataObjectsFollowDeclarationOrder) {
   const ObjectCase cases[] = {
       {"<count>1</count><flag>1</flag>", "1.0", nullptr, "\nUnexpected element tag \"flag\" seen",
        false},
       {"<part><count>1</count><name>n</name></part>", "1.0", nullptr,
        "\nRequired property name is missing from data object of type Part", false},
       {"<count>1</count><count>2</count>", "1.0", nullptr,
        "\nSingle property count provided multiple times", false},
       {"<numbers>1</numbers><colors>red</colors><numbers>2</numbers>", "1.0", nullptr,
        "\nUnexpected element tag \"numbers\" seen", false},
       {"<dynamicType>x</dynamicType><flag>1</flag>", "1.0", "flag", "true", true},
       {"<flag>1</flag><dynamicType>x</dynamicType>", "1.0", nullptr,
        "\nUnexpected element tag \"dynamicType\" seen", false},
       {"<part xsi:type=\"FancyPart\"><name>n</name><shine>s</shine></part>", "1.0", "part",
        "soapparsetest.FancyPart", true},
       {"<part xsi:type=\"sp:Part\"><name>n</name></part>", "1.0", "part", "soapparsetest.Part",
        true},
       {"<part xsi:type=\"Other\"/>", "1.0", nullptr,
        "\nSpecified dynamic type Other is not a Part.", false},
       {"<part xsi:type=\"Zork\"/>", "1.0", nullptr,
        "\nUnable to find specified dynamic type \"Zork\""
        "\nSpecified dynamic type Zork is not a DataObject type.",
        false},
       {"<parts><name>a</name></parts><parts><name>b</name></parts>", "1.0", "parts", "2 elements",
        true},
       // A required property of a later version is not missing in an older one.
       {"<part><name>n</name></part>", "1.0", "part", "soapparsetest.Part", true},
       {"<part><name>n</name></part>", "2.0", nullptr,
        "\nRequired property since is missing from data object of type Part", false},
       {"<anything xsi:type=\"ArrayOfInt\"><a>1</a><b>2</b></anything>", "1.0", "anything", "int[]",
        true},
       {"<anything xsi:type=\"xsd:int\">5</anything>", "1.0", "anything", "int", true},
       {"<anything>5</anything>", "1.0", nullptr, "\nUnable to determine type of Any", false},
       {"<error><fault xsi:type=\"BadThing\"><reason>r</reason></fault></error>", "1.0", "error",
        "soapparsetest.fault.BadThing", true},
       {"<error><localizedMessage>m</localizedMessage></error>", "1.0", nullptr,
        "\nrequired <fault> tag not seen", false},
       {"<error><fault xsi:type=\"Part\"/></error>", "1.0", nullptr,
        "\nSpecified dynamic type Part is not a MethodFault.", false},
   };
   for (const ObjectCase& c : cases) {
      SCOPED_TRACE(c.body);
      const Read read = ReadRecord(c.body, c.id);
      ASSERT_EQ(read.ok, c.ok) << read.error;
      if (c.ok) {
         EXPECT_EQ(FieldText(read.value.Get(), c.field), c.want);
      } else {
         EXPECT_EQ(read.error.rfind(c.want, 0), 0u) << read.error;
      }
   }
}

TEST_F(ValueHandlers, OlderVersionsListTheirUnsetRequiredFields) {
   const Read read = ReadRecord("<parts><name>a</name></parts><parts><name>b</name></parts>");
   ASSERT_TRUE(read.ok) << read.error;
   ASSERT_EQ(read.unset.size(), 2u);
   for (const auto& [property, object] : read.unset) {
      EXPECT_EQ(property->GetName(), "since");
      EXPECT_EQ(object->GetType(), GetType<Soapparsetest::Part>());
   }
   EXPECT_EQ(FieldText(read.unset[1].second.Get(), "name"), "b");
}

TEST_F(ValueHandlers, FaultsKeepTheirTypeFieldsAndMessage) {
   const Read read = ReadRecord("<error><fault xsi:type=\"BadThing\"><reason>r</reason></fault>"
                                "<localizedMessage>m</localizedMessage></error>");
   ASSERT_TRUE(read.ok) << read.error;
   Pelion::Ref<Any> error;
   CheckedCast<DataObject>(read.value.Get())
       ->GetDataType()
       ->FindProperty("error")
       ->GetObject(read.value.Get(), error);
   auto* fault = CheckedCast<Soapparsetest::BadThing>(error.Get());
   EXPECT_EQ(fault->GetReason(), "r");
   EXPECT_EQ(fault->GetMessage(), "m");
}

TEST_F(ValueHandlers, IgnoredDynamicTypeNeverSwallowsAnArrayElement) {
   ParseDocument document(8172, 0, 0);
   Read read;
   ObjectContextHandler root(nullptr, GetType<Soapparsetest::Bag>(), &read.value, &read.unset);
   document.PushHandler(&root);
   // The first property is an array: its first element must not go to the ignored handler.
   ASSERT_TRUE(SoapParseTest::Feed(document,
                                   "<obj xmlns=\"urn:sp\"><dynamicType>Bag</dynamicType>"
                                   "<items>a</items><items>b</items></obj>",
                                   read.error))
       << read.error;
   EXPECT_EQ(CheckedCast<Soapparsetest::Bag>(read.value.Get())->GetItems()->GetElements(),
             (std::vector<std::string>{"a", "b"}));
}

TEST_F(ValueHandlers, DocumentSuppliesTheVersion) {
   struct Case {
      const char* text;
      const char* error; // null: reads
   };
   const Case cases[] = {
       {"<obj xmlns=\"urn:sp\"><name>n</name><since>s</since></obj>", nullptr},
       {"<obj xmlns=\"urn:sp\" versionId=\"1.0\"><name>n</name></obj>", nullptr},
       {"<obj xmlns=\"sp\"/>", "\nnamespace \"sp\" for Version is expected to start with urn:"},
       {"<obj xmlns=\"urn:sp\" versionId=\"9.9\"/>", "\nCannot find version for urn:sp/9.9"},
       {"<obj xmlns=\"urn:zz\"/>", "\nCannot find version for \"urn:zz\""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      ParseDocument document(8172, 0, 0);
      Pelion::Ref<Any> value;
      UnsetFieldList unset;
      ObjectContextHandler root(nullptr, GetType<Soapparsetest::Part>(), &value, &unset);
      document.PushHandler(&root);
      std::string error;
      const bool ok = SoapParseTest::Feed(document, c.text, error);
      EXPECT_EQ(ok, c.error == nullptr) << error;
      if (c.error != nullptr) {
         EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      } else {
         EXPECT_EQ(FieldText(value.Get(), "name"), "n");
      }
   }
}

} // namespace
