// Tests of the counter registry: validation, registration handles, listing, the process registry.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/perfCounter/RegistryImpl.h"
#include "pelion/perfCounter/SingleGroupPublisher.h"
#include "pelion/perfCounter/test/PerfCounterTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <boost/regex.hpp>

#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::PerfCounter;
using namespace Pelion::PerfCounter::Testing;

class RegistryTest : public ::testing::Test {
protected:
   void Register(const std::vector<std::string>& names, Ref<RegistryItem>& item) {
      registry->RegisterPublisher(MakeCounters(names), publisher.Get(), item);
   }

   Ref<RegistryImpl> registry = new RegistryImpl();
   Ref<RecordingPublisher> publisher = new RecordingPublisher();
};

TEST_F(RegistryTest, AcceptsOnlySlashPathNames) {
   struct Case {
      const char* name;
      bool valid;
   };
   const Case cases[] = {
       {"a", false}, {"/a/", false}, {"/a//b", false}, {"", false},
       {"/", false}, {"/a", true},   {"/a/b", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<RegistryItem> item;
      if (c.valid) {
         Register({c.name}, item);
         EXPECT_EQ(ListAll(*registry), std::vector<std::string>{c.name});
      } else {
         try {
            Register({"/ok", c.name}, item);
            ADD_FAILURE() << "accepted";
         } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid argument : ") + c.name);
         }
         EXPECT_FALSE(item);
         EXPECT_TRUE(ListAll(*registry).empty());
      }
   }
}

TEST_F(RegistryTest, RefusesDuplicateNamesAndRegistersNothing) {
   KelTest::DefaultLogCapture log;
   Ref<RegistryItem> item;
   EXPECT_THROW(Register({"/a", "/b", "/a"}, item), AlreadyExistsException);
   EXPECT_TRUE(log.Contains("ValidateNewCounters: Counter /a added twice."));
   EXPECT_TRUE(log.Contains("PerfCounter::Registry"));
   EXPECT_TRUE(ListAll(*registry).empty());

   Register({"/a"}, item);
   Ref<RegistryItem> second;
   try {
      Register({"/c", "/a"}, second);
      ADD_FAILURE() << "accepted";
   } catch (const AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already Exists");
   }
   EXPECT_TRUE(log.Contains("ValidateNewCounters: Counter /a exists."));
   EXPECT_EQ(ListAll(*registry), std::vector<std::string>{"/a"});
}

TEST_F(RegistryTest, ItemRemovesItsGroupOnceWhetherUnregisteredOrReleased) {
   Ref<RegistryItem> first;
   Ref<RegistryItem> second;
   Register({"/a", "/b"}, first);
   Register({"/c"}, second);

   first->Unregister();
   EXPECT_NO_THROW(first->Unregister());
   EXPECT_EQ(ListAll(*registry), std::vector<std::string>{"/c"});
   // The name is free again.
   Register({"/a"}, first);

   second.Reset();
   EXPECT_EQ(ListAll(*registry), std::vector<std::string>{"/a"});
}

TEST_F(RegistryTest, ReusingAnItemHolderReleasesItsOldRegistration) {
   // The old registration's release unregisters, which needs the registry's write lock.
   Ref<RegistryItem> item;
   Register({"/old"}, item);
   Register({"/new"}, item);
   EXPECT_EQ(ListAll(*registry), std::vector<std::string>{"/new"});
}

TEST_F(RegistryTest, ItemKeepsTheRegistryAlive) {
   Ref<RegistryItem> item;
   Register({"/a"}, item);
   RegistryImpl* held = registry.Get();
   registry.Reset();
   // Only the item holds the registry now (the sanitizer build reports a use after free if
   // it went): it still lists the counter, and the item still unregisters from it.
   EXPECT_EQ(ListAll(*held), std::vector<std::string>{"/a"});
   item->Unregister();
   EXPECT_TRUE(ListAll(*held).empty());
   item.Reset();
}

TEST_F(RegistryTest, ListsDirectoriesAndCounters) {
   Ref<RegistryItem> item;
   Register({"/a/x", "/a/b/y", "/a/b/z", "/c", "/ab"}, item);
   struct Case {
      const char* path;
      std::vector<std::string> want;
   };
   const Case cases[] = {
       {"/", {"/a/", "/ab", "/c"}},
       {"/a/", {"/a/b/", "/a/x"}},
       {"/a/b/", {"/a/b/y", "/a/b/z"}},
       {"/a/x", {"/a/x"}},
       {"/a", {}},
       {"/a/b", {}},
       {"/q/", {}},
       {"", {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      std::vector<std::string> names{"kept"};
      EXPECT_EQ(registry->ListChildren(c.path, names), static_cast<int32_t>(c.want.size()));
      std::vector<std::string> want{"kept"};
      want.insert(want.end(), c.want.begin(), c.want.end());
      EXPECT_EQ(names, want);
   }
}

TEST_F(RegistryTest, TextFormShowsPublishersCountersAndQueries) {
   Ref<RegistryItem> item;
   Register({"/b", "/a"}, item);
   Ref<Query> query;
   registry->CreateNamesQuery({"/a"}, query);
   // Object texts name the dynamic class as the run-time type information spells it.
   auto object = [](const std::string& type) { return R"(\[\w*)" + type + R"(\w*:0x[0-9a-f]+\])"; };
   const boost::regex want(
       object("RegistryImpl") + " Publisher = \\{ " + object("RegistryPublisher") +
       R"(\} CounterTree = \{ \{/a => 0x[0-9a-f]{8,}\}, \{/b => 0x[0-9a-f]{8,}\})" +
       R"(\} Queries = \{ )" + object("NamesQueryImpl") + R"(\})");
   EXPECT_TRUE(boost::regex_match(registry->ToString(), want)) << registry->ToString();
}

class FixedSource : public CounterValueSource, public ObjectImpl {
public:
   CounterValue GetValue(Metadata*) override { return {true, 42}; }
};

TEST_F(RegistryTest, SingleCounterGroupReadsItsSource) {
   Ref<Metadata> counter = new Metadata("/single");
   Ref<CounterValueSource> source = new FixedSource();
   Ref<RegistryItem> item;
   registry->RegisterGroup(counter, source.Get(), item);
   CounterValue value = ReadCounter(*registry, "/single");
   EXPECT_TRUE(value.isSet);
   EXPECT_EQ(value.value, 42);

   // A counter of the same name is still another counter.
   Ref<GroupPublisher> adapter = new SingleGroupPublisher(counter, source.Get());
   std::vector<CounterValue> values;
   try {
      adapter->GetValues(MakeCounters({"/single"}), values);
      ADD_FAILURE() << "accepted a foreign counter";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : /single");
   }
}

TEST(ProcessRegistry, IsOneObjectForEveryThread) {
   std::vector<Registry*> seen(8);
   std::vector<std::thread> threads;
   for (Registry*& slot : seen) {
      threads.emplace_back([&slot] { slot = GetRegistry(); });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   for (Registry* registry : seen) {
      EXPECT_EQ(registry, GetRegistry());
   }
   EXPECT_NE(GetRegistry(), nullptr);
}

} // namespace
