// Response envelopes: return values of every shape, faults inside values, and the limits a
// remote peer's body is held to.
#include "SoapParseTestSupport.h"
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapParse/ResponseParser.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Reader.h"
#include "pelion/core/StringReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace Ostra;
using SoapParse::ParseResponse;
using SoapParse::ResponseLimits;
using SoapParse::ResponseParser;

ManagedObjectType* Widget() {
   return CheckedCast<ManagedObjectType>(GetType<Soapparsetest::Widget>());
}

// A method by wire name, or a property's getter when the name starts with ".".
ManagedMethod* Method(const std::string& name) {
   // A leading dot selects a property's getter: .label gives the getter of label. The property
   // must exist on Widget, because the lookup result is used directly.
   if (name[0] == '.') {
      return Widget()->FindProperty(name.substr(1))->GetGetter();
   }
   return Widget()->FindMethod(name).Get();
}

// A null result with ok set is a valid answer, from a void method or an absent optional value; ok
// tells it apart from a failure.
struct Outcome {
   bool ok;
   Pelion::Ref<Any> result;
   std::string error;
};

// Parses one response with a fresh parser against version v2. asPlainCall says that the method was
// called by its plain name, which changes the response element that is expected.
Outcome Respond(const std::string& method, const std::string& text,
                const ResponseLimits& limits = ResponseLimits(), bool asPlainCall = false) {
   ResponseParser parser(limits);
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(text, reader);
   Outcome out;
   out.ok = ParseResponse(parser, *reader, Method(method), GetVersion("soapparsetest.version.v2"),
                          out.result, out.error, asPlainCall);
   return out;
}

std::string Body(const std::string& content) {
   return std::string(SoapParseTest::kEnvelopeOpen) + "<soapenv:Body>" + content +
          "</soapenv:Body></soapenv:Envelope>";
}

std::string ResultText(const Any* result) {
   if (result == nullptr) {
      return "-";
   }
   if (auto* number = dynamic_cast<const Primitive<int>*>(result)) {
      return std::to_string(number->GetValue());
   }
   if (auto* text = dynamic_cast<const Primitive<std::string>*>(result)) {
      return text->GetValue();
   }
   if (auto* array = dynamic_cast<const Collection*>(result)) {
      return std::to_string(array->GetLength()) + " elements";
   }
   if (auto* ref = dynamic_cast<const MoRef*>(result)) {
      return ref->ToString();
   }
   return result->GetType()->GetName();
}

class ResponseHandlers : public ::testing::Test {
protected:
   void SetUp() override { InitTypes(); }
};

