// The exclusive canonical form against xmllint, and of subtrees whose namespaces come from
// ancestors.
#include "pelion/xml/security/SecurityCanonicalizer.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace Pelion::Xml::Security {
namespace {

using TestSupport::ParseText;
using TestSupport::RunXmllint;

std::string Canonical(const ElementNode& element) {
   std::string out;
   CanonicalizeExclusive(element, out);
   return out;
}

// xmllint writes the form with comments; in canonical text "<" only opens markup, so
// cutting the comments out leaves the form without them.
std::string XmllintWithoutComments(const std::string& xml) {
   const auto lint = RunXmllint("--exc-c14n", xml);
   EXPECT_EQ(lint.status, 0) << xml;
   return std::regex_replace(lint.output, std::regex("<!--[^]*?-->"), "");
}

const char* const kDocuments[] = {
    // Attribute order is by namespace URI then local name, not by the written name.
    R"(<r xmlns:z="urn:a" xmlns:a="urn:z" b="1" a:b="2" z:c="3" z:a="4" a="5"/>)",
    // Default namespace, redeclared, undeclared, and a prefix rebound inside.
    R"(<r xmlns="urn:d" xmlns:p="urn:p"><p:c><d xmlns="urn:e"><e xmlns=""><p:f xmlns:p="urn:q" p:x="1"/></e></d></p:c><g/></r>)",
    // Declarations only where used, once per binding; unused ones vanish.
    R"(<r xmlns:u="urn:unused" xmlns:p="urn:p" xmlns:q="urn:q"><a q:x="1"><p:b/><p:c q:y="2"/></a></r>)",
    // Declarations in unsorted order, and the default declared empty at the top.
    R"(<p:r xmlns:q="urn:q" xmlns="" xmlns:p="urn:p"><q:s/><t/></p:r>)",
    // Entities and character references in text and attributes; quotes and tabs.
    R"(<!DOCTYPE r [<!ENTITY e "one &amp; two">]><r a="&lt;&amp;&gt;&quot;'&#9;&#10;&#13;" b="&e;">&lt;&amp;&gt;"'&e;&#x41;&#233;</r>)",
    // Carriage returns: a reference survives in text, a raw one becomes a line feed.
    "<r a=\"x&#13;y\">a&#13;b\r\nc\rd</r>",
    // Comments drop out wherever they stand; whitespace stays as it is.
    "<r>\n  <!-- one -->\n  <a> x </a>\t<!--two--><b/>\n</r>",
    // CDATA becomes escaped text; the xml prefix never gets a declaration.
    R"(<r xml:lang="en"><![CDATA[<b> & ]]]]><![CDATA[> ]]></r>)",
    // Multi-byte text passes through; multi-byte names sort by code point.
    "<r \xC3\xA4=\"1\" z=\"2\" a=\"\xC3\xA9\" xmlns:\xC3\xA9=\"urn:b\" xmlns:b=\"urn:a\" "
    "\xC3\xA9:k=\"3\" b:k=\"4\" b:\xC3\xA0=\"5\">\xE2\x82\xAC \xF0\x9F\x98\x80</r>",
};

TEST(CanonicalizeExclusive, MatchesXmllintOnDocuments) {
   for (const char* xml : kDocuments) {
      SCOPED_TRACE(xml);
      const Ref<Document> document = ParseText(xml);
      EXPECT_EQ(Canonical(*document->GetRootElement()), XmllintWithoutComments(xml));
   }
}

struct SubtreeCase {
   const char* xml;
   const char* path; // local names from the root's children down
   const char* want;
};

// xmllint has no subtree form; these are the forms the ancestors' namespaces imply.
const SubtreeCase kSubtrees[] = {
    {R"(<r xmlns="urn:d" xmlns:p="urn:p" xmlns:q="urn:q"><p:b q:x="1"><c/></p:b></r>)", "b",
     R"(<p:b xmlns:p="urn:p" xmlns:q="urn:q" q:x="1"><c xmlns="urn:d"></c></p:b>)"},
    // An unbound default below a bound one needs xmlns="" only under a written default.
    {R"(<r xmlns="urn:d"><a xmlns=""><b/></a></r>)", "a", R"(<a><b></b></a>)"},
    {R"(<r xmlns="urn:d"><a><b xmlns=""/></a></r>)", "a",
     R"(<a xmlns="urn:d"><b xmlns=""></b></a>)"},
    // A body signed by id: the envelope's other declarations stay out.
    {R"(<s:E xmlns:s="urn:s" xmlns:x="urn:x"><s:H/><s:B xmlns:u="urn:u" u:Id="body"><m xmlns="urn:m">t</m></s:B></s:E>)",
     "B", R"(<s:B xmlns:s="urn:s" xmlns:u="urn:u" u:Id="body"><m xmlns="urn:m">t</m></s:B>)"},
};

TEST(CanonicalizeExclusive, TakesNamespacesOfAncestors) {
   for (const auto& c : kSubtrees) {
      SCOPED_TRACE(c.xml);
      const Ref<Document> document = ParseText(c.xml);
      const ElementNode* element = document->GetRootElement()->FindChildElement(c.path);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(Canonical(*element), c.want);
   }
}

TEST(CanonicalizeExclusive, RefusesUndeclaredPrefixes) {
   for (const char* xml : {"<r><p:a/></r>", "<r><a p:x=\"1\"/></r>"}) {
      SCOPED_TRACE(xml);
      // The parser does not process namespaces, so these reach the tree.
      const Ref<Document> document = ParseText(xml);
      std::string out = "kept";
      EXPECT_THROW(CanonicalizeExclusive(*document->GetRootElement(), out),
                   InvalidArgumentException);
      EXPECT_EQ(out, "kept");
   }
}

TEST(CanonicalizeExclusive, WritesHandBuiltTreesAsParsedOnes) {
   // A tree built by hand, as a signer builds its elements, with text that needs escaping.
   Ref<ElementNode> root;
   CreateElementNode("ds", "Signature", root);
   root->SetAttribute("xmlns:ds", "urn:ds");
   Ref<ElementNode> child;
   CreateElementNode("ds", "Value", child);
   child->SetAttribute("Algorithm", "a\"b");
   Ref<TextNode> text;
   CreateTextNode(text);
   text->SetText("x<y\r");
   child->AppendChildText(text.Get());
   root->AppendChildElement(child.Get());
   EXPECT_EQ(
       Canonical(*root),
       R"(<ds:Signature xmlns:ds="urn:ds"><ds:Value Algorithm="a&quot;b">x&lt;y&#xD;</ds:Value></ds:Signature>)");
   EXPECT_EQ(Canonical(*child),
             R"(<ds:Value xmlns:ds="urn:ds" Algorithm="a&quot;b">x&lt;y&#xD;</ds:Value>)");
}

} // namespace
} // namespace Pelion::Xml::Security
