// Nesting deeper than the stack, with the depth and element limits off: requests and responses
// whose elements nest millions deep are read or refused, and their handlers freed, without the
// process failing. Each case runs in a child, so that a crash fails that case alone.
#include "SoapParseTestSupport.h"
#include "gen/soapparsetest/Soapparsetest.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/soapParse/RequestContextHandler.h"
#include "ostra/soapParse/ResponseParser.h"
#include "pelion/core/StringReader.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Ostra;

// Whether the request parsed, and whether WS-Security content was seen.
std::string ParseRequest(const std::string& text) {
   std::map<std::string, std::string> versionUris;
   bool securitySeen = false;
   std::string methodNamespace;
   const Version* version = nullptr;
   Pelion::Ref<ManagedMethod> method;
   bool plainForm = false;
   Pelion::Ref<MoRef> target;
   std::vector<Pelion::Ref<Any>> arguments;
   SoapParse::RequestParseSlots slots;
   slots.versionUris = &versionUris;
   slots.addHeaderValue = [](const std::string&, Any*) {};
   slots.securitySeen = &securitySeen;
   slots.methodNamespace = &methodNamespace;
   // Captures by reference, so it sees the namespace as it stands when the parser calls it, not
   // the empty string of this moment. substr(4) drops "urn:", turning "urn:sp" into "sp".
   slots.resolveVersion = [&] {
      version = FindNamespaceVersion(methodNamespace.substr(4));
      return version != nullptr;
   };
   slots.version = &version;
   slots.method = &method;
   slots.plainForm = &plainForm;
   slots.target = &target;
   slots.arguments = &arguments;
   // The two zeros switch the depth and element limits off, so that nothing but the parser's own
   // workings meets the nesting.
   SoapParse::ParseDocument document(8172, 0, 0);
   std::string error;
   bool ok = false;
   {
      // The inner block destroys the root handler before the document and before the locals that
      // the slots point to. The outcome is returned only afterwards, so a crash while the root is
      // torn down also costs the child its report.
      SoapParse::RequestContextHandler root(slots);
      document.PushHandler(&root);
      ok = SoapParseTest::Feed(document, text, error);
   }
   return std::string(ok ? "parsed" : "refused") + (securitySeen ? " security" : "");
}

std::string ParseDescribeResponse(const std::string& text) {
   auto* widget = CheckedCast<ManagedObjectType>(GetType<Soapparsetest::Widget>());
   SoapParse::ResponseLimits unlimited;
   // With the default depth limit of 100 the text would be refused early, and since "refused" is
   // the expected outcome, the case would pass without ever nesting deep.
   unlimited.maxDocSize = 0;
   unlimited.maxDepth = 0;
   unlimited.maxElements = 0;
   SoapParse::ResponseParser parser(unlimited);
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader(text, reader);
   Pelion::Ref<Any> result;
   std::string error;
   const bool ok = ParseResponse(parser, *reader, widget->FindMethod("Describe").Get(),
                                 GetVersion("soapparsetest.version.v2"), result, error);
   return ok ? "parsed" : "refused";
}

std::string Repeat(const std::string& piece, size_t count) {
   std::string text;
   text.reserve(piece.size() * count);
   for (size_t i = 0; i < count; ++i) {
      text += piece;
   }
   return text;
}

TEST(DeepNesting, HandlersOfAnyDepthAreFreedWithoutTheStack) {
   InitTypes();
   const std::string open = SoapParseTest::kEnvelopeOpen;
   const std::string body = "<soapenv:Body><Store xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this>"
                            "<record/><extra>1</extra></Store></soapenv:Body></soapenv:Envelope>";
   const std::string security = "<s:x xmlns:s=\"http://docs.oasis-open.org/wss/y\"/>";
   // 10 MB of header nesting: 7 bytes a level.
   const size_t headerLevels = 10 * 1024 * 1024 / 7;
   // The security element sits at the innermost level, so "security" in the outcome shows that the
   // parse really got to the bottom, 1497965 levels down.
   const std::string deepHeader = "<soapenv:Header><h>" + Repeat("<a>", headerLevels) + security +
                                  Repeat("</a>", headerLevels) + "</h></soapenv:Header>";
   const std::string typedLevel = "<anything xsi:type=\"Record\">";
   // Each level is 28 bytes and names its type, so 4 MB gives 149796 typed values, one inside the
   // other. The end tags are left out on purpose.
   const std::string typedNesting = Repeat(typedLevel, 4 * 1024 * 1024 / typedLevel.size());
   struct Case {
      const char* name;
      std::string text;
      bool response;
      const char* outcome;
   };
   // A closed text lets levels end one by one as their end tags arrive; a cut-off text still has
   // all of them open when the input ends, so they must be freed together. The expected outcome of
   // the cut-off header still contains "security", because the refusal comes only at the end of
   // the text.
   const Case kCases[] = {
       {"header nesting, closed", open + deepHeader + body, false, "parsed security"},
       {"header nesting, cut off",
        open + "<soapenv:Header><h>" + Repeat("<a>", headerLevels) + security, false,
        "refused security"},
       {"argument nesting, cut off",
        open + "<soapenv:Body><Store xmlns=\"urn:sp\"><_this type=\"Widget\">w</_this><record>" +
            typedNesting,
        false, "refused"},
       {"return value nesting, cut off",
        open + "<soapenv:Body><DescribeResponse xmlns=\"urn:sp\"><returnval>" + typedNesting, true,
        "refused"},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      // The texts are built in the parent and used by the child through the captured reference;
      // only the reported line and the exit status come back.
      const KelTest::ChildResult child = KelTest::RunInChild(
          [&] {
             KelTest::Report("outcome",
                             c.response ? ParseDescribeResponse(c.text) : ParseRequest(c.text));
          },
          std::chrono::seconds(120));
      // Checked apart from the output, since a child could report its outcome and still die before
      // exiting.
      EXPECT_TRUE(child.ExitedWith(0))
          << "status " << child.status << ": " << child.output.substr(0, 2000);
      // The entire output is compared, so anything printed besides the one outcome line fails the
      // case too.
      EXPECT_EQ(child.output, std::string("outcome=") + c.outcome + "\n");
   }
}

} // namespace
