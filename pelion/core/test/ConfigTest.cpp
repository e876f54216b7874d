// Tests of the configuration tree and its views.
#include "pelion/core/Config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pelion/core/ConfigBase.h"
#include "pelion/core/Exception.h"

namespace {

using Pelion::AlreadyExistsException;
using Pelion::InvalidArgumentException;
using Pelion::NotSupportedException;
using Pelion::NumberFormatException;
using Pelion::Ref;
using Pelion::Service::Config;
using Pelion::Service::CreateScratchConfig;
using View = Pelion::Service::Config::View;
using Strings = std::vector<std::string>;

struct Fixture : ::testing::Test {
   Fixture() {
      CreateScratchConfig(config);
      config->GetRootView(root);
   }

   Strings Children(const std::string& path) const {
      Strings out;
      root->GetChildren(path, out);
      return out;
   }

   std::string Get(View* view, const std::string& path) const {
      std::string out = "(none)";
      view->GetString(path, out);
      return out;
   }

   Ref<Config> config;
   Ref<View> root;
};

// Runs `call`, expecting an exception of type E with exactly `message`.
template <typename E, typename F> void ExpectThrowWith(F call, const std::string& message) {
   try {
      call();
      ADD_FAILURE() << "no exception, expected: " << message;
   } catch (const E& e) {
      EXPECT_EQ(e.what(), message);
   }
}

// A view of another implementation, which the tree operations must refuse.
struct ForeignView : Pelion::ObjectImpl, View {
   bool GetInt(const std::string&, int32_t&) const override { return false; }
   bool GetLong(const std::string&, int32_t&) const override { return false; }
   bool GetInt64(const std::string&, int64_t&) const override { return false; }
   bool GetBool(const std::string&, bool&) const override { return false; }
   bool GetDouble(const std::string&, double&) const override { return false; }
   bool GetString(const std::string&, std::string&) const override { return false; }
   void SetString(const std::string&, const std::string&) override {}
   void SetString(const std::string&, const char*) override {}
   void SetInt(const std::string&, int32_t) override {}
   void SetInt64(const std::string&, int64_t) override {}
   void SetBool(const std::string&, bool) override {}
   void SetDouble(const std::string&, double) override {}
   bool Remove(const std::string&) override { return false; }
   bool Exists(const std::string&) const override { return false; }
   bool GetView(const std::string&, Ref<View>&) const override { return false; }
   void Replace(const std::string&, View*) override {}
   void Merge(View*, bool) override {}
   bool GetChildren(const std::string&, Strings&) const override { return false; }
   bool GetChildrenNamed(const std::string&, const std::string&, Strings&) const override {
      return false;
   }
   void AddConfig(const std::string&, Config*) override {}
   void GetNextChildId(const std::string&, std::string&) const override {}
};

using ConfigPaths = Fixture;

TEST_F(ConfigPaths, SpellingsOfOnePathReachOneNode) {
   root->SetString("a/b", "v");
   for (const char* path : {"a/b", "a//b/", "/a/b", "//a///b//"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Get(root.Get(), path), "v");
   }
   Ref<View> a;
   ASSERT_TRUE(root->GetView("a", a));
   EXPECT_EQ(Get(a.Get(), "b"), "v");
   EXPECT_EQ(Get(a.Get(), "/b/"), "v");
}

TEST_F(ConfigPaths, IdsAreAddressedOnlyWithBrackets) {
   struct Case {
      const char* path;
      const char* value;
   };
   const Case kCases[] = {
       {"a", "plain"},     {"a[x]", "x"}, {"a[]", "empty id"}, {"a[b]c]", "id with brackets"},
       {"[7]", "no name"},
   };
   for (const auto& c : kCases)
      root->SetString(c.path, c.value);
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(Get(root.Get(), c.path), c.value);
   }
   EXPECT_EQ(Children(""), (Strings{"[7]", "a", "a[]", "a[b]c]", "a[x]"}));
   EXPECT_FALSE(root->Exists("a[y]"));
}

TEST_F(ConfigPaths, AnOpenBracketWithoutClosingOneIsRefused) {
   for (const char* path : {"a[", "a[1]x", "[", "ok/a[1"}) {
      SCOPED_TRACE(path);
      ExpectThrowWith<InvalidArgumentException>([&] { root->SetString(path, "v"); },
                                                "Invalid argument");
   }
   // The failed set took its half-made path out again.
   EXPECT_EQ(Children(""), Strings{});
   // Reads parse the elements up to the first missing node.
   EXPECT_THROW(root->Exists("a[1]x"), InvalidArgumentException);
   EXPECT_FALSE(root->Exists("missing/a["));
}