TEST_F(ResponseHandlers, ReadsTheReturnValueOfEachShape) {
   struct Case {
      const char* method;
      std::string text;
      const char* want; // the result's text, or the start of the error
      bool ok;
   };
   // The response element is matched by local name, so one in urn:elsewhere is accepted. Repeated
   // returnval elements build the array for List but are an error for Store, which returns one
   // int. An empty response suits the void Nothing and the optional Maybe, but not Describe. A
   // property read is answered by FetchResponse, not under the property's name. The case with an
   // open count element fails on the end tag that Body appends, which does not match.
   const Case cases[] = {
       {"Store", Body("<StoreResponse xmlns=\"urn:sp\"><returnval>3</returnval></StoreResponse>"),
        "3", true},
       {"Store",
        Body("<p:StoreResponse xmlns:p=\"urn:elsewhere\"><returnval>4</returnval>"
             "</p:StoreResponse>"),
        "4", true},
       {"Store",
        Body("<StoreResponse><returnval>3</returnval><returnval>4</returnval></StoreResponse>"),
        "\nArray result returned - expected one value of type int", false},
       {"List",
        Body("<ListResponse><returnval><name>a</name><since>1</since></returnval>"
             "<returnval><name>b</name><since>1</since></returnval>"
             "<returnval xsi:type=\"FancyPart\"><name>c</name><since>1</since></returnval>"
             "</ListResponse>"),
        "3 elements", true},
       {"Nothing", Body("<NothingResponse/>"), "-", true},
       {"Nothing", Body("<NothingResponse><returnval>1</returnval></NothingResponse>"),
        "\nA return value was seen for a non-task method with a void result", false},
       {"Maybe", Body("<MaybeResponse/>"), "-", true},
       {"Describe", Body("<DescribeResponse/>"),
        "\nThe return value was empty but a non-optional soapparsetest.Record was expected.",
        false},
       {"Describe", Body("<Wrong/>"), "\nUnexpected element tag \"Wrong\" seen", false},
       {"Describe", Body(""), "\nExpected tag DescribeResponse not found", false},
       {"Describe", Body("<DescribeResponse><other/></DescribeResponse>"),
        "\nUnexpected element tag \"other\" seen", false},
       {".label",
        Body("<FetchResponse><returnval xsi:type=\"xsd:string\">L</returnval></FetchResponse>"),
        "L", true},
       {".label", Body("<labelResponse/>"), "\nUnexpected element tag \"labelResponse\" seen",
        false},
       {"Grow_Task",
        Body("<Grow_TaskResponse><returnval type=\"Task\">t-1</returnval></Grow_TaskResponse>"),
        "soapparsetest.Task:t-1", true},
       {"Describe",
        std::string(SoapParseTest::kEnvelopeOpen) +
            "<soapenv:Header/><soapenv:Body><DescribeResponse/></soapenv:Body>"
            "</soapenv:Envelope>",
        "\nUnexpected element tag \"soapenv:Header\" seen", false},
       {"Describe", std::string(SoapParseTest::kEnvelopeOpen) + "</soapenv:Envelope>",
        "\nSOAP body not found", false},
       {"Describe", Body("<DescribeResponse><returnval><count>1"),
        "\nError returned by expat parser: ", false},
       {"Describe", "<!DOCTYPE e [<!ENTITY a \"aaaa\">]>" + Body("<DescribeResponse/>"),
        "entity definition rejected for a - no entity definitions are allowed", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const Outcome out = Respond(c.method, c.text);
      ASSERT_EQ(out.ok, c.ok) << out.error;
      if (c.ok) {
         EXPECT_EQ(ResultText(out.result.Get()), c.want);
      } else {
         EXPECT_EQ(out.error.rfind(c.want, 0), 0u) << out.error;
      }
   }
}

TEST_F(ResponseHandlers, ATaskMethodCalledByItsPlainNameAnswersUnderThatName) {
   // With the flag set, GrowResponse is the expected element. The flag replaces the expected name
   // and does not add a second one, so Grow_TaskResponse is refused below.
   const Outcome plain = Respond(
       "Grow_Task", Body("<GrowResponse><returnval type=\"Task\">t-2</returnval></GrowResponse>"),
       ResponseLimits(), true);
   ASSERT_TRUE(plain.ok) << plain.error;
   EXPECT_EQ(ResultText(plain.result.Get()), "soapparsetest.Task:t-2");
   const Outcome taskName = Respond(
       "Grow_Task",
       Body("<Grow_TaskResponse><returnval type=\"Task\">t-2</returnval></Grow_TaskResponse>"),
       ResponseLimits(), true);
   EXPECT_FALSE(taskName.ok);
}

TEST_F(ResponseHandlers, FaultInsideAResultKeepsItsType) {
   // The reason inside fault and the localizedMessage beside it end up in one fault object, whose
   // class is picked by xsi:type.
   const Outcome out =
       Respond("Describe", Body("<DescribeResponse><returnval><error>"
                                "<fault xsi:type=\"BadThing\"><reason>disk</reason></fault>"
                                "<localizedMessage>it broke</localizedMessage>"
                                "</error></returnval></DescribeResponse>"));
   ASSERT_TRUE(out.ok) << out.error;
   Pelion::Ref<Any> error;
   // Reads error through the result's runtime type description. The CheckedCast that follows needs
   // the object to be a BadThing, so a value reduced to a more general fault type would not pass.
   CheckedCast<DataObject>(out.result.Get())
       ->GetDataType()
       ->FindProperty("error")
       ->GetObject(out.result.Get(), error);
   auto* fault = CheckedCast<Soapparsetest::BadThing>(error.Get());
   EXPECT_EQ(fault->GetReason(), "disk");
   EXPECT_EQ(fault->GetMessage(), "it broke");
}

TEST_F(ResponseHandlers, OlderPeerLeavesRequiredFieldsToTheFilter) {
   // Respond is not used here because its parser is gone when it returns, and unsetFields has to
   // be read from the parser afterwards.
   ResponseParser parser;
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(Body("<ListResponse><returnval><name>a</name></returnval>"
                                "</ListResponse>"),
                           reader);
   Pelion::Ref<Any> result;
   std::string error;
   ASSERT_TRUE(ParseResponse(parser, *reader, Method("List"),
                             GetVersion("soapparsetest.version.v1"), result, error))
       << error;
   // The returned value has a name but no since. Under v1 the parse still succeeds and the parser
   // lists the field, which leaves it to the caller to deal with the gap.
   ASSERT_EQ(parser.unsetFields.size(), 1u);
   EXPECT_EQ(parser.unsetFields[0].first->GetName(), "since");
}

TEST_F(ResponseHandlers, RemoteBodiesAreBounded) {
   std::string deep;
   // Envelope, Body, DescribeResponse and returnval take depths 1 to 4, so the 97th of these
   // elements is at depth 101 and is refused under the default maximum of 100. Their missing end
   // tags are therefore not reached.
   for (int i = 0; i < 200; ++i) {
      deep += "<anything xsi:type=\"Record\">";
   }
   const Outcome tooDeep = Respond("Describe", Body("<DescribeResponse><returnval>" + deep));
   EXPECT_FALSE(tooDeep.ok);
   // The open levels add their paragraphs to the error, so a failing check prints just the first
   // 200 characters.
   EXPECT_EQ(tooDeep.error.rfind("XML element depth exceeds configured maximum 100\n\n", 0), 0u)
       << tooDeep.error.substr(0, 200);
   EXPECT_NE(tooDeep.error.find("\n\nwhile parsing HTTP response for method describe"
                                "\non object of type soapparsetest.Widget\nat line 1, column 0"),
             std::string::npos);

   std::string many;
   // Each value holds three elements, so the text has 3 + 20 * 3 = 63. With a maximum of 40 the
   // count is 39 after twelve values, the thirteenth returnval is number 40, and its name is
   // refused. The default maximum accepts the same text.
   for (int i = 0; i < 20; ++i) {
      many += "<returnval><name>a</name><since>1</since></returnval>";
   }
   const std::string list = Body("<ListResponse>" + many + "</ListResponse>");
   ResponseLimits few;
   few.maxElements = 40;
   const Outcome tooMany = Respond("List", list, few);
   EXPECT_FALSE(tooMany.ok);
   EXPECT_EQ(tooMany.error.rfind("XML document element count exceeds configured maximum 40", 0),
             0u);
   EXPECT_TRUE(Respond("List", list).ok);

   ResponseLimits small;
   // The list is longer than 100 characters. The expected error has no envelope or body paragraph,
   // so no element is open when the length is refused.
   small.maxDocSize = 100;
   const Outcome tooLong = Respond("List", list, small);
   EXPECT_FALSE(tooLong.ok);
   EXPECT_EQ(tooLong.error, "length of HTTP response body exceeds configured maximum 100"
                            "\n\nwhile parsing HTTP response for method list"
                            "\non object of type soapparsetest.Widget\nat line 1, column 0");
}

// Yields its text in small pieces, with empty reads between them, then fails if asked to.
class PieceReader : public Pelion::Reader, public Pelion::ObjectImpl {
public:
   PieceReader(std::string text, bool failAtEnd) : text(std::move(text)), failAtEnd(failAtEnd) {}
   int32_t Read(void* buffer, int32_t length) override {
      // calls counts from 1, so the even calls return 0. Zero means no data yet and must not be
      // taken for the end, which is -1.
      if (++calls % 2 == 0) {
         return 0;
      }
      // Reached on an odd call once the text is handed out. The failure is thrown in place of the
      // end mark, so the parser has received the whole text before it.
      if (at == text.size()) {
         if (failAtEnd) {
            throw Pelion::IOException("connection reset");
         }
         return -1;
      }
      // Gives at most 5 bytes, and no more than the buffer or the remaining text allows: 12 bytes
      // come as 5, 5 and 2, with a zero read after each.
      const size_t n = std::min<size_t>({5, static_cast<size_t>(length), text.size() - at});
      std::memcpy(buffer, text.data() + at, n);
      at += n;
      return static_cast<int32_t>(n);
   }
   void Close() override {}

private:
   std::string text;
   bool failAtEnd;
   size_t at = 0;
   int calls = 0;
};

TEST_F(ResponseHandlers, ReadsInPiecesAndReportsReadFailures) {
   const std::string text = Body("<StoreResponse>\n<returnval>12</returnval></StoreResponse>");
   for (bool fail : {false, true}) {
      ResponseParser parser;
      // The two closing tags are 34 characters long, so cutting 30 leaves 4 of them. StoreResponse
      // has then ended but Body is still open, which is why the body paragraph is expected when
      // the read fails.
      Pelion::Ref<PieceReader> reader(
          new PieceReader(fail ? text.substr(0, text.size() - 30) : text, fail));
      Pelion::Ref<Any> result;
      std::string error;
      const bool ok = ParseResponse(parser, *reader, Method("Store"),
                                    GetVersion("soapparsetest.version.v2"), result, error);
      if (!fail) {
         ASSERT_TRUE(ok) << error;
         EXPECT_EQ(ResultText(result.Get()), "12");
         continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind("\nUnexpected exception reading HTTP response body: ", 0), 0u) << error;
      EXPECT_NE(error.find("connection reset"), std::string::npos);
      // The column is left open because it depends on the length of kEnvelopeOpen. The line is 1,
      // since the line break in the text comes after the start of Body.
      EXPECT_NE(error.find("\n\nwhile parsing SOAP body\nat line 1, column "), std::string::npos);
   }
}

} // namespace
