// The serialized-value reader: results, refusals, malformed text and the result filter.
#include "ostra/soapParse/DeserializeSoapXml.h"
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/ResultFilter.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Reader.h"
#include "pelion/xml/XMLParseException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Ostra;

// Feeds small XML documents to DeserializeSoapXml and checks the value built, the kind of
// exception raised for bad input and what the result filter is told. This filter turns the unset
// fields it receives into text that a test can compare, and a reader further down delivers its
// bytes in tiny pieces between empty reads. Both the string form and the reader form of the
// function are exercised. The fixture runs InitTypes before each test, ahead of the type lookups.
class RecordingFilter : public ResultFilter, public Pelion::ObjectImpl {
public:
   void Filter(ManagedMethod* method, Any* result, const UnsetFieldList& unsetFields,
               StubAdapter* adapter) override {
      // No method call stands behind a bare serialized value, so the filter is expected to get
      // null for all three and only the list of unset fields carries information.
      EXPECT_EQ(method, nullptr);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(adapter, nullptr);
      for (const auto& [property, object] : unsetFields) {
         seen.push_back(property->GetName() + "@" + object->GetType()->GetWireName());
      }
   }
   std::vector<std::string> seen;
};

class DeserializeSoapXmlTest : public ::testing::Test {
protected:
   void SetUp() override { InitTypes(); }
};

TEST_F(DeserializeSoapXmlTest, ReadsValuesAndHandsOnUnsetFields) {
   Pelion::Ref<Any> value;
   Pelion::Ref<RecordingFilter> filter(new RecordingFilter());
   // Version 1.0 has no "since": the filter hears of it.
   DeserializeSoapXml("<obj xmlns=\"urn:sp\" versionId=\"1.0\" xsi:type=\"FancyPart\">"
                      "<name>n</name></obj>",
                      value, GetType<Soapparsetest::Part>(), nullptr, filter.Get());
   EXPECT_EQ(CheckedCast<Soapparsetest::FancyPart>(value.Get())->GetName(), "n");
   // The object is reported under FancyPart, the type named by xsi:type, although the caller asked
   // for a Part.
   EXPECT_EQ(filter->seen, std::vector<std::string>{"since@FancyPart"});

   // Without a filter nothing is called; with nothing unset the filter is not called.
   DeserializeSoapXml("<obj xmlns=\"urn:sp\" versionId=\"1.0\"><name>n</name></obj>", value,
                      GetType<Soapparsetest::Part>(), nullptr, nullptr);
   // Drops the entry recorded by the first call, so that the emptiness check below speaks only of
   // the call that follows.
   filter->seen.clear();
   DeserializeSoapXml("<obj xmlns=\"urn:sp\"><name>n</name><since>s</since></obj>", value,
                      GetType<Soapparsetest::Part>(), nullptr, filter.Get());
   EXPECT_TRUE(filter->seen.empty());

   // Any type: xsi:type names it.
   DeserializeSoapXml("<obj xmlns=\"urn:sp\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                      "xsi:type=\"xsd:int\">17</obj>",
                      value, nullptr, nullptr, nullptr);
   EXPECT_EQ(CheckedCast<Primitive<int>>(value.Get())->GetValue(), 17);
}

TEST_F(DeserializeSoapXmlTest, RefusedContentIsAnInvalidRequestMalformedTextAParseError) {
   // All four are well-formed XML whose content is not accepted, among them a type name that is
   // not known, a nil object and a document type declaring an entity. They must surface as
   // InvalidRequest, not as a parse error.
   const char* refused[] = {
       "<obj xmlns=\"urn:sp\"><count>1</count></obj>",
       "<obj xmlns=\"urn:sp\" xsi:type=\"Zork\"/>",
       "<obj xmlns=\"urn:sp\" xsi:nil=\"true\"/>",
       "<!DOCTYPE obj [<!ENTITY e \"x\">]><obj xmlns=\"urn:sp\"><name>&e;</name></obj>",
   };
   for (const char* text : refused) {
      SCOPED_TRACE(text);
      Pelion::Ref<Any> value;
      EXPECT_THROW(
          DeserializeSoapXml(text, value, GetType<Soapparsetest::Part>(), nullptr, nullptr),
          Fault::InvalidRequest::Exception);
   }
   try {
      Pelion::Ref<Any> value;
      DeserializeSoapXml("<obj xmlns=\"urn:sp\">\n<name>n</nome></obj>", value,
                         GetType<Soapparsetest::Part>(), nullptr, nullptr);
      FAIL();
   } catch (const Pelion::Xml::XMLParseException& e) {
      EXPECT_STREQ(e.what(), "mismatched tag");
      EXPECT_EQ(e.GetLine(), 2u);
   }
}

// Answers 0 before every piece, and can fail after its text.
class StutteringReader : public Pelion::Reader, public Pelion::ObjectImpl {
public:
   StutteringReader(std::string text, bool fail) : text(std::move(text)), fail(fail) {}
   int32_t Read(void* buffer, int32_t length) override {
      // Calls 1 and 2 return 0 and call 3 delivers, then the cycle starts again; the end and the
      // failure are likewise preceded by two empty reads.
      if (++calls % 3 != 0) {
         return 0;
      }
      // Reached only after all the text was handed out, so a failing reader breaks off when the
      // parser already holds part of a document.
      if (at == text.size()) {
         if (fail) {
            throw Pelion::IOException("gone");
         }
         return -1;
      }
      // At most 4 bytes go out at a time, and never more than the buffer takes, so tags are split
      // between reads.
      const size_t n = std::min<size_t>(static_cast<size_t>(length), 4);
      const size_t count = std::min(n, text.size() - at);
      std::memcpy(buffer, text.data() + at, count);
      at += count;
      return static_cast<int32_t>(count);
   }
   void Close() override {}

private:
   std::string text;
   bool fail;
   size_t at = 0;
   int calls = 0;
};

TEST_F(DeserializeSoapXmlTest, EmptyReadsAreRetriedAndReadFailuresRefused) {
   // These 58 bytes go out in 15 pieces, the last of 2 bytes. With the final -1 that makes 16
   // answers and, at three calls each, 48 reads.
   const std::string text = "<obj xmlns=\"urn:sp\"><name>abc</name><since>s</since></obj>";
   Pelion::Ref<StutteringReader> reader(new StutteringReader(text, false));
   Pelion::Ref<Any> value;
   DeserializeSoapXml(*reader, value, GetType<Soapparsetest::Part>(), nullptr, nullptr);
   EXPECT_EQ(CheckedCast<Soapparsetest::Part>(value.Get())->GetName(), "abc");

   // The first 30 characters end with the "<" of "</name>", so the reader fails in the middle of a
   // tag. Its IOException must arrive as InvalidRequest.
   Pelion::Ref<StutteringReader> failing(new StutteringReader(text.substr(0, 30), true));
   EXPECT_THROW(
       DeserializeSoapXml(*failing, value, GetType<Soapparsetest::Part>(), nullptr, nullptr),
       Fault::InvalidRequest::Exception);
}

} // namespace