TEST_F(ConfigPaths, ChildrenAreListedInKeyOrder) {
   for (const char* key : {"b", "a[2]", "a", "a[10]", "ab"})
      root->SetString(key, "v");
   EXPECT_EQ(Children(""), (Strings{"a", "a[10]", "a[2]", "ab", "b"}));

   Strings named{"stale"};
   EXPECT_TRUE(root->GetChildrenNamed("/", "a", named));
   EXPECT_EQ(named, (Strings{"a", "a[10]", "a[2]"}));
   EXPECT_FALSE(root->GetChildrenNamed("", "c", named));
   EXPECT_EQ(named, Strings{});

   Strings none{"stale"};
   EXPECT_FALSE(root->GetChildren("b", none)); // a leaf
   EXPECT_EQ(none, Strings{});
   EXPECT_FALSE(root->GetChildren("missing", none));
}

TEST_F(ConfigPaths, RepeatedElementsTakeTheNextFourDigitId) {
   struct Case {
      Strings ids; // children "item[<id>]" of "list"; "-" adds "item" without id
      const char* path;
      const char* want; // null: throws
   };
   const Case kCases[] = {
       {{}, "list/item", "0000"},
       {{"0000", "0007"}, "list/item", "0008"},
       {{"0000", "0001"}, "list/item", "0002"},
       {{"0009"}, "list/item", "0010"},
       {{"9999"}, "list/item", "99990000"},
       {{"12345"}, "list/item", "12346"},
       {{"abc"}, "list/item", "abc0000"},
       {{"x12"}, "list/item", "x120000"},
       {{"-", "0003"}, "list/item", "0004"},
       {{"0003"}, "list/item/", "0000"},
       {{"0003"}, "list/thing", "0000"},
       {{"-"}, "list/item", nullptr},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.path + (" after " + std::to_string(c.ids.size()) + " ids"));
      root->Remove("");
      root->SetString("list/other/x", "keeps list when it has no items");
      for (const auto& id : c.ids) {
         root->SetString(id == "-" ? "list/item/v" : "list/item[" + id + "]/v", "1");
      }
      std::string got = "unchanged";
      if (c.want == nullptr) {
         ExpectThrowWith<InvalidArgumentException>([&] { root->GetNextChildId(c.path, got); },
                                                   "Invalid argument");
      } else {
         root->GetNextChildId(c.path, got);
         EXPECT_EQ(got, c.want);
      }
   }
   std::string got;
   root->Remove("");
   root->GetNextChildId("missing/item", got);
   EXPECT_EQ(got, "0000");
   ExpectThrowWith<InvalidArgumentException>([&] { root->GetNextChildId("//", got); },
                                             "Invalid argument");
}

using ConfigGetters = Fixture;

TEST_F(ConfigGetters, IntegersParseInBaseTenAndClamp) {
   struct Case {
      const char* text;
      int64_t want32;
      int64_t want64;
      bool throws;
   };
   const int64_t max32 = std::numeric_limits<int32_t>::max();
   const int64_t min32 = std::numeric_limits<int32_t>::min();
   const int64_t max64 = std::numeric_limits<int64_t>::max();
   const int64_t min64 = std::numeric_limits<int64_t>::min();
   const Case kCases[] = {
       {"42", 42, 42, false},
       {"  42", 42, 42, false},
       {"+7", 7, 7, false},
       {"-12", -12, -12, false},
       {"", 0, 0, false},
       {"99999999999", max32, 99999999999, false},
       {"-99999999999", min32, -99999999999, false},
       {"99999999999999999999", max32, max64, false},
       {"-99999999999999999999", min32, min64, false},
       {"0x10", 0, 0, true},
       {"42 ", 0, 0, true},
       {"4x", 0, 0, true},
       {"-", 0, 0, true},
       {"  ", 0, 0, true},
       {"1.5", 0, 0, true},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string("'") + c.text + "'");
      root->SetString("n", c.text);
      int32_t asInt = -1;
      int32_t asLong = -1;
      int64_t asInt64 = -1;
      if (c.throws) {
         const char* message = "Config Value not an integer";
         ExpectThrowWith<NumberFormatException>([&] { root->GetInt("n", asInt); }, message);
         ExpectThrowWith<NumberFormatException>([&] { root->GetLong("n", asLong); }, message);
         ExpectThrowWith<NumberFormatException>([&] { root->GetInt64("n", asInt64); }, message);
         EXPECT_EQ(asInt, -1);
         EXPECT_EQ(asLong, -1);
         EXPECT_EQ(asInt64, -1);
      } else {
         EXPECT_TRUE(root->GetInt("n", asInt));
         EXPECT_TRUE(root->GetLong("n", asLong));
         EXPECT_TRUE(root->GetInt64("n", asInt64));
         EXPECT_EQ(asInt, c.want32);
         EXPECT_EQ(asLong, c.want32);
         EXPECT_EQ(asInt64, c.want64);
      }
   }
}

