// The SAX driver: limits, namespaces, entity refusal and the composed error text.
#include "ostra/soapParse/ParseDocument.h"
#include "SoapParseTestSupport.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using Ostra::SoapParse::ContextHandler;
using Ostra::SoapParse::ParseDocument;
using SoapParseTest::Feed;

// Accepts every element and attribute and writes what it sees into a shared log.
class Recorder : public ContextHandler {
public:
   // The log is held by reference, so the string must outlive this recorder and its children,
   // which append to the same string.
   Recorder(std::string& log, std::string name) : log(log), name(std::move(name)) {}

   ContextHandler* SelectContextHandler(const std::string&, const std::string& ns,
                                        const std::string& localName, std::string&) override {
      log += "<" + ns + "|" + localName;
      // Replacing child destroys the previous sibling's recorder. That works because the sibling's
      // element has ended before the next start tag reaches this parent.
      child = std::make_unique<Recorder>(log, localName);
      return child.get();
   }
   bool AcceptsAttributes() override { return true; }
   bool SetAttribute(const std::string&, const std::string& ns, const std::string& localName,
                     const std::string& value, std::string&) override {
      log += " @" + ns + "|" + localName + "=" + value;
      return true;
   }
   bool OnCharacters(const char* text, int32_t length, std::string&) override {
      log.append(text, static_cast<size_t>(length));
      return true;
   }
   // Runs for the root handler too, so a complete document logs one closing bracket more than it
   // has elements.
   bool EndContext(std::string&) override {
      log += ">";
      return true;
   }
   // Adds the name alone. The line break before it and the position after it in the expected
   // errors come from the driver, which calls this from the innermost open context outwards.
   void AbortContext(std::string& error) override { error += "[" + name + "]"; }

private:
   std::string& log;
   std::string name;
   std::unique_ptr<Recorder> child;
};

struct Outcome {
   bool ok;
   std::string log;
   std::string error;
};

// Runs one document through a fresh driver with a Recorder as root. A limit of 0 means no limit,
// so a test can set one and leave the other off. A chunk smaller than the default splits the text
// over several feeds.
Outcome Parse(const std::string& text, int32_t maxDepth = 0, int32_t maxElements = 0,
              size_t chunk = 8172) {
   ParseDocument document(8172, maxDepth, maxElements);
   Outcome out;
   Recorder root(out.log, "root");
   document.PushHandler(&root);
   out.ok = Feed(document, text, out.error, chunk);
   return out;
}

std::string Nested(int depth) {
   std::string text;
   for (int i = 0; i < depth; ++i) {
      text += "<e>";
   }
   for (int i = 0; i < depth; ++i) {
      text += "</e>";
   }
   return text;
}

TEST(ParseDocument, DepthLimitAllowsExactlyTheMaximum) {
   EXPECT_TRUE(Parse(Nested(3), 3).ok);
   // The start tags are three characters each, so the fourth begins at column 9. It is refused and
   // gets no paragraph of its own; the error starts with the third element at column 6 and walks
   // outwards to the root.
   const Outcome deeper = Parse(Nested(4), 3);
   EXPECT_FALSE(deeper.ok);
   // Stopped before the parent was asked about the fourth element.
   EXPECT_EQ(deeper.log, "<|e<|e<|e");
   EXPECT_EQ(deeper.error, "XML element depth exceeds configured maximum 3"
                           "\n[e]\nat line 1, column 6"
                           "\n[e]\nat line 1, column 3"
                           "\n[e]\nat line 1, column 0"
                           "\n[root]\nat line 1, column 0");
}

TEST(ParseDocument, ElementLimitCountsEveryStartTag) {
   // a, b and c count as 1, 2 and 3. With a maximum of 2 the start of c is refused; b has ended by
   // then, so the error lists just a and the root.
   const std::string three = "<a>\n <b/>\n <c/>\n</a>";
   EXPECT_TRUE(Parse(three, 0, 3).ok);
   const Outcome over = Parse(three, 0, 2);
   EXPECT_FALSE(over.ok);
   EXPECT_EQ(over.error, "XML document element count exceeds configured maximum 2"
                         "\n[a]\nat line 1, column 0"
                         "\n[root]\nat line 1, column 0");
   // The limits hold whatever the chunking.
   EXPECT_FALSE(Parse(three, 0, 2, 1).ok);
}

