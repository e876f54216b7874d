// Request envelopes: versions, header values, target, arguments and their refusals.
#include "SoapParseTestSupport.h"
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapParse/RequestContextHandler.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Ostra;
using SoapParse::ParseDocument;
using SoapParse::RequestContextHandler;
using SoapParse::RequestParseSlots;

// What the dispatcher would keep, and a version choice like its own: the header's version
// URI for the body's namespace, else the SOAPAction, else the namespace's default version.
struct Request {
   std::string soapAction;
   std::map<std::string, std::string> versionUris;
   std::map<std::string, std::string> headerValues;
   bool securitySeen = false;
   std::string methodNamespace;
   const Version* version = nullptr;
   Pelion::Ref<ManagedMethod> method;
   bool plainForm = false;
   Pelion::Ref<MoRef> target;
   std::vector<Pelion::Ref<Any>> arguments;
   std::string error;
   bool ok = false;

   // Called back by the handlers once methodNamespace holds the body's namespace and the header
   // has been read. The choice goes into version, which the slots also point to; a failed lookup
   // returns false and adds its own error text.
   bool Resolve() {
      // Drops the four characters of the urn: prefix, so urn:sp is looked up as sp. A namespace
      // shorter than that would make substr throw.
      const std::string ns = methodNamespace.substr(4);
      auto uri = versionUris.find(methodNamespace);
      if (uri != versionUris.end()) {
         version = FindVersion(ns, uri->second);
      } else if (!soapAction.empty()) {
         // Takes what follows the last slash: urn:sp/1.0 gives 1.0. With no slash rfind returns
         // npos, which plus 1 wraps to 0, and the whole text is used.
         version = FindVersion(ns, soapAction.substr(soapAction.rfind('/') + 1));
      } else {
         version = FindNamespaceVersion(ns);
      }
      if (version == nullptr) {
         error += "no version";
      }
      return version != nullptr;
   }

   void Parse(const std::string& text, int32_t maxDepth = 100, int32_t maxElements = 500000) {
      // The slots hold plain pointers into this Request, and the lambdas capture this, so the
      // object must stay in place while Feed runs. Results arrive in the members as parsing goes
      // on, so a failed parse can leave some of them filled.
      RequestParseSlots slots;
      slots.versionUris = &versionUris;
      slots.addHeaderValue = [this](const std::string& key, Any* value) {
         // emplace keeps the first value and reports false for a repeated key. The exception
         // thrown then leaves the handler's EndContext and comes back as error text, as the case
         // with two n headers checks.
         if (!headerValues.emplace(key, CheckedCast<Primitive<std::string>>(value)->GetValue())
                  .second) {
            throw Pelion::AlreadyExistsException(key);
         }
      };
      slots.securitySeen = &securitySeen;
      slots.methodNamespace = &methodNamespace;
      slots.resolveVersion = [this] { return Resolve(); };
      slots.version = &version;
      slots.method = &method;
      slots.plainForm = &plainForm;
      slots.target = &target;
      slots.arguments = &arguments;
      ParseDocument document(8172, maxDepth, maxElements);
      RequestContextHandler root(slots);
      document.PushHandler(&root);
      // Chunks of 7 split tags, names and values over several feeds, so the handlers cannot count
      // on a whole token arriving in one buffer.
      ok = SoapParseTest::Feed(document, text, error, 7);
   }
};

// The header text is inserted as it is and must bring its own Header element, so a test can pass
// none, two or a different element in that place.
std::string Envelope(const std::string& header, const std::string& body) {
   return std::string(SoapParseTest::kEnvelopeOpen) + header + "<soapenv:Body>" + body +
          "</soapenv:Body></soapenv:Envelope>";
}

// The _this target comes first, because the handler expects it before the parameters. The default
// namespace also covers the arguments and is the one the version is chosen by.
std::string Store(const std::string& arguments) {
   return "<Store xmlns=\"urn:sp\"><_this type=\"Widget\">w-1</_this>" + arguments + "</Store>";
}