TEST_F(ConfigGetters, BooleansAreTrueOrFalseInAnyCase) {
   struct Case {
      const char* text;
      bool want;
      bool throws;
   };
   const Case kCases[] = {
       {"true", true, false},  {"TRUE", true, false},  {"False", false, false},
       {"yes", false, true},   {"1", false, true},     {"", false, true},
       {" true", false, true}, {"true ", false, true}, {"truex", false, true},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string("'") + c.text + "'");
      root->SetString("b", c.text);
      bool got = !c.want;
      if (c.throws) {
         bool untouched = true;
         ExpectThrowWith<NumberFormatException>([&] { root->GetBool("b", untouched); },
                                                "Config Value not a boolean");
         EXPECT_TRUE(untouched);
      } else {
         EXPECT_TRUE(root->GetBool("b", got));
         EXPECT_EQ(got, c.want);
      }
   }
}

TEST_F(ConfigGetters, DoublesTakeTheWholeText) {
   struct Case {
      const char* text;
      double want;
      bool throws;
   };
   const Case kCases[] = {
       {"1.5", 1.5, false}, {"-2e3", -2000, false}, {" 0.25", 0.25, false}, {"", 0, false},
       {"1.5x", 0, true},   {"1.5 ", 0, true},      {"abc", 0, true},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string("'") + c.text + "'");
      root->SetString("d", c.text);
      double got = -1;
      if (c.throws) {
         ExpectThrowWith<NumberFormatException>([&] { root->GetDouble("d", got); },
                                                "Config value not a double");
         EXPECT_EQ(got, -1);
      } else {
         EXPECT_TRUE(root->GetDouble("d", got));
         EXPECT_EQ(got, c.want);
      }
   }
}

TEST_F(ConfigGetters, AMissingValueLeavesTheOutputAlone) {
   root->SetString("inner/leaf", "x"); // "inner" exists but holds no value
   for (const char* path : {"missing", "inner", "inner/leaf/deeper"}) {
      SCOPED_TRACE(path);
      int32_t i = 3;
      int64_t l = 4;
      bool b = true;
      double d = 5;
      std::string s = "six";
      EXPECT_FALSE(root->GetInt(path, i));
      EXPECT_FALSE(root->GetLong(path, i));
      EXPECT_FALSE(root->GetInt64(path, l));
      EXPECT_FALSE(root->GetBool(path, b));
      EXPECT_FALSE(root->GetDouble(path, d));
      EXPECT_FALSE(root->GetString(path, s));
      EXPECT_FALSE(root->Exists(path));
      EXPECT_EQ(i, 3);
      EXPECT_EQ(l, 4);
      EXPECT_TRUE(b);
      EXPECT_EQ(d, 5);
      EXPECT_EQ(s, "six");
   }
}

using ConfigSetters = Fixture;

TEST_F(ConfigSetters, TypedValuesAreStoredAsText) {
   root->SetInt("int", std::numeric_limits<int32_t>::min());
   root->SetInt64("int64", -5);
   root->SetInt64("big", std::numeric_limits<int64_t>::min());
   root->SetBool("yes", true);
   root->SetBool("no", false);
   root->SetDouble("tenth", 0.1);
   root->SetDouble("huge", 1e20);
   root->SetDouble("long", 0.1234567);
   root->SetString("text", std::string("with\0nul", 8));
   const std::pair<const char*, std::string> kWant[] = {
       {"int", "-2147483648"}, {"int64", "-5"},      {"big", "-9223372036854775808"},
       {"yes", "true"},        {"no", "false"},      {"tenth", "0.1"},
       {"huge", "1e+20"},      {"long", "0.123457"}, {"text", std::string("with\0nul", 8)},
   };
   for (const auto& [path, want] : kWant)
      EXPECT_EQ(Get(root.Get(), path), want) << path;
}

