// Tests of counter queries: selection by names and patterns, options, caching and results.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/perfCounter/RegistryImpl.h"
#include "pelion/perfCounter/test/PerfCounterTestSupport.h"

#include <boost/regex.hpp>

#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;
using namespace Pelion::PerfCounter::Testing;

class QueryTest : public ::testing::Test {
protected:
   QueryTest() {
      publisher->values = {{"/a/x", 1}, {"/a/y", 2}, {"/B/z", 3}};
      registry->RegisterPublisher(MakeCounters({"/a/x", "/a/y", "/B/z"}), publisher.Get(), item);
   }

   std::vector<std::string> Names(Query& query) {
      QueryResultMap results;
      query.Execute(results);
      std::vector<std::string> names;
      for (const auto& entry : results) {
         names.push_back(entry.first);
      }
      return names;
   }

   Ref<RegistryImpl> registry = new RegistryImpl();
   Ref<RecordingPublisher> publisher = new RecordingPublisher();
   Ref<RegistryItem> item;
};

TEST_F(QueryTest, NamesQuerySelectsRegisteredNamesOnce) {
   Ref<Query> query;
   registry->CreateNamesQuery({"/a/y", "/missing", "/a/y", "/a/x"}, query);
   QueryResultMap results;
   EXPECT_EQ(query->Execute(results), 2);
   ASSERT_EQ(results.size(), 2u);
   EXPECT_EQ(results["/a/x"]->GetValue().value, 1);
   EXPECT_EQ(results["/a/y"]->GetValue().value, 2);
   EXPECT_TRUE(results["/a/y"]->GetValue().isSet);
   EXPECT_EQ(results["/a/y"]->GetMetadata()->GetName(), "/a/y");
   // One call for the one group.
   EXPECT_EQ(publisher->callCount, 1);
}

TEST_F(QueryTest, RegexQueryMatchesWholeNames) {
   struct Case {
      const char* pattern;
      bool caseSensitive;
      std::vector<std::string> want;
   };
   const Case cases[] = {
       {".*", true, {"/B/z", "/a/x", "/a/y"}},
       {"/a/.", true, {"/a/x", "/a/y"}},
       {"a", true, {}},
       {"/a", true, {}},
       {"/b/Z", true, {}},
       {"/b/Z", false, {"/B/z"}},
       {"/A/[XY]", false, {"/a/x", "/a/y"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.pattern);
      Ref<Query> query;
      registry->CreateRegexQuery(c.pattern, c.caseSensitive, query);
      EXPECT_EQ(Names(*query), c.want);
   }
}

TEST_F(QueryTest, BadPatternFailsAndLeavesTheRegistryAlone) {
   Ref<Query> query;
   EXPECT_THROW(registry->CreateRegexQuery("(", true, query), boost::regex_error);
   EXPECT_FALSE(query);
   EXPECT_NE(registry->ToString().find("Queries = { }"), std::string::npos);
}

TEST_F(QueryTest, OptionsDropMetadataAndValues) {
   Ref<Query> query;
   registry->CreateRegexQuery(".*", true, query);
   EXPECT_TRUE(query->GetOption(IncludeMetadata));
   EXPECT_TRUE(query->GetOption(FetchValues));

   query->SetOption(FetchValues, false);
   QueryResultMap results;
   EXPECT_EQ(query->Execute(results), 3);
   EXPECT_EQ(publisher->callCount, 0);
   for (const auto& [name, result] : results) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(result->GetValue().isSet);
      EXPECT_EQ(result->GetValue().value, -1);
      EXPECT_EQ(result->GetMetadata()->GetName(), name);
   }

   query->SetOption(FetchValues, true);
   query->SetOption(IncludeMetadata, false);
   EXPECT_FALSE(query->GetOption(IncludeMetadata));
   results.clear();
   EXPECT_EQ(query->Execute(results), 3);
   for (const auto& [name, result] : results) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(result->GetMetadata());
      EXPECT_TRUE(result->GetValue().isSet);
   }
}

TEST_F(QueryTest, RefusesAnUnknownOption) {
   Ref<Query> query;
   registry->CreateNamesQuery({"/a/x"}, query);
   for (int32_t index : {2, -1}) {
      SCOPED_TRACE(index);
      try {
         query->GetOption(static_cast<QueryOption>(index));
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), "Invalid argument");
      }
      EXPECT_THROW(query->SetOption(static_cast<QueryOption>(index), false),
                   InvalidArgumentException);
   }
   EXPECT_TRUE(query->GetOption(FetchValues));
}