// The arguments as text: "-" for null, an array's length, a boxed value's text.
std::string ArgumentsText(const std::vector<Pelion::Ref<Any>>& arguments) {
   std::string text;
   for (const auto& argument : arguments) {
      text += text.empty() ? "" : " ";
      if (!argument) {
         text += "-";
      } else if (auto* array = dynamic_cast<Collection*>(argument.Get())) {
         text += "[" + std::to_string(array->GetLength()) + "]";
      } else if (auto* number = dynamic_cast<Primitive<int>*>(argument.Get())) {
         text += std::to_string(number->GetValue());
      } else if (auto* word = dynamic_cast<Primitive<std::string>*>(argument.Get())) {
         text += word->GetValue();
      } else {
         text += argument->GetType()->GetWireName();
      }
   }
   return text;
}

class RequestHandlers : public ::testing::Test {
protected:
   void SetUp() override { InitTypes(); }
};

TEST_F(RequestHandlers, ChoosesVersionAndFillsEveryParameter) {
   struct Case {
      const char* soapAction;
      std::string header;
      std::string body;
      const char* version;
      const char* arguments; // or the start of the error
      bool ok;
   };
   // The words of an accepted case stand for record, note, tags, extra and last, in that order. An
   // absent optional value becomes null, shown as a dash, while an absent array becomes an empty
   // one, shown as [0].
   const std::string record = "<record><count>1</count></record>";
   // Order matters: once note arrives, record counts as missing even though it follows. Version
   // 1.0 does not expect extra and leaves its slot null, while in 2.0 leaving it out is an error.
   // In the third case the header's 1.0 wins over the SOAPAction's 2.0.
   const Case cases[] = {
       // The body's namespace gives its default version, 2.0, which knows "extra".
       {"", "", Store(record + "<extra>5</extra>"), "2.0", "Record - [0] 5 -", true},
       {"urn:sp/1.0", "", Store(record + "<tags>a</tags><tags>b</tags>"), "1.0", "Record - [2] - -",
        true},
       {"urn:sp/2.0",
        "<soapenv:Header><versionURI xmlns=\"urn:sp\">1.0</versionURI></soapenv:Header>",
        Store(record + "<note>n</note><last>9</last>"), "1.0", "Record n [0] - 9", true},
       // Named in a version that does not know it, the parameter gets its default and its
       // element is then unexpected.
       {"urn:sp/1.0", "", Store(record + "<extra>5</extra>"), "1.0",
        "\nUnexpected element tag \"extra\" seen", false},
       {"", "", Store(record), "2.0", "\nRequired parameter extra is missing", false},
       {"", "", Store("<note>n</note>" + record), "2.0", "\nRequired parameter record is missing",
        false},
       {"", "", Store(record + record), "2.0", "\nSingle field record provided multiple times",
        false},
       {"", "", Store(record + "<extra>1</extra><last>2</last><more/>"), "2.0",
        "\nUnexpected element tag \"more\" seen", false},
       {"", "", "<Store xmlns=\"urn:sp\">" + record + "</Store>", "2.0",
        "\nGot <record> tag when expecting <_this> tag", false},
       {"", "", "<Store xmlns=\"urn:sp\"></Store>", "2.0", "\nExpected <_this> tag not found",
        false},
       {"", "", "<Zork xmlns=\"urn:sp\"/>", "2.0",
        "Unable to resolve WSDL method name Zork for namespace name urn:sp", false},
       {"urn:sp/1.0", "", "<Later xmlns=\"urn:sp\"/>", "1.0",
        "Unable to resolve WSDL method name Later for namespace name urn:sp", false},
       {"", "", Store(record + "<extra>5</extra>") + "<Store xmlns=\"urn:sp\"/>", "2.0",
        "\nmultiple request method tags found", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.body);
      Request request;
      request.soapAction = c.soapAction;
      request.Parse(Envelope(c.header, c.body));
      ASSERT_EQ(request.ok, c.ok) << request.error;
      // Holds for the refused cases too, because each of them fails after the version was chosen;
      // even an unknown method name is looked up within that version.
      ASSERT_NE(request.version, nullptr);
      EXPECT_EQ(request.version->GetVersionId(), c.version);
      if (c.ok) {
         EXPECT_EQ(ArgumentsText(request.arguments), c.arguments);
         EXPECT_EQ(request.method->GetName(), "store");
         EXPECT_TRUE(request.plainForm);
         EXPECT_EQ(request.target->ToString(), "soapparsetest.Widget:w-1");
         EXPECT_EQ(request.methodNamespace, "urn:sp");
      } else {
         EXPECT_EQ(request.error.rfind(c.arguments, 0), 0u) << request.error;
      }
   }
}