TEST_F(ConfigSetters, APathThroughAValueIsRefusedAndLeavesNoNode) {
   root->SetString("a", "v");
   ExpectThrowWith<InvalidArgumentException>(
       [&] { root->SetString("a/b", "w"); },
       "Invalid argument : Cannot create path a/b. Element a already has value v");
   ExpectThrowWith<InvalidArgumentException>([&] { root->SetString("/b//x[", "w"); },
                                             "Invalid argument");
   EXPECT_EQ(Children(""), Strings{"a"});
   EXPECT_EQ(Get(root.Get(), "a"), "v");

   root->SetString("p/q", "1");
   ExpectThrowWith<InvalidArgumentException>(
       [&] { root->SetString("p/q/r/s", "w"); },
       "Invalid argument : Cannot create path p/q/r/s. Element q already has value 1");
   EXPECT_EQ(Children("p"), Strings{"q"});
}

TEST_F(ConfigSetters, ANodeWithChildrenTakesNoValue) {
   root->SetString("a/b", "v");
   ExpectThrowWith<InvalidArgumentException>(
       [&] { root->SetString("a", "w"); },
       "Invalid argument : Config::View::Set failed. Node a already has a child.");
   EXPECT_EQ(Get(root.Get(), "a/b"), "v");
   EXPECT_FALSE(root->Exists("a"));
}

TEST_F(ConfigSetters, RemoveTakesAncestorsThatWouldBeLeftEmpty) {
   root->SetString("a/b/c", "1");
   EXPECT_TRUE(root->Remove("a/b/c"));
   EXPECT_EQ(Children(""), Strings{});

   root->SetString("a/b/c", "1");
   root->SetString("a/d", "2");
   root->SetString("z", "3");
   EXPECT_TRUE(root->Remove("a/b/c"));
   EXPECT_EQ(Children(""), (Strings{"a", "z"}));
   EXPECT_EQ(Children("a"), Strings{"d"});

   EXPECT_FALSE(root->Remove("a/b"));
   EXPECT_TRUE(root->Remove("/"));
   EXPECT_EQ(Children(""), Strings{});
}

using ConfigViews = Fixture;

TEST_F(ConfigViews, AViewOfAMissingPathWorksOnceThePathExists) {
   Ref<View> view;
   EXPECT_FALSE(config->GetView("x/y", view));
   ASSERT_TRUE(view);
   EXPECT_EQ(Get(view.Get(), "k"), "(none)");
   view->SetString("k", "v");
   EXPECT_EQ(Get(root.Get(), "x/y/k"), "v");
   EXPECT_TRUE(config->GetView("x/y", view));

   // A second view of the same path sees the node the first one created.
   Ref<View> other;
   EXPECT_TRUE(root->GetView("x", other));
   EXPECT_EQ(Get(other.Get(), "y/k"), "v");
}

TEST_F(ConfigViews, AViewFollowsItsPathAfterTheNodeWasReplaced) {
   root->SetString("x/y/k", "old");
   Ref<View> view;
   ASSERT_TRUE(root->GetView("x/y", view));
   EXPECT_EQ(Get(view.Get(), "k"), "old");

   root->Remove("x");
   EXPECT_EQ(Get(view.Get(), "k"), "(none)");
   root->SetString("x/y/k", "new");
   EXPECT_EQ(Get(view.Get(), "k"), "new");
}

TEST_F(ConfigViews, ViewsOutlivingTheirConfigurationSeeAnEmptyTree) {
   root->SetString("a", "1");
   Ref<View> view;
   config->GetView("", view);
   config.Reset();
   EXPECT_FALSE(view->Exists("a"));
   EXPECT_FALSE(root->Exists("a"));
   view->SetString("b", "2"); // still usable
   EXPECT_EQ(Get(root.Get(), "b"), "2");
}

TEST_F(ConfigViews, AScratchConfigurationHasNoBackend) {
   EXPECT_THROW(config->Load(), NotSupportedException);
   EXPECT_THROW(config->Save(), NotSupportedException);
   EXPECT_TRUE(config->IsInMemory());
   EXPECT_FALSE(config->IsReadOnly());
}

using ConfigDefaults = Fixture;