TEST_F(QueryTest, FollowsRegistrationsAndUnregistrations) {
   Ref<Query> query;
   registry->CreateRegexQuery("/a/.*", true, query);
   EXPECT_EQ(Names(*query), (std::vector<std::string>{"/a/x", "/a/y"}));
   // Executing again collects again.
   publisher->values["/a/x"] = 10;
   QueryResultMap results;
   query->Execute(results);
   EXPECT_EQ(results["/a/x"]->GetValue().value, 10);
   EXPECT_EQ(publisher->callCount, 2);

   Ref<RecordingPublisher> later = new RecordingPublisher();
   later->values = {{"/a/new", 5}};
   Ref<RegistryItem> laterItem;
   registry->RegisterPublisher(MakeCounters({"/a/new", "/other"}), later.Get(), laterItem);
   EXPECT_EQ(Names(*query), (std::vector<std::string>{"/a/new", "/a/x", "/a/y"}));

   item->Unregister();
   EXPECT_EQ(Names(*query), std::vector<std::string>{"/a/new"});
   EXPECT_EQ(publisher->callCount, 3);

   laterItem.Reset();
   EXPECT_TRUE(Names(*query).empty());
}

TEST_F(QueryTest, CallsGroupsInRegistrationOrderWithoutReusingIds) {
   std::vector<std::string> calls;
   auto add = [&](const std::string& tag, Ref<RegistryItem>& out) {
      Ref<RecordingPublisher> group = new RecordingPublisher(&calls, tag);
      registry->RegisterPublisher(MakeCounters({"/order/" + tag}), group.Get(), out);
   };
   Ref<RegistryItem> first;
   Ref<RegistryItem> second;
   Ref<RegistryItem> third;
   add("1", first);
   add("2", second);
   // Counter names sort against the registration order.
   add("0", third);
   Ref<Query> query;
   registry->CreateRegexQuery("/order/.*", true, query);
   Names(*query);
   EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "0"}));

   first->Unregister();
   Ref<RegistryItem> fourth;
   add("3", fourth);
   calls.clear();
   Names(*query);
   // A reused id 0 would put the newest group first.
   EXPECT_EQ(calls, (std::vector<std::string>{"2", "0", "3"}));
}

TEST_F(QueryTest, KeepsEntriesTheResultsAlreadyHold) {
   Ref<Query> query;
   registry->CreateNamesQuery({"/a/x", "/a/y"}, query);
   Ref<QueryResult> old = new QueryResult(nullptr, CounterValue{true, 99});
   QueryResultMap results{{"/a/x", old}};
   EXPECT_EQ(query->Execute(results), 2);
   EXPECT_EQ(results["/a/x"], old);
   EXPECT_EQ(results["/a/y"]->GetValue().value, 2);
}

TEST_F(QueryTest, PublisherFailureKeepsEarlierGroupsResults) {
   Ref<RecordingPublisher> failing = new RecordingPublisher();
   Ref<RegistryItem> failingItem;
   registry->RegisterPublisher(MakeCounters({"/f"}), failing.Get(), failingItem);
   failing->fail = true;
   Ref<Query> query;
   registry->CreateRegexQuery(".*", true, query);
   QueryResultMap results;
   EXPECT_THROW(query->Execute(results), std::runtime_error);
   EXPECT_EQ(results.size(), 3u);

   failing->fail = false;
   results.clear();
   EXPECT_EQ(query->Execute(results), 4);
}

TEST_F(QueryTest, QueryKeepsItsRegistryAndLeavesItWhenReleased) {
   Ref<Query> query;
   registry->CreateNamesQuery({"/a/x"}, query);
   EXPECT_NE(registry->ToString().find("NamesQueryImpl"), std::string::npos);
   Ref<Query> other;
   registry->CreateNamesQuery({"/a/y"}, other);
   // Replacing a query through the out reference releases the old one outside the lock.
   registry->CreateNamesQuery({"/a/y"}, other);
   other.Reset();
   std::string text = registry->ToString();
   ASSERT_NE(text.find("NamesQueryImpl"), std::string::npos) << text;
   EXPECT_EQ(text.find("NamesQueryImpl"), text.rfind("NamesQueryImpl")) << text;

   registry.Reset();
   item.Reset();
   QueryResultMap results;
   EXPECT_EQ(query->Execute(results), 0);
}

TEST(QueryResult, TextFormShowsValueOrNaN) {
   Ref<Metadata> metadata = new Metadata("/a");
   struct Case {
      Ref<Metadata> metadata;
      CounterValue value;
      const char* metadataPattern;
      const char* valueText;
   };
   const Case cases[] = {
       {metadata, {true, -5}, R"(\[\w*Metadata\w*:0x[0-9a-f]+\] _name=/a)", "-5"},
       {metadata, {}, R"(\[\w*Metadata\w*:0x[0-9a-f]+\] _name=/a)", "NaN"},
       {nullptr, {true, 0}, R"(\(null\))", "0"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.valueText);
      Ref<QueryResult> result = new QueryResult(c.metadata, c.value);
      const boost::regex want(std::string(R"(\{ \[\w*QueryResult\w*:0x[0-9a-f]+\] _metadata\()") +
                              c.metadataPattern + R"(\), _value\()" + c.valueText + R"(\) \})");
      EXPECT_TRUE(boost::regex_match(result->ToString(), want)) << result->ToString();
   }
}

} // namespace
