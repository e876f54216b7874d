// Link resolution over the linkables of a scope value.
#include "ostra/Link.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/Array.h"
#include "ostra/DataField.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// Records "Error(key or field, index)".
class RecordingHandler : public Ostra::LinkErrorHandler {
public:
   // Kept in the order of the calls. Tests compare the whole list, so an unexpected extra report
   // fails them too.
   std::vector<std::string> errors;

   // There is no key to show in this case, so the field name is recorded.
   void UnsetKey(Ostra::Any*, const Ostra::DataField* f, Ostra::DataObject*) override {
      errors.push_back("UnsetKey(" + f->GetName() + ")");
   }
   void EmptyKey(Ostra::Any*, const Ostra::DataField* f, Ostra::DataObject*) override {
      errors.push_back("EmptyKey(" + f->GetName() + ")");
   }
   // Neither of the clashing objects is recorded; the tests find out which one was kept by
   // resolving the key.
   void DuplicateKey(Ostra::Any*, const std::string& key, const Ostra::DataField*,
                     Ostra::DataObject*, Ostra::DataObject*) override {
      errors.push_back("DuplicateKey(" + key + ")");
   }
   void EmptyLink(Ostra::Any*, const Ostra::DataField*, int32_t index) override {
      errors.push_back("EmptyLink(" + std::to_string(index) + ")");
   }
   void UnresolvedLink(Ostra::Any*, const std::string& key, int32_t index) override {
      errors.push_back("UnresolvedLink(" + key + "," + std::to_string(index) + ")");
   }
   void TypeMismatch(Ostra::Any*, const Ostra::Type*, Ostra::DataObject*, int32_t) override {
      errors.push_back("TypeMismatch");
   }
};

using Errors = std::vector<std::string>;

// Builds a scope object, creates a resolver over it and looks up keys, with problems going to an
// error handler both while the scope is read and during lookups. The tests declare the handler
// before the resolver, so it is destroyed after the resolver that was given its address.
class LinkTest : public ::testing::Test {
protected:
   void SetUp() override { Ostra::InitTypes(); }

   static Ref<Ostratest::Item> Item(const std::string& key) {
      Ref<Ostratest::Item> item(new Ostratest::Item());
      item->SetKey(key);
      return item;
   }

   // A scope whose linkable field holds items with these keys.
   static Ref<Ostratest::Sample> Scope(const std::vector<Ref<Ostratest::Item>>& items) {
      Ref<Ostratest::Sample> sample(new Ostratest::Sample());
      for (const Ref<Ostratest::Item>& item : items) {
         sample->GetItems()->Append(item.Get());
      }
      return sample;
   }
};

TEST_F(LinkTest, ResolvesKeysToTheLinkablesOfTheScope) {
   Ref<Ostratest::Item> a = Item("a");
   Ref<Ostratest::Item> b = Item("b");
   Ref<Ostratest::Sample> scope = Scope({a, b});
   scope->SetItem(Item("c").Get()); // not a linkable field
   RecordingHandler handler;
   Ref<Ostra::LinkResolver> resolver;
   Ostra::CreateLinkResolver(scope.Get(), &handler, resolver);
   EXPECT_EQ(resolver->Resolve("a"), a.Get());
   EXPECT_EQ(resolver->Resolve("b"), b.Get());
   EXPECT_EQ(resolver->Resolve("c"), nullptr);
   // Index -1 stands for a single lookup, which has no position in a list.
   EXPECT_EQ(handler.errors, (Errors{"UnresolvedLink(c,-1)"}));

   handler.errors.clear();
   Ref<Ostra::Array<std::string>> keys(new Ostra::Array<std::string>({"b", "c", "a"}));
   // Starts with an entry to show that ResolveAll replaces the contents of the output.
   std::vector<Ostra::DataObject*> out{a.Get()};
   resolver->ResolveAll(keys.Get(), out);
   // Results keep the positions of the keys, with null in the place of one that is not found.
   EXPECT_EQ(out, (std::vector<Ostra::DataObject*>{b.Get(), nullptr, a.Get()}));
   // A miss in a list is reported twice: once as for a single lookup, with -1, and once with its
   // position, here 1.
   EXPECT_EQ(handler.errors, (Errors{"UnresolvedLink(c,-1)", "UnresolvedLink(c,1)"}));

   handler.errors.clear();
   EXPECT_EQ(resolver->Resolve(""), nullptr);
   // An empty key gives its own report and is then also reported as unresolved.
   EXPECT_EQ(handler.errors, (Errors{"EmptyLink(-1)", "UnresolvedLink(,-1)"}));

   Ref<Ostratest::Item> second = Item("a");
   // The key a is already taken, so the first object stays. The attempt is not remembered either:
   // once a is removed, second has to be added again before it can be found.
   resolver->AddLinkable(second.Get());
   EXPECT_EQ(resolver->Resolve("a"), a.Get());
   resolver->RemoveLinkable(a.Get());
   resolver->AddLinkable(second.Get());
   EXPECT_EQ(resolver->Resolve("a"), second.Get());
}

TEST_F(LinkTest, BadLinkablesAreReportedAndLeftOut) {
   Ref<Ostratest::Item> first = Item("a");
   Ref<Ostratest::Sample> scope = Scope({first, Item("a"), Item("")});
   RecordingHandler handler;
   Ref<Ostra::LinkResolver> resolver;
   Ostra::CreateLinkResolver(scope.Get(), &handler, resolver);
   // Both reports come from creating the resolver, before any lookup, and in the order of the
   // items. The first object with a key wins.
   EXPECT_EQ(handler.errors, (Errors{"DuplicateKey(a)", "EmptyKey(items)"}));
   EXPECT_EQ(resolver->Resolve("a"), first.Get());
}

TEST_F(LinkTest, ThePanicHandlerLogsAndReturns) {
   // Linked data comes from peers: errors are logged and the process goes on.
   Ref<Ostratest::Sample> scope = Scope({Item("a"), Item("a"), Item("")});
   Ostra::PanicLinkErrorHandler handler;
   Ref<Ostra::LinkResolver> resolver;
   Ostra::CreateLinkResolver(scope.Get(), &handler, resolver);
   EXPECT_EQ(resolver->Resolve("missing"), nullptr);
   Ref<Ostra::Array<std::string>> keys(new Ostra::Array<std::string>({"a", ""}));
   std::vector<Ostra::DataObject*> out;
   resolver->ResolveAll(keys.Get(), out);
   // Fatal on failure, because the next lines index into the vector.
   ASSERT_EQ(out.size(), 2u);
   EXPECT_NE(out[0], nullptr);
   EXPECT_EQ(out[1], nullptr);
   // Item a is reported where a Device is expected. Nothing is left to compare: the check is that
   // the call returns.
   resolver->ReportTypeMismatch(Ostra::GetType<Ostratest::Device>(), out[0], 0);
}

} // namespace