TEST_F(ConfigDefaults, OnlyValueReadsFallBackToTheBaseTree) {
   Ref<View> base;
   config->GetBaseRootView(base);
   base->SetString("log/level", "info");
   base->SetString("log/size", "10");
   base->SetString("shared", "base");
   root->SetString("shared", "main");
   root->SetString("log/name", "kel");

   EXPECT_EQ(Get(root.Get(), "log/level"), "info");
   EXPECT_EQ(Get(root.Get(), "shared"), "main");
   EXPECT_TRUE(root->Exists("log/level"));
   int32_t size = 0;
   EXPECT_TRUE(root->GetInt("log/size", size)); // typed getters read through GetString
   EXPECT_EQ(size, 10);

   EXPECT_EQ(Children("log"), Strings{"name"});
   Ref<View> unused;
   EXPECT_FALSE(config->GetView("log/level", unused));
   EXPECT_FALSE(root->GetView("log/level", unused));
   EXPECT_FALSE(root->Remove("log/level"));
   EXPECT_EQ(Get(base.Get(), "log/level"), "info");

   // A view below the root falls back at its own path.
   Ref<View> log;
   root->GetView("log", log);
   EXPECT_EQ(Get(log.Get(), "level"), "info");
   EXPECT_EQ(Get(log.Get(), "name"), "kel");
}

TEST_F(ConfigDefaults, BaseViewsReportWhatTheBaseTreeHolds) {
   Ref<View> base;
   EXPECT_FALSE(config->GetBaseView("app", base));
   base->SetString("dir", "/tmp");
   EXPECT_TRUE(config->GetBaseView("app", base));
   EXPECT_EQ(Get(base.Get(), "dir"), "/tmp");
   EXPECT_EQ(Get(root.Get(), "app/dir"), "/tmp");
   EXPECT_EQ(Children(""), Strings{});
   // The base tree has no defaults of its own.
   root->SetString("app/other", "main only");
   EXPECT_FALSE(base->Exists("other"));
}

TEST_F(ConfigDefaults, ReplacingTheBaseTreeWithAnotherConfiguration) {
   // Start-up: values set in code become the defaults behind the file's values.
   Ref<Config> inCode;
   CreateScratchConfig(inCode);
   Ref<View> codeRoot;
   inCode->GetRootView(codeRoot);
   codeRoot->SetString("log/name", "kel");
   codeRoot->SetString("log/directory", "/var/log");
   root->SetString("log/directory", "/data/log");

   Ref<View> base;
   config->GetBaseRootView(base);
   base->SetString("stale", "dropped by the replace");
   base->Replace("/", codeRoot.Get());

   EXPECT_EQ(Get(root.Get(), "log/name"), "kel");
   EXPECT_EQ(Get(root.Get(), "log/directory"), "/data/log");
   EXPECT_FALSE(root->Exists("stale"));
   // The copy is independent of its source.
   codeRoot->SetString("log/name", "changed");
   EXPECT_EQ(Get(root.Get(), "log/name"), "kel");
}

using ConfigTrees = Fixture;

TEST_F(ConfigTrees, ReplaceEmptiesTheViewThenCopiesTheSource) {
   root->SetString("target/old", "1");
   root->SetString("source/a/b", "2");
   root->SetString("source/c", "3");
   Ref<View> target;
   Ref<View> source;
   root->GetView("target", target);
   root->GetView("source", source);

   target->Replace("at", source.Get());
   EXPECT_EQ(Children("target"), Strings{"at"});
   EXPECT_EQ(Children("target/at"), (Strings{"a", "c"}));
   EXPECT_EQ(Get(root.Get(), "target/at/a/b"), "2");

   // A source inside the part that is emptied is copied as it was.
   Ref<View> inner;
   root->GetView("target/at/a", inner);
   target->Replace("", inner.Get());
   EXPECT_EQ(Children("target"), Strings{"b"});

   // A source above the destination is copied as it was, once.
   target->Replace("copy", root.Get());
   EXPECT_EQ(Get(root.Get(), "target/copy/target/b"), "2");
   EXPECT_EQ(Get(root.Get(), "target/copy/source/c"), "3");
   EXPECT_EQ(Children("target/copy/target"), Strings{"b"});
}

TEST_F(ConfigTrees, ARefusedReplaceChangesNothing) {
   root->SetString("target/old", "1");
   Ref<View> target;
   root->GetView("target", target);
   ForeignView foreign;
   ExpectThrowWith<InvalidArgumentException>([&] { target->Replace("new", &foreign); },
                                             "Invalid argument");
   ExpectThrowWith<InvalidArgumentException>([&] { target->Replace("new[", root.Get()); },
                                             "Invalid argument");
   EXPECT_EQ(Get(root.Get(), "target/old"), "1");
   EXPECT_EQ(Children("target"), Strings{"old"});
}