TEST(ParseDocument, RefusesEveryEntityDeclaration) {
   const char* declarations[] = {
       "<!DOCTYPE a [<!ENTITY x \"boom\">]><a>&x;</a>",
       "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY y 'z'>\"> %p;]><a/>",
   };
   for (const char* text : declarations) {
      SCOPED_TRACE(text);
      const Outcome out = Parse(text);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.log, "");
      // rfind with position 0 can match only at the start, which makes this a starts-with test.
      EXPECT_EQ(out.error.rfind("entity definition rejected for ", 0), 0u) << out.error;
      EXPECT_NE(out.error.find(" - no entity definitions are allowed\n[root]"), std::string::npos);
   }
   // The position is that of the root context, column 0, and not that of the declaration, which
   // begins at column 13.
   EXPECT_EQ(Parse("<!DOCTYPE a [<!ENTITY x \"boom\">]><a/>").error,
             "entity definition rejected for x - no entity definitions are allowed"
             "\n[root]\nat line 1, column 0");
   // A declaration without entities is skipped; predefined entities and references expand.
   const Outcome plain = Parse("<!DOCTYPE a [<!ELEMENT a ANY>]><a>&lt;&#65;&amp;</a>");
   EXPECT_TRUE(plain.ok) << plain.error;
   // After the opening of a come the expanded left bracket, A for character 65 and the ampersand,
   // then one closing bracket for a and one for the root.
   EXPECT_EQ(plain.log, "<|a<A&>>");
   const Outcome unknown = Parse("<a>&zz;</a>");
   EXPECT_FALSE(unknown.ok);
   EXPECT_EQ(unknown.error.rfind("\nError returned by expat parser: ", 0), 0u) << unknown.error;
}

