// Attributes, qualified and expanded names, and namespace-aware lookups on elements.
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace Pelion::Xml {
namespace {

// Checks an element's attributes, its names and the lookups that depend on namespaces. The first
// test changes an element built by hand, and the other two parse kScoped and query the resulting
// tree. In that text p means u under r but v under s, so the same qualified name gives different
// expanded names depending on where it stands.
TEST(ElementNodeImpl, AttributesAddReplaceRemoveAndList) {
   Ref<ElementNode> e;
   CreateElementNode("p", "n", e);
   EXPECT_EQ(e->GetQualifiedName(), "p:n");
   // This element was not parsed, so it has no source line and reports -1.
   EXPECT_EQ(e->GetLine(), -1);
   // The stale entry shows that GetAttributes clears the map it is given instead of adding to it.
   std::map<std::string, std::string> all{{"stale", "x"}};
   e->GetAttributes(all);
   EXPECT_TRUE(all.empty());

   e->SetAttribute("z", "1");
   e->SetAttribute("b", "2");
   e->SetAttribute("z", "3");
   std::string value = "untouched";
   // A failed lookup returns false and must leave the caller's string as it was.
   EXPECT_FALSE(e->GetAttribute("missing", value));
   EXPECT_EQ(value, "untouched");
   EXPECT_TRUE(e->GetAttribute("z", value));
   EXPECT_EQ(value, "3");
   e->GetAttributes(all);
   EXPECT_EQ(all, (std::map<std::string, std::string>{{"b", "2"}, {"z", "3"}}));
   EXPECT_TRUE(e->RemoveAttribute("b"));
   EXPECT_FALSE(e->RemoveAttribute("b"));

   // An empty prefix also drops the colon, so the qualified name is "m" and not ":m".
   e->SetPrefix("");
   e->SetName("m");
   EXPECT_EQ(e->GetQualifiedName(), "m");
}

// r declares a default namespace d and p=u; s redeclares p as v.
constexpr const char* kScoped = "<r xmlns='d' xmlns:p='u' id='1' p:id='2'>"
                                "<x/><p:x/><q:x xmlns:q='u'/>"
                                "<s xmlns:p='v'><p:x/><x/></s></r>";

TEST(ElementNodeImpl, ResolvesPrefixesThroughTheNearestDeclaration) {
   Ref<Document> doc = TestSupport::ParseText(kScoped);
   ElementNode* r = doc->GetRootElement();
   ElementNode* s = r->FindChildElement("s");
   // The search goes by local name and takes the first match, so this is p:x and not the plain x
   // after it.
   ElementNode* innerPx = s->FindChildElement("x");

   std::string uri = "untouched";
   EXPECT_TRUE(innerPx->LookupNamespaceURI("p", uri));
   EXPECT_EQ(uri, "v");
   // The empty prefix asks for the default namespace. Since s declares none, the search climbs to
   // r and finds d.
   EXPECT_TRUE(innerPx->LookupNamespaceURI("", uri));
   EXPECT_EQ(uri, "d");
   uri = "untouched";
   EXPECT_FALSE(innerPx->LookupNamespaceURI("none", uri));
   EXPECT_EQ(uri, "untouched");
   EXPECT_EQ(innerPx->GetExpandedName(), std::make_pair(std::string("v"), std::string("x")));

   std::string value;
   // A default namespace does not apply to attributes, so the plain id is found under the empty
   // URI and not under d, while p:id is found under u.
   EXPECT_TRUE(r->GetAttributeNS({"", "id"}, value));
   EXPECT_EQ(value, "1");
   EXPECT_TRUE(r->GetAttributeNS({"u", "id"}, value));
   EXPECT_EQ(value, "2");
   EXPECT_FALSE(r->GetAttributeNS({"d", "id"}, value));
}

TEST(ElementNodeImpl, FindsElementsByExpandedName) {
   Ref<Document> doc = TestSupport::ParseText(kScoped);
   ElementNode* r = doc->GetRootElement();
   ElementNode* s = r->FindChildElement("s");
   auto Qualified = [](const ElementNode* e) { return e ? e->GetQualifiedName() : "(none)"; };

   // An unprefixed element matches the empty URI whatever default namespace is above it.
   EXPECT_EQ(Qualified(r->FindChildElementNS({"", "x"})), "x");
   // The same x also matches d, the default namespace it inherits from r.
   EXPECT_EQ(Qualified(r->FindChildElementNS({"d", "x"})), "x");
   ElementNode* px = r->FindChildElementNS({"u", "x"});
   EXPECT_EQ(Qualified(px), "p:x");
   // q:x declares its own prefix.
   EXPECT_EQ(Qualified(px->FindNextSiblingElementNS({"u", "x"})), "q:x");
   // Below s, p means v.
   EXPECT_EQ(Qualified(s->FindChildElementNS({"u", "x"})), "(none)");
   EXPECT_EQ(Qualified(s->FindChildElementNS({"v", "x"})), "p:x");
   // Although p is bound to u where s stands, s carries no prefix, so u does not match it.
   EXPECT_EQ(Qualified(r->FindChildElementNS({"u", "s"})), "(none)");
}

} // namespace
} // namespace Pelion::Xml