TEST_F(ConfigTrees, MergeAddsMissingKeysAndChoosesLeafValues) {
   Ref<Config> other;
   CreateScratchConfig(other);
   Ref<View> source;
   other->GetRootView(source);
   source->SetString("a", "new");
   source->SetString("deep/x[0001]/y", "added");
   source->SetString("same/b", "src");
   root->SetString("a", "old");
   root->SetString("same/c", "kept");

   for (bool keepExisting : {true, false}) {
      SCOPED_TRACE(keepExisting);
      root->SetString("a", "old");
      root->Merge(source.Get(), keepExisting);
      EXPECT_EQ(Get(root.Get(), "a"), keepExisting ? "old" : "new");
      EXPECT_EQ(Get(root.Get(), "deep/x[0001]/y"), "added");
      EXPECT_EQ(Children("same"), (Strings{"b", "c"}));
   }
   // The added nodes are copies.
   source->SetString("deep/x[0001]/y", "changed");
   EXPECT_EQ(Get(root.Get(), "deep/x[0001]/y"), "added");
}

TEST_F(ConfigTrees, MergeRefusesALeafAgainstAnInnerNode) {
   Ref<Config> other;
   CreateScratchConfig(other);
   Ref<View> source;
   other->GetRootView(source);
   source->SetString("a/leaf", "1");
   source->SetString("b/c", "2");
   source->SetString("z", "3");

   root->SetString("b", "value");
   ExpectThrowWith<InvalidArgumentException>(
       [&] { root->Merge(source.Get(), false); },
       "Invalid argument : merge target expected a value at b");
   // The failing level keeps its old children: "a" and "z" were not added.
   EXPECT_EQ(Children(""), Strings{"b"});

   root->Remove("");
   root->SetString("z/inner", "x");
   ExpectThrowWith<InvalidArgumentException>(
       [&] { root->Merge(source.Get(), false); },
       "Invalid argument : merge target did not expect a value at z");

   ForeignView foreign;
   EXPECT_THROW(root->Merge(&foreign, false), InvalidArgumentException);
}

TEST_F(ConfigTrees, MergeWithinOneTree) {
   root->SetString("a/x", "1");
   root->SetString("a/a/y", "2");
   Ref<View> a;
   root->GetView("a", a);
   a->Merge(root.Get(), true); // the source holds the target
   EXPECT_EQ(Children("a"), (Strings{"a", "x"}));
   EXPECT_EQ(Children("a/a"), (Strings{"a", "x", "y"}));
   EXPECT_EQ(Get(root.Get(), "a/a/a/y"), "2");

   Ref<View> missing;
   root->GetView("missing", missing);
   root->Merge(missing.Get(), false); // nothing to add
   EXPECT_EQ(Children(""), Strings{"a"});
   EXPECT_THROW(missing->Merge(root.Get(), false), Pelion::NotFoundException); // nowhere to go
}

TEST_F(ConfigTrees, AddConfigMovesAWholeTreeOnce) {
   Ref<Config> plugin;
   CreateScratchConfig(plugin);
   Ref<View> pluginRoot;
   plugin->GetRootView(pluginRoot);
   pluginRoot->SetString("b", "2");
   pluginRoot->SetString("a/c", "1");

   root->AddConfig("plugins/p[0000]", plugin.Get());
   EXPECT_EQ(Children("plugins/p[0000]"), (Strings{"a", "b"}));
   EXPECT_EQ(Get(root.Get(), "plugins/p[0000]/a/c"), "1");
   Strings left;
   EXPECT_FALSE(pluginRoot->GetChildren("", left));

   ExpectThrowWith<AlreadyExistsException>(
       [&] { root->AddConfig("plugins/p[0000]", plugin.Get()); }, "Already Exists");
   ExpectThrowWith<InvalidArgumentException>([&] { root->AddConfig("//", plugin.Get()); },
                                             "Invalid argument");
   // A tree cannot be moved into itself.
   ExpectThrowWith<InvalidArgumentException>([&] { root->AddConfig("self", config.Get()); },
                                             "Invalid argument");
   EXPECT_EQ(Children(""), Strings{"plugins"});
}

} // namespace
