// Serialization: escaping, layout, and refusal of what could not be read back.
#include "pelion/xml/XmlWriting.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/CDataNode.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Pelion::Xml {
namespace {

using TestSupport::Compact;
using TestSupport::Pretty;

// Tests the writing of XML trees, from single escaped strings up to whole documents. Small
// builders make elements, texts and comments, and the tests compare the compact or indented output
// with exact strings. Where exact strings are not enough, the output is read back by xmllint or by
// the project's own parser. Content that has no readable XML form is expected to end in
// InvalidArgumentException.
std::string Escaped(const std::string& text) {
   Ref<StringWriter> out = NewStringWriter();
   WriteEscaped(*out, text);
   return out->GetString();
}

TEST(WriteEscaped, ReplacesMarkupAndControlBytes) {
   struct Case {
      std::string text;
      std::string want;
   };
   // Control bytes become a percent sign and two lower-case hex digits, as 0x1b becomes %1b. Tab
   // and newline stay, a carriage return becomes a character reference, and 0x7f and UTF-8 bytes
   // pass unchanged.
   const Case cases[] = {
       {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},  {"\"x\">", "&quot;x&quot;&gt;"},
       {"\x07|\x1b|\x01\x1f", "%07|%1b|%01%1f"},     {"\t\n\r \x7f", "\t\n&#13; \x7f"},
       {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"}, {"", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(Escaped(c.text), c.want);
   }
}

TEST(WriteEscaped, RefusesNulBeforeWritingAnything) {
   Ref<StringWriter> out = NewStringWriter();
   // The explicit length 4 keeps the NUL in the string; built from the literal alone it would end
   // after "ab". The empty output then shows that the whole text is checked before its first byte
   // is written.
   EXPECT_THROW(WriteEscaped(*out, std::string("ab\0c", 4)), InvalidArgumentException);
   EXPECT_EQ(out->GetString(), "");
}

TEST(WriteIndent, TwoSpacesPerLevelAndNothingWhenCompact) {
   Ref<StringWriter> out = NewStringWriter();
   // Level -1 stands for compact output and is handed back unchanged, so it stays compact at every
   // depth. Any real level comes back one higher: 40 writes 80 blanks and returns 41.
   EXPECT_EQ(WriteIndent(*out, -1), -1);
   EXPECT_EQ(out->GetString(), "");
   EXPECT_EQ(WriteIndent(*out, 40), 41);
   EXPECT_EQ(out->GetString(), std::string(80, ' '));
}

Ref<ElementNode> Element(const std::string& name) {
   Ref<ElementNode> e;
   CreateElementNode("", name, e);
   return e;
}

Ref<TextNode> Text(const std::string& value) {
   Ref<TextNode> t;
   CreateTextNode(t);
   t->SetText(value);
   return t;
}

Ref<CommentNode> Comment(const std::string& value) {
   Ref<CommentNode> c;
   CreateCommentNode(c);
   c->SetText(value);
   return c;
}

TEST(Serialize, CompactAndIndentedLayout) {
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetVersion("1.0");
   Ref<ElementNode> a = Element("a"), b = Element("b"), c = Element("c");
   doc->AppendChild(a.Get());
   a->AppendChild(b.Get());
   // The temporary reference ends with this statement, so the text survives only because the tree
   // holds a reference of its own.
   b->AppendChild(Text("t").Get());
   a->AppendChild(c.Get());
   // The attributes are set in the order z, b, xmlns:a but expected as b, xmlns:a, z: the output
   // is sorted by full name, not by insertion.
   c->SetAttribute("z", "1");
   c->SetAttribute("b", "2");
   c->SetAttribute("xmlns:a", "u");
   EXPECT_EQ(Compact(*doc),
             "<?xml version=\"1.0\"?>\n<a><b>t</b><c b=\"2\" xmlns:a=\"u\" z=\"1\"/></a>");
   EXPECT_EQ(Pretty(*doc), "<?xml version=\"1.0\"?>\n<a>\n  <b>t</b>\n"
                           "  <c b=\"2\" xmlns:a=\"u\" z=\"1\"/>\n</a>");
}

TEST(Serialize, FirstChildDecidesTheLayout) {
   // Text first: no newlines, though the element child is still indented.
   Ref<ElementNode> mixed = Element("a");
   mixed->AppendChild(Text("t").Get());
   mixed->AppendChild(Element("b").Get());
   EXPECT_EQ(Pretty(*mixed), "<a>t  <b/></a>");

   // A comment first lays out, and its own newline leaves an empty line.
   Ref<ElementNode> commented = Element("a");
   commented->AppendChild(Comment("c").Get());
   commented->AppendChild(Element("b").Get());
   EXPECT_EQ(Pretty(*commented), "<a>\n  <!--c-->\n\n  <b/>\n</a>");
   // The newline after a comment belongs to the comment, so it appears in compact output too.
   EXPECT_EQ(Compact(*commented), "<a><!--c-->\n<b/></a>");
}

// Builds a document with `node` inside the root.
std::string WrapAndWrite(const Ref<Node>& node) {
   Ref<Document> doc;
   CreateDocument(doc);
   Ref<ElementNode> root = Element("r");
   doc->SetRootElement(root.Get());
   root->AppendChild(node.Get());
   return Compact(*doc);
}

TEST(Serialize, OutputReadsBackWithXmllint) {
   Ref<CDataNode> cdata;
   CreateCDataNode(cdata);
   // The terminator "]]>" is spread over two text children, so the writer has to look across their
   // border. The joined text a]]>b]]> is cut after each "]]", giving three sections that hold
   // "a]]", ">b]]" and ">".
   cdata->AppendChild(Text("a]]").Get());
   cdata->AppendChild(Text(">b]]>").Get());
   Ref<ElementNode> holder = Element("h");
   holder->SetAttribute("q", "\"'<&\x01");
   holder->AppendChild(Text("x\x02y & z").Get());
   holder->AppendChild(cdata.Get());
   // Single hyphens are allowed, even at the start; a double hyphen or one at the end is refused,
   // as the next test shows.
   holder->AppendChild(Comment("- a - b").Get());
   const std::string xml = WrapAndWrite(holder);
   EXPECT_EQ(xml, "<r><h q=\"&quot;&apos;&lt;&amp;%01\">x%02y &amp; z"
                  "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]><!--- a - b-->\n</h></r>");

   // The split section reads back as the one text it was; the comment's newline follows it.
   const TestSupport::LintResult lint = TestSupport::RunXmllint("--xpath 'string(//h)'", xml);
   // The first newline is the one written after the comment inside h, the second is added by
   // xmllint to its result.
   EXPECT_EQ(lint.status, 0);
   EXPECT_EQ(lint.output, "x%02y & za]]>b]]>\n\n");
   Ref<Document> back = TestSupport::ParseText(xml);
   std::string q;
   EXPECT_TRUE(back->GetRootElement()->FindChildElement("h")->GetAttribute("q", q));
   // Reading does not undo the percent form: the byte 0x01 was written as %01 and comes back as
   // those three characters.
   EXPECT_EQ(q, "\"'<&%01");
}

TEST(Serialize, RefusesWhatCouldNotBeReadBack) {
   using Build = std::function<Ref<Node>()>;
   // The node is built by a function so that its creation also runs inside EXPECT_THROW; a refusal
   // while building counts the same as one while writing.
   struct Case {
      const char* what;
      Build build;
   };
   const Case cases[] = {
       {"NUL in text", [] { return Ref<Node>(Text(std::string("a\0b", 3))); }},
       {"NUL in attribute",
        [] {
           Ref<ElementNode> e = Element("e");
           e->SetAttribute("a", std::string("\0", 1));
           return Ref<Node>(e);
        }},
       {"element name with a blank", [] { return Ref<Node>(Element("a b")); }},
       {"element name starting with a digit", [] { return Ref<Node>(Element("1a")); }},
       {"empty element name", [] { return Ref<Node>(Element("")); }},
       {"element name with invalid UTF-8", [] { return Ref<Node>(Element("a\xff")); }},
       {"bad prefix",
        [] {
           Ref<ElementNode> e;
           CreateElementNode("-p", "n", e);
           return Ref<Node>(e);
        }},
       {"attribute name with '='",
        [] {
           Ref<ElementNode> e = Element("e");
           e->SetAttribute("a=b", "v");
           return Ref<Node>(e);
        }},
       {"-- in comment", [] { return Ref<Node>(Comment("a--b")); }},
       {"comment ending in -", [] { return Ref<Node>(Comment("a-")); }},
       {"control byte in comment", [] { return Ref<Node>(Comment("a\x01")); }},
       {"control byte in CDATA",
        [] {
           Ref<CDataNode> c;
           CreateCDataNode(c);
           c->AppendChild(Text(std::string("\0", 1)).Get());
           return Ref<Node>(c);
        }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_THROW(WrapAndWrite(c.build()), InvalidArgumentException);
   }

   // This instruction sits beside the root at document level, a place WrapAndWrite cannot put a
   // node.
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetRootElement(Element("r").Get());
   Ref<ProcessingInstructionNode> pi;
   CreateProcessingInstructionNode(pi);
   pi->SetTarget("bad target");
   doc->AppendChild(pi.Get());
   EXPECT_THROW(Compact(*doc), InvalidArgumentException);
}

TEST(Serialize, AcceptsEveryKindOfValidName) {
   Ref<ElementNode> e;
   // The name mixes a two-byte UTF-8 letter with a hyphen, a digit, a dot and an underscore, which
   // are all allowed after the first character.
   CreateElementNode("p", "n\xc3\xa9-1.x_y", e);
   e->SetAttribute("xmlns:p", "u");
   // The prefix _a is not declared, which leaves the document well-formed; only the shape of the
   // name is on trial here.
   e->SetAttribute("_a:b.c", "v");
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetRootElement(e.Get());
   const std::string xml = Compact(*doc);
   EXPECT_EQ(TestSupport::RunXmllint("--noout", xml).status, 0) << xml;
}

} // namespace
} // namespace Pelion::Xml
