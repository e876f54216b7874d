// Parsing into documents: the tree built, limits for untrusted input, entities and failures.
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/xml/CDataNode.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XMLParseException.h"
#include "pelion/xml/XMLParser.h"
#include "pelion/xml/test/XmlTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace Pelion::Xml {
namespace {

using KelTest::DefaultLogCapture;
using TestSupport::Compact;
using TestSupport::ParseText;

// Checks parsing from text or a reader into a document, along with the limits and entity rules
// that depend on whether input is trusted. A map of limits is put into a scratch config, from
// which the document handler is built, and the parser is then built on that handler. Most failure
// tests pass through Failure, which reduces a parse to a message or "parsed". A caller sees just
// "parsing aborted" when the handler stops a parse, so those tests read the reason from the
// captured log. Several tests use one parser repeatedly, so a failed parse must not spoil the
// next.
Ref<XMLParser> ParserWithLimits(const std::map<std::string, std::string>& limits) {
   Ref<Service::Config> config;
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> view;
   config->GetRootView(view);
   for (const auto& [key, value] : limits) {
      view->SetString(key, value);
   }
   Ref<XMLHandler> handler;
   CreateXMLDocHandler(*config, handler);
   Ref<XMLParser> parser;
   CreateXMLParser(handler.Get(), parser);
   return parser;
}

// The message and line of the XMLParseException the parse throws, or "parsed".
std::string Failure(XMLParser& parser, const std::string& text, bool untrusted,
                    uint32_t* line = nullptr) {
   Ref<Object> result;
   try {
      // Only XMLParseException is turned into text; another exception leaves this function and
      // fails the test.
      parser.ParseString(text, untrusted, result);
   } catch (const XMLParseException& e) {
      // The line is stored on failure only, so after a successful parse the caller's value is
      // unchanged.
      if (line != nullptr) {
         *line = e.GetLine();
      }
      return e.what();
   }
   EXPECT_TRUE(result);
   return "parsed";
}

TEST(XMLParserImpl, BuildsTheTreeAsWritten) {
   // The attributes are given out of order and in single quotes; they are written sorted by name
   // and in double quotes. The reference &#x41; becomes a plain A, while the ampersand and the
   // less-than sign are escaped again.
   Ref<Document> doc = ParseText("<?xml version='1.0' encoding='UTF-8'?>\n"
                                 "<?first a b?>\n<!--before-->\n"
                                 "<p:root xmlns:p='u' z='1' a='&lt;'>\n"
                                 "  <child>a&amp;b&#x41;</child><![CDATA[x<y]]>\n</p:root>\n"
                                 "<?last?>\n");
   EXPECT_EQ(doc->GetVersion(), "1.0");
   EXPECT_EQ(doc->GetEncoding(), "UTF-8");
   ElementNode* root = doc->GetRootElement();
   ASSERT_NE(root, nullptr);
   EXPECT_EQ(root->GetPrefix(), "p");
   EXPECT_EQ(root->GetName(), "root");
   EXPECT_EQ(root->GetLine(), 4);
   EXPECT_EQ(root->GetColumn(), 0);
   ElementNode* child = root->FindChildElement("child");
   EXPECT_EQ(child->GetLine(), 5);
   EXPECT_EQ(child->GetColumn(), 2);

   // Whitespace around the root reaches no node; between tags it is kept.
   EXPECT_EQ(Compact(*doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?first a b?>"
                            "<!--before-->\n<p:root a=\"&lt;\" xmlns:p=\"u\" z=\"1\">\n  "
                            "<child>a&amp;bA</child><![CDATA[x<y]]>\n</p:root><?last ?>");
   // Character data interrupted by references still ends in one text node.
   EXPECT_EQ(child->GetFirstChild(), child->GetLastChild());
   // The CDATA node does not hold its characters itself but has a single text node as its child.
   Node* section = child->GetNextSibling();
   ASSERT_EQ(section->GetNodeType(), CDATA_NODE);
   ASSERT_EQ(section->GetFirstChild(), section->GetLastChild());
   EXPECT_EQ(dynamic_cast<TextNode*>(section->GetFirstChild())->GetText(), "x<y");
}

TEST(XMLParserImpl, CollectsTextSplitAcrossReadsInOneNode) {
   // Expat may report one run of characters in several pieces, and the handler has to join them. A
   // node for each piece would make the first and last child differ.
   const std::string text(30000, 'x');
   Ref<Document> doc = ParseText("<r>" + text + "</r>");
   Node* only = doc->GetRootElement()->GetFirstChild();
   ASSERT_EQ(only, doc->GetRootElement()->GetLastChild());
   EXPECT_EQ(dynamic_cast<TextNode*>(only)->GetText(), text);
}

TEST(XMLParserImpl, MalformedInputReportsExpatsMessageAndLine) {
   Ref<XMLParser> parser = ParserWithLimits({});
   struct Case {
      const char* text;
      const char* message;
      uint32_t line;
   };
   const Case cases[] = {
       {"", "no element found", 1},
       {"<a>\n<b>\n</a>", "mismatched tag", 3},
       {"<a/><b/>", "junk after document element", 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      uint32_t line = 0;
      EXPECT_EQ(Failure(*parser, c.text, false, &line), c.message);
      EXPECT_EQ(line, c.line);
   }
}

TEST(XMLParserImpl, RefusedChildStopsTheParseAndIsLogged) {
   KelTest::DefaultLogCapture log;
   Ref<XMLParser> parser = ParserWithLimits({});
   // The element refuses the instruction by throwing inside a parser callback. The caller gets the
   // general message, and the log carries the original one.
   EXPECT_EQ(Failure(*parser, "<r><?pi x?></r>", false), "parsing aborted");
   const std::string text = log.Text();
   EXPECT_NE(text.find("Unexpected exception parsing XML document: "), std::string::npos) << text;
   EXPECT_NE(text.find("Elements cannot have document or PI children."), std::string::npos);
}

TEST(XMLParserImpl, DepthLimitAppliesOnlyToUntrustedInput) {
   // With a maximum of 0 only the root fits. An element, whitespace or a comment inside it is at
   // depth 1 and stops the parse, but an attribute adds no depth.
   Ref<XMLParser> parser = ParserWithLimits({{"pelion/xml/doc/maxDepth", "0"}});
   struct Case {
      const char* text;
      bool parses;
   };
   const Case cases[] = {
       {"<r a='1'/>", true},
       {"<r><c/></r>", false},
       {"<r> </r>", false},
       {"<r><!--c--></r>", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // A new capture for each case keeps the message of an earlier one from being found again.
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(Failure(*parser, c.text, true), c.parses ? "parsed" : "parsing aborted");
      // Both sides are booleans, so the message must appear when the case fails and be absent when
      // it parses.
      EXPECT_EQ(log.Text().find("XML document too deep: 1 (max: 0)") != std::string::npos,
                !c.parses);
      EXPECT_EQ(Failure(*parser, c.text, false), "parsed");
   }
}

// Counted bytes: version 3 + encoding 5, PI 2 + 4, element 1, attribute 1 + 2, comment 2,
// text 3, CDATA text 1: 24. Nodes: PI, element, comment, text, CDATA, its text: 6.
constexpr const char* kCounted = "<?xml version='1.0' encoding='UTF-8'?>\n<?pi data?>"
                                 "<r a='bc'><!--xy-->t&amp;u<![CDATA[z]]></r>";

TEST(XMLParserImpl, CharAndNodeLimitsAreExact) {
   struct Case {
      const char* key;
      const char* limit;
      const char* logged; // null: parses
   };
   // A limit is the highest allowed value. The bytes before the CDATA text add up to 23, so its
   // one character makes 24 and breaks a limit of 23. That same text is the sixth node and breaks
   // a limit of 5.
   const Case cases[] = {
       {"pelion/xml/doc/maxChars", "24", nullptr},
       {"pelion/xml/doc/maxChars", "23", "XML document too long: 24 (max: 23)"},
       {"pelion/xml/doc/maxNodes", "6", nullptr},
       {"pelion/xml/doc/maxNodes", "5", "XML document has too many nodes: 6 (max: 5)"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.key << "=" << c.limit);
      Ref<XMLParser> parser = ParserWithLimits({{c.key, c.limit}});
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(Failure(*parser, kCounted, true), c.logged ? "parsing aborted" : "parsed");
      if (c.logged != nullptr) {
         EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
      }
      // The same parser accepts the same text as trusted input, even just after the limit stopped
      // it.
      EXPECT_EQ(Failure(*parser, kCounted, false), "parsed");
   }
}

TEST(XMLParserImpl, UntrustedInputRefusesEntityDeclarations) {
   struct Case {
      const char* text;
      const char* name;
   };
   // These are a general, a parameter and an external entity. The last two are declared but not
   // used, so the declaration alone must be enough for a refusal.
   const Case cases[] = {
       {"<!DOCTYPE r [<!ENTITY e 'value'>]><r>&e;</r>", "e"},
       {"<!DOCTYPE r [<!ENTITY % pe 'x'>]><r/>", "pe"},
       {"<!DOCTYPE r [<!ENTITY ext SYSTEM 'file:///etc/passwd'>]><r/>", "ext"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      Ref<XMLParser> parser = ParserWithLimits({});
      EXPECT_EQ(Failure(*parser, c.text, false), "parsed");
      // The capture starts after the trusted parse, so what it finds comes from the untrusted one.
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(Failure(*parser, c.text, true), "parsing aborted");
      EXPECT_NE(
          log.Text().find(std::string("XML entity \"") + c.name + "\" was defined in the input.\n"),
          std::string::npos)
          << log.Text();
   }
   // Trusted input has the reference replaced by the entity's value, and the document type
   // declaration is not written back.
   Ref<Document> doc = ParseText("<!DOCTYPE r [<!ENTITY e 'value'>]><r>&e;</r>");
   EXPECT_EQ(Compact(*doc), "<r>value</r>");
}

TEST(XMLParserImpl, EntityExpansionGuardStaysOnForTrustedInput) {
   std::string doc = "<!DOCTYPE r [<!ENTITY l0 'lollollollollollollollollollol'>";
   // Each level refers ten times to the one below, so l9 would expand to 10^9 copies of l0 from a
   // very short input.
   for (int i = 1; i <= 9; ++i) {
      doc += "<!ENTITY l" + std::to_string(i) + " '";
      for (int j = 0; j < 10; ++j) {
         doc += "&l" + std::to_string(i - 1) + ";";
      }
      doc += "'>";
   }
   doc += "]><r>&l9;</r>";
   Ref<XMLParser> parser = ParserWithLimits({});
   // Any failure will do here, as the wording of the message is not part of the check.
   EXPECT_NE(Failure(*parser, doc, false), "parsed");
}

TEST(XMLParserImpl, FailedParseLeavesResultAloneAndParserReusable) {
   Ref<XMLParser> parser = ParserWithLimits({{"pelion/xml/doc/maxNodes", "1"}});
   Ref<Object> result;
   parser->ParseString("<first/>", result);
   // The reference in result keeps this object alive, so an equal address later means the same
   // object and not a new one in its place.
   Object* first = result.Get();
   // Two elements exceed the limit of one node here, while the next parse fails on malformed text.
   // Neither may touch result.
   EXPECT_THROW(parser->ParseString("<r><c/></r>", true, result), XMLParseException);
   EXPECT_THROW(parser->ParseString("<r><unclosed></r>", result), XMLParseException);
   EXPECT_EQ(result.Get(), first);
   // This document has three nodes and still parses with a limit of one, so the call without the
   // flag treats its input as trusted.
   parser->ParseString("<r><c>t</c></r>", result);
   EXPECT_EQ(Compact(*TestSupport::ToDocument(result)), "<r><c>t</c></r>");
}

// Hands out the start of a document, then fails.
class FailingReader : public Reader, public ObjectImpl {
public:
   int32_t Read(void* buffer, int32_t length) override {
      // The first call succeeds and the second throws, so the failure arrives while the element r
      // is still open.
      if (calls++ > 0) {
         throw IOException("disk gone");
      }
      const char text[] = "<r>";
      // The length leaves out the terminating zero, which would not be valid in XML text.
      const auto n = static_cast<int32_t>(std::strlen(text));
      EXPECT_GE(length, n);
      std::memcpy(buffer, text, n);
      return n;
   }
   void Close() override {}

private:
   int calls = 0;
};

TEST(XMLParserImpl, ReaderFailurePropagates) {
   Ref<XMLParser> parser = ParserWithLimits({});
   Ref<FailingReader> reader(new FailingReader());
   Ref<Object> result;
   // The reader's exception must come through with its own type and not as an XMLParseException.
   EXPECT_THROW(parser->Parse(*reader, result), IOException);
   EXPECT_FALSE(result);
   // The parser was left with an open element, so it has to start afresh for the next document.
   EXPECT_EQ(Failure(*parser, "<ok/>", false), "parsed");
}

TEST(XMLParserImpl, MalformedLimitFailsTheBuilder) {
   // The exception comes while the parser is being set up, before there is any text to parse.
   EXPECT_THROW(ParserWithLimits({{"pelion/xml/doc/maxDepth", "deep"}}), NumberFormatException);
}

TEST(XMLParserImpl, RoundTripMatchesXmllintCanonicalForm) {
   // The sample mixes a default and a prefixed namespace, unsorted attributes, escaped quotes, an
   // empty element written with two tags, and CDATA whose content ends in a bracket right before
   // the closing mark.
   const std::string original =
       "<?xml version=\"1.0\"?>\n<!--top-->\n"
       "<cfg xmlns=\"urn:d\" xmlns:x=\"urn:x\" b=\"&apos;q&quot;\" a=\"1 &amp; 2\">\n"
       "  <x:item id=\"3\">caf\xc3\xa9 &lt;tag&gt;</x:item>\n"
       "  <empty></empty>\n"
       "  <data><![CDATA[<raw> & ]]]></data>\n"
       "</cfg>\n";
   Ref<Document> doc = ParseText(original);
   const std::string written = Compact(*doc);
   // Canonical form evens out attribute order, quoting and empty tags, so two texts that differ
   // only in those give equal output.
   const TestSupport::LintResult want = TestSupport::RunXmllint("--c14n", original);
   const TestSupport::LintResult got = TestSupport::RunXmllint("--c14n", written);
   ASSERT_EQ(want.status, 0);
   ASSERT_EQ(got.status, 0) << written;
   EXPECT_EQ(got.output, want.output) << written;
   // The indented text is checked only for being well-formed and is not compared with the
   // original.
   EXPECT_EQ(TestSupport::RunXmllint("--noout", TestSupport::Pretty(*doc)).status, 0);
}

} // namespace
} // namespace Pelion::Xml