TEST(ParseDocument, ResolvesPrefixesWithinTheirScope) {
   struct Case {
      const char* text;
      bool ok;
      const char* log;
      const char* error;
   };
   // Declarations take effect on the element that carries them, so p:a is already in urn:p, and
   // they are not reported as attributes. The unprefixed attribute x is reported with the default
   // namespace urn:d.
   const Case cases[] = {
       {"<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" x=\"1\" p:y=\"2\"><b/></p:a>", true,
        "<urn:p|a @urn:d|x=1 @urn:p|y=2<urn:d|b>>>", ""},
       // An empty default declaration makes unprefixed names namespace-less again.
       {"<a xmlns=\"urn:d\"><b xmlns=\"\"/></a>", true, "<urn:d|a<|b>>>", ""},
       // An inner declaration hides the outer one until its element ends.
       {"<p:a xmlns:p=\"urn:1\" xmlns=\"urn:d\"><p:b xmlns:p=\"urn:2\"><c/></p:b><p:d/><e/></p:a>",
        true, "<urn:1|a<urn:2|b<urn:d|c>><urn:1|d><urn:d|e>>>", ""},
       // A repeated declaration is expat's duplicate-attribute error.
       {"<p:a xmlns:p=\"urn:1\" xmlns:p=\"urn:2\"/>", false, "", nullptr},
       {"<a xmlns:p=\"\"/>", false, "",
        "Definition for namespace prefix \"p\" has empty value\n[root]\nat line 1, column 0"},
       {"<r><a xmlns:p=\"urn:p\"/><p:b/></r>", false, "<|r<|a>",
        "Element tag p:b uses an undefined namespace prefix p"
        "\n[r]\nat line 1, column 0\n[root]\nat line 1, column 0"},
       {"<a q:x=\"1\"/>", false, "<|a",
        "Attribute name q:x uses an undefined namespace prefix q"
        "\n[a]\nat line 1, column 0\n[root]\nat line 1, column 0"},
       // "xmlnsfoo" is an ordinary attribute.
       {"<a xmlnsfoo=\"1\"/>", true, "<|a @|xmlnsfoo=1>>", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const Outcome out = Parse(c.text);
      EXPECT_EQ(out.ok, c.ok) << out.error;
      // For refused documents the log shows how far the driver got: a bad declaration or element
      // prefix stops it before the parent is asked, while a bad attribute prefix is found after
      // the element was selected.
      EXPECT_EQ(out.log, c.log);
      if (c.error != nullptr) {
         EXPECT_EQ(out.error, c.error);
      }
   }
}

TEST(ParseDocument, RefusesXsiNilOnAnyElement) {
   // The attribute is recognised by the namespace bound to its prefix and refused even with the
   // value false. The paragraphs begin at r, so v was not yet an open context.
   const Outcome out = Parse("<r xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
                             "<v i:nil=\"false\"/></r>");
   EXPECT_FALSE(out.ok);
   EXPECT_EQ(out.error, "\nAttribute i:nil not allowed on element v, which is not nillable."
                        "\n[r]\nat line 1, column 0\n[root]\nat line 1, column 0");
   // Without the schema-instance binding "nil" is an ordinary attribute.
   EXPECT_TRUE(Parse("<r xmlns:i=\"urn:other\"><v i:nil=\"true\"/></r>").ok);
}

TEST(ParseDocument, ExpatErrorsComeWithTheOpenElements) {
   ParseDocument document(8172, 0, 0);
   std::string log;
   Recorder root(log, "root");
   document.PushHandler(&root);
   std::string error;
   EXPECT_FALSE(Feed(document, "<a>\n  <b>text", error, 3));
   EXPECT_EQ(error, "\nError returned by expat parser: no element found"
                    "\n[b]\nat line 2, column 2"
                    "\n[a]\nat line 1, column 0"
                    "\n[root]\nat line 1, column 0");
   EXPECT_EQ(document.GetLastExpatError(), "no element found");
   EXPECT_EQ(document.GetLastExpatErrorLine(), 2u);
}

TEST(ParseDocument, CancelUnwindsAndResets) {
   ParseDocument document(8172, 0, 0);
   std::string log;
   Recorder root(log, "root");
   document.PushHandler(&root);
   std::string error;
   // Copies 6 bytes without the terminating null. Passing false below marks the chunk as not the
   // last, so a and b may stay open.
   std::memcpy(document.GetBuffer(), "<a><b>", 6);
   ASSERT_TRUE(document.ParseBuffer(6, false, error));
   // The caller's reason goes in first, because Cancel appends the context paragraphs to what
   // error already holds.
   error = "read failed";
   document.Cancel(error);
   EXPECT_EQ(error, "read failed\n[b]\nat line 1, column 3\n[a]\nat line 1, column 0"
                    "\n[root]\nat line 1, column 0");
   // The reset parser reads a new document.
   log.clear();
   error.clear();
   // Cancel unwound the root along with the elements, so a root has to be pushed again before the
   // next document.
   document.PushHandler(&root);
   EXPECT_TRUE(Feed(document, "<c/>", error)) << error;
   EXPECT_EQ(log, "<|c>>");
}

// A handler that fails or throws at one step.
class Failing : public ContextHandler {
public:
   explicit Failing(int mode) : mode(mode) {}
   ContextHandler* SelectContextHandler(const std::string&, const std::string&, const std::string&,
                                        std::string&) override {
      if (mode == 0) {
         throw Pelion::InvalidArgumentException("bad");
      }
      if (mode == 1) {
         throw 42;
      }
      // The same object serves as root and as the element's handler, so in mode 2 its StartContext
      // runs for the element and throws.
      return this;
   }
   bool StartContext(std::string&) override {
      if (mode == 2) {
         throw Pelion::NotSupportedException();
      }
      return true;
   }

private:
   int mode;
};

TEST(ParseDocument, HandlerExceptionsNeverCrossTheParser) {
   struct Case {
      int mode;
      const char* error;
   };
   // A library exception is followed by its own text, so just the introduction is given here. The
   // int has no text, and the empty line is where a name would stand, since Failing does not
   // override AbortContext.
   const Case cases[] = {
       {0, "Unexpected exception from SelectContextHandler: "},
       {1, "Unknown exception from SelectContextHandler()\n\nat line 1, column 0"},
       {2, "Unexpected exception from StartContext: "},
   };
   for (const Case& c : cases) {
      ParseDocument document(8172, 0, 0);
      Failing root(c.mode);
      document.PushHandler(&root);
      std::string error;
      EXPECT_FALSE(Feed(document, "<a/>", error));
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
   }
}

} // namespace