TEST_F(RequestHandlers, EnvelopeHoldsHeaderThenBody) {
   // Complete arguments for the default version 2.0, so a failure comes from the envelope's
   // structure and not from the call.
   const std::string body = Store("<record/><extra>1</extra>");
   struct Case {
      std::string text;
      const char* error;
   };
   // A null error marks the one accepted envelope. In the second case the body is read in full
   // before the late Header is refused. The Envelope element in urn:other fails on its namespace
   // alone, since its local name is right.
   const Case cases[] = {
       {Envelope("", body) + "", nullptr},
       {std::string(SoapParseTest::kEnvelopeOpen) + "<soapenv:Body>" + body +
            "</soapenv:Body><soapenv:Header/></soapenv:Envelope>",
        "SOAP header should be before SOAP body"},
       {Envelope("<soapenv:Header/><soapenv:Header/>", body), "\nmultiple SOAP header tags found"},
       {std::string(SoapParseTest::kEnvelopeOpen) + "<soapenv:Header/></soapenv:Envelope>",
        "\nSOAP body not found"},
       {"<Envelope xmlns=\"urn:other\"/>", "\nUnexpected element tag \"Envelope\" seen"},
       {Envelope("", ""), "\nrequest method tag not found"},
       {Envelope("<soapenv:Other/>", body), "\nUnexpected element tag \"soapenv:Other\" seen"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      Request request;
      request.Parse(c.text);
      EXPECT_EQ(request.ok, c.error == nullptr) << request.error;
      if (c.error != nullptr) {
         EXPECT_EQ(request.error.rfind(c.error, 0), 0u) << request.error;
      }
   }
}

TEST_F(RequestHandlers, HeaderValuesGoToTheRequestContext) {
   const std::string body = Store("<record/><extra>1</extra>");
   struct Case {
      std::string header;
      const char* values; // "key=value;..." or the start of the error
      bool security;
      bool ok;
   };
   // The key is the local name, so x:other is stored under other. A header without xsi:type is
   // taken as a string. mustUnderstand counts with or without its prefix when the value is 1,
   // while the value true leaves the int header ignored. versionURI must be a string even when
   // mustUnderstand is absent.
   const Case cases[] = {
       {"<operationID>op-1</operationID><x:other xmlns:x=\"urn:x\" "
        "xsi:type=\"xsd:string\">t</x:other>",
        "operationID=op-1;other=t;", false, true},
       // A non-string header is ignored unless it must be understood.
       {"<n xsi:type=\"xsd:int\" soapenv:mustUnderstand=\"true\">5</n>", "", false, true},
       {"<n xsi:type=\"xsd:int\" soapenv:mustUnderstand=\"1\">5</n>",
        "xsi type, if present for tag with mustUnderstand=1, must be \"string\"", false, false},
       {"<n xsi:type=\"xsd:int\" mustUnderstand=\"1\">5</n>",
        "xsi type, if present for tag with mustUnderstand=1, must be \"string\"", false, false},
       {"<versionURI xmlns=\"urn:sp\" xsi:type=\"xsd:int\">2.0</versionURI>",
        "xsi type, if present for <versionURI> tag, must be \"string\"", false, false},
       {"<n>1</n><n>2</n>", "Unexpected exception from EndContext(): ", false, false},
       {"<n xsi:type=\"xsd:string\"><c/></n>", "\nUnexpected element tag \"c\" seen", false, false},
       {"<w:Security xmlns:w=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-"
        "secext-1.0.xsd\"><w:UsernameToken><w:Username>u</w:Username></w:UsernameToken>"
        "</w:Security>",
        "", true, true},
       {"<n><deep u:id=\"1\" xmlns:u=\"http://docs.oasis-open.org/wss/x\"/></n>", "n=;", true,
        true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.header);
      Request request;
      request.Parse(Envelope("<soapenv:Header>" + c.header + "</soapenv:Header>", body));
      ASSERT_EQ(request.ok, c.ok) << request.error;
      // The flag is raised by the Security element and also by an attribute in a wss namespace on
      // a nested element. In that last case the child is skipped and n is stored with an empty
      // value, whereas a header typed as a string refuses a child.
      EXPECT_EQ(request.securitySeen, c.security);
      if (c.ok) {
         std::string values;
         // The map iterates in key order, so the text does not depend on the order of the headers.
         for (const auto& [key, value] : request.headerValues) {
            values += key + "=" + value + ";";
         }
         EXPECT_EQ(values, c.values);
      } else {
         EXPECT_EQ(request.error.rfind(c.values, 0), 0u) << request.error;
      }
   }
}

TEST_F(RequestHandlers, TaskFormsAndPropertyReads) {
   // Grow_Task and Grow lead to the same managed method; plainForm keeps which of the two names
   // the request used.
   Request task;
   task.Parse(Envelope("", "<Grow_Task xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this>"
                           "</Grow_Task>"));
   ASSERT_TRUE(task.ok) << task.error;
   EXPECT_FALSE(task.plainForm);
   EXPECT_EQ(task.method->GetName(), "grow");

   // The version allows task methods by their plain name.
   Request plainTask;
   plainTask.Parse(Envelope("", "<Grow xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this>"
                                "</Grow>"));
   ASSERT_TRUE(plainTask.ok) << plainTask.error;
   EXPECT_TRUE(plainTask.plainForm);
   EXPECT_EQ(plainTask.method.Get(), task.method.Get());

   // Fetch resolves to the getter of the property named in prop, so the method cannot be settled
   // before that element has been read. The serverGuid attribute of _this ends up in the target
   // reference.
   Request fetch;
   fetch.Parse(Envelope("", "<Fetch xmlns=\"urn:sp\"><_this type=\"Widget\" serverGuid=\"g\">w"
                            "</_this><prop>label</prop></Fetch>"));
   ASSERT_TRUE(fetch.ok) << fetch.error;
   EXPECT_TRUE(fetch.plainForm);
   auto* widget = CheckedCast<ManagedObjectType>(GetType<Soapparsetest::Widget>());
   EXPECT_EQ(fetch.method.Get(), widget->FindProperty("label")->GetGetter());
   EXPECT_EQ(*fetch.target->GetServerGuid(), "g");

   struct Case {
      const char* version;
      const char* body;
      const char* error;
   };
   // size exists but is hidden in 1.0, which gives a different error from the misspelt lable,
   // which is not found at all. A missing prop and a repeated one are errors of their own.
   const Case refused[] = {
       {"", "<_this type=\"Widget\">w</_this><prop>lable</prop>",
        "\nUnable to locate property \"lable\""},
       {"urn:sp/1.0", "<_this type=\"Widget\">w</_this><prop>size</prop>",
        "\nAccessor for property \"size\" is not visible for version"},
       {"", "<_this type=\"Widget\">w</_this>", "\nExpected <prop> tag not found"},
       {"", "<_this type=\"Widget\">w</_this><prop>a</prop><prop>b</prop>",
        "\nUnexpected multiple occurrances of property tag"},
       {"", "<_this type=\"Widget\">w</_this><other/>", "\nUnexpected element tag \"other\" seen"},
   };
   for (const Case& c : refused) {
      SCOPED_TRACE(c.body);
      Request request;
      // The field named version holds a SOAPAction; an empty one leaves the choice to the
      // namespace's default.
      request.soapAction = c.version;
      request.Parse(Envelope("", std::string("<Fetch xmlns=\"urn:sp\">") + c.body + "</Fetch>"));
      EXPECT_FALSE(request.ok);
      EXPECT_EQ(request.error.rfind(c.error, 0), 0u) << request.error;
   }
}

TEST_F(RequestHandlers, ErrorTextsCarryEveryContextParagraph) {
   const std::string open = std::string(SoapParseTest::kEnvelopeOpen) + "\n<soapenv:Body>\n";
   const std::string close = "\n</soapenv:Body></soapenv:Envelope>";
   // These outer paragraphs are shared by the failures inside a call, with %1 standing for the
   // method's own name. Inner paragraphs go in front of them, since contexts are added from the
   // inside out.
   const std::string tail = "\n\nwhile parsing SOAP body\nat line 2, column 0"
                            "\n\nwhile parsing SOAP envelope\nat line 1, column 0"
                            "\n\nwhile parsing HTTP request for method %1"
                            "\non object of type soapparsetest.Widget\nat line 1, column 0";
   auto withMethod = [&](const char* method) {
      std::string text = tail;
      text.replace(text.find("%1"), 2, method);
      return text;
   };

   Request badInt;
   badInt.Parse(open +
                "<Later xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this>\n  <x>x1</x>"
                "</Later>" +
                close);
   EXPECT_FALSE(badInt.ok);
   EXPECT_EQ(badInt.error, "\nCannot parse \"x1\" as an int value"
                           "\n\nwhile parsing serialized value of type int\nat line 4, column 2"
                           "\n\nwhile parsing call information for method Later"
                           "\nat line 3, column 0" +
                               withMethod("later"));

   // The depths are Envelope 1, Body 2, Store 3, record 4, part 5 and name 6. A maximum of 5 lets
   // part start and refuses name, so the innermost paragraph is for part; 6 is enough. The
   // property paragraph between part and record carries no position.
   const std::string deep = open +
                            "<Store xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this>"
                            "\n<record>\n<part><name>n</name><since>s</since></part></record>"
                            "<extra>1</extra></Store>" +
                            close;
   Request tooDeep;
   tooDeep.Parse(deep, 5);
   EXPECT_FALSE(tooDeep.ok);
   EXPECT_EQ(tooDeep.error,
             "XML element depth exceeds configured maximum 5"
             "\n\nwhile parsing serialized DataObject of type soapparsetest.Part"
             "\nat line 5, column 0"
             "\n\nwhile parsing property \"part\" of static type Part\n"
             "\nwhile parsing serialized DataObject of type soapparsetest.Record"
             "\nat line 4, column 0"
             "\n\nwhile parsing call information for method Store\nat line 3, column 0" +
                 withMethod("store"));
   Request deepEnough;
   deepEnough.Parse(deep, 6);
   EXPECT_TRUE(deepEnough.ok) << deepEnough.error;

   // Envelope, Body, Store, _this, record, part, name, since, extra: nine elements.
   Request tooMany;
   // Depth 0 switches that limit off and leaves the count alone in force. The ninth element,
   // extra, is refused after record has ended, so the innermost paragraph is the call information.
   tooMany.Parse(deep, 0, 8);
   EXPECT_FALSE(tooMany.ok);
   EXPECT_EQ(tooMany.error.rfind("XML document element count exceeds configured maximum 8"
                                 "\n\nwhile parsing call information for method Store"
                                 "\nat line 3, column 0",
                                 0),
             0u)
       << tooMany.error;
   Request enough;
   enough.Parse(deep, 0, 9);
   EXPECT_TRUE(enough.ok) << enough.error;
}

} // namespace
