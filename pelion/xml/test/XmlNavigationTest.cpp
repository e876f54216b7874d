// Element iteration that skips nil elements, and slash-path queries.
#include "pelion/xml/XmlNavigation.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XmlPath.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Pelion::Xml {
namespace {

// Tests element iteration that passes over nil elements and other nodes, and path queries that
// return the first value or all of them. NameOf turns a null element into "(none)", so a failed
// step shows up as a plain mismatch. Both path tests read kTree, whose children differ in what
// comes first inside them: text, an element or a comment.
std::string NameOf(const ElementNode* e) {
   return e == nullptr ? "(none)" : e->GetName();
}

TEST(XmlNavigation, SkipsNilElementsAndOtherNodes) {
   // Either attribute is enough to hide an element: e is skipped for xsi:null='1' although its
   // xsi:nil is false. That leaves b, whose nil is false, and f.
   Ref<Document> doc = TestSupport::ParseText(
       "<r> <a xsi:nil='1'/>t<b xsi:nil='false'/><c xsi:null='true'/><d xsi:nil='true'/>"
       "<e xsi:nil='false' xsi:null='1'/><!--x--><f/></r>");
   ElementNode* r = doc->GetRootElement();
   ElementNode* b = GetFirstChildElement(r);
   EXPECT_EQ(NameOf(b), "b");
   EXPECT_EQ(NameOf(GetNextSiblingElement(b)), "f");
   EXPECT_EQ(NameOf(FirstElementFrom(r->GetFirstChild())), "b");
   EXPECT_EQ(GetFirstChildElement(nullptr), nullptr);
   EXPECT_EQ(FirstElementFrom(nullptr), nullptr);
   EXPECT_EQ(GetNextSiblingElement(r), nullptr);
}

constexpr const char* kTree = "<r id='top'>"
                              "<b id='1'>one</b>"
                              "<b><v>two</v><v>three</v></b>"
                              "<c><!--x-->text</c>"
                              "<d><e/>text</d>"
                              "<p:v xmlns:p='u'>prefixed</p:v>"
                              "</r>";

TEST(GetPathValue, WalksFirstMatchesToTextOrAttribute) {
   Ref<Document> doc = TestSupport::ParseText(kTree);
   const ElementNode* r = doc->GetRootElement();
   struct Case {
      const char* path;
      const char* want; // null: not found
   };
   // The first step names the start element itself, and empty steps are ignored. Names match
   // without their prefix, so r/v finds p:v. Only the first match is followed: r/b/v fails because
   // the first b has no v, though the second has two.
   const Case cases[] = {
       {"r/b", "one"},           {"*/b/@id", "1"},          {"/r//b/", "one"},
       {"r/@id/ignored", "top"}, {"r/b/@missing", nullptr}, {"r/*", "one"},
       {"r/v", "prefixed"},      {"r/c", nullptr},          {"r/d", nullptr},
       {"r/b/v", nullptr},       {"x/b", nullptr},          {"", nullptr},
       {"/", nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      std::string value = "untouched";
      EXPECT_EQ(GetPathValue(r, c.path, value), c.want != nullptr);
      EXPECT_EQ(value, c.want != nullptr ? c.want : "untouched");
   }
}

TEST(GetPathValues, FollowsEveryMatchInDocumentOrder) {
   Ref<Document> doc = TestSupport::ParseText(kTree);
   const ElementNode* r = doc->GetRootElement();
   // The old entry must vanish, because the query replaces the vector's content.
   std::vector<std::string> values{"stale"};
   EXPECT_TRUE(GetPathValues(r, "r/*/v", values));
   EXPECT_EQ(values, (std::vector<std::string>{"two", "three"}));
   EXPECT_TRUE(GetPathValues(r, "r/b/@id", values));
   EXPECT_EQ(values, (std::vector<std::string>{"1"}));
   // All five children match, but only the first b and p:v begin with text.
   EXPECT_TRUE(GetPathValues(r, "*/*", values));
   EXPECT_EQ(values, (std::vector<std::string>{"one", "prefixed"}));
   EXPECT_FALSE(GetPathValues(r, "r/none", values));
   EXPECT_TRUE(values.empty());
   EXPECT_FALSE(GetPathValues(nullptr, "r", values));
}

} // namespace
} // namespace Pelion::Xml
