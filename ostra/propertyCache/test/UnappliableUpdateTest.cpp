// Updates from the remote server that do not fit the cached copy: logged, the copy dropped and
// read again whole, the rest of the batch applied; the process goes on.
#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"

#include "ostra/Equality.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

// Feeds a property cache batches that hold a change it cannot apply, then checks the cache, its
// log, the fake server and the update object. Reset builds a server whose vm-1 differs from the
// copy that Use puts into the cache, so a value shows where it came from. UpdateWith sends the bad
// changes between good ones and itself checks the other two objects of the batch. The tests cover
// a second read that is answered, one that brings nothing, and an object that leaves in the same
// batch.
class UnappliableUpdateTest : public CacheTest {
protected:
   void SetUp() override {
      CacheTest::SetUp();
      Reset();
   }

   // A new server holding vm-1 with other values, and a new cache over it.
   void Reset() {
      server = new FakeServer();
      server->objects["vm-1"] = {{"config", NewConfig("server")},
                                 {"name", Text("server-name")},
                                 {"tags", Ref<Any>(new Array<std::string>({"t"}))}};
      Use(server.Get());
   }

   // A cache through `remote` holding vm-1 (config and name) and vm-3.
   void Use(RemoteCollector* remote) {
      // The cached name is "one" while the server has "server-name". The server's tags are not
      // cached, which the case "root not cached" relies on.
      CreatePropertyCache(true, remote, cache);
      cache->Update(Batch({NewUpdate(Kind::enter, "vm-1",
                                     {NewChange("config", Op::assign, NewConfig().Get()),
                                      NewChange("name", Op::assign, Text("one").Get())}),
                           NewUpdate(Kind::enter, "vm-3",
                                     {NewChange("name", Op::assign, Text("three").Get())})})
                        .Get());
   }

   // vm-1 gets a good change, the bad ones and another good change; vm-2 enters and vm-3
   // leaves in the same batch.
   Ref<ObjectUpdate> UpdateWith(const std::vector<Ref<Change>>& bad) {
      // Good changes stand on both sides of the bad ones, so the tests also see that neither
      // "before" nor "after" survives once vm-1 is read again whole.
      std::vector<Ref<Change>> changes = {
          NewChange("config.name", Op::assign, Text("before").Get())};
      changes.insert(changes.end(), bad.begin(), bad.end());
      changes.push_back(NewChange("name", Op::assign, Text("after").Get()));
      Ref<ObjectUpdate> update = NewUpdate(Kind::modify, "vm-1", changes);
      EXPECT_NO_THROW(cache->Update(
          Batch({update,
                 NewUpdate(Kind::enter, "vm-2", {NewChange("name", Op::assign, Text("two").Get())}),
                 NewUpdate(Kind::leave, "vm-3")})
              .Get()));
      // vm-2 and vm-3 come after the failing update in the batch, so these two checks show that
      // the failure did not end the batch.
      EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-2", "name").Get(), Text("two").Get()));
      EXPECT_EQ(Get(cache.Get(), "vm-3", "name").Get(), nullptr);
      // Handed back because the tests compare what the update lists after the cache has worked on
      // it.
      return update;
   }

   Ref<FakeServer> server;
   Ref<PropertyCache> cache;
};

struct BadChange {
   const char* what;
   // Called inside the loop after Reset, so a case builds its changes only when it runs.
   std::function<std::vector<Ref<Change>>()> changes;
   // A fragment is enough, since it is searched for in the whole captured log.
   const char* logged;
   // Entries read "object:property" and are compared in order, here alphabetical by property.
   Strings asked;
};

TEST_F(UnappliableUpdateTest, TheObjectIsReadAgainWholeInsteadOfStoppingTheProcess) {
   // What the cache holds of vm-1 before the update. A case that touches another real property,
   // tags or hosts, expects that one to be asked for as well; bogus is no property and is not
   // asked for.
   const Strings known = {"vm-1:config", "vm-1:name"};
   const std::vector<BadChange> cases = {
       {"root not cached",
        [] { return std::vector<Ref<Change>>{NewChange("tags[\"t\"]", Op::remove, nullptr)}; },
        "Failed to apply partial update for property tags: no original value in cache",
        {"vm-1:config", "vm-1:name", "vm-1:tags"}},
       {"root cached without value",
        [] {
           // The first change caches hosts without a value. The second then finds the root but
           // nothing to which it could add the element.
           return std::vector<Ref<Change>>{
               NewChange("hosts", Op::assign, nullptr),
               NewChange("hosts[\"host-1\"]", Op::add, HostRef("host-1").Get())};
        },
        "Failed to apply partial update for property hosts: original value in cache is empty",
        {"vm-1:config", "vm-1:hosts", "vm-1:name"}},
       {"element missing on the retry",
        [] {
           return std::vector<Ref<Change>>{NewChange("config.items[\"zz\"]", Op::remove, nullptr)};
        },
        "error: Failed to apply property path update: No data object found for key zz", known},
       {"element value of the wrong kind",
        [] {
           return std::vector<Ref<Change>>{
               NewChange("config.items[\"a\"]", Op::assign, Text("a").Get())};
        },
        "Object must be either a data object or a fault, but it is 8", known},
       {"unknown field",
        [] {
           return std::vector<Ref<Change>>{NewChange("config.bogus", Op::assign, Int(1).Get())};
        },
        "Update referred to unknown property: cachetest.Vm:vm-1.config.bogus", known},
       {"malformed path",
        [] {
           return std::vector<Ref<Change>>{NewChange("config.items[\"a\"", Op::remove, nullptr)};
        },
        "Update referred to unknown property: cachetest.Vm:vm-1.config.items[\"a\"", known},
       {"value of the wrong class",
        [] {
           return std::vector<Ref<Change>>{
               NewChange("config.numbers[1]", Op::add, Text("1").Get())};
        },
        "Failed to apply update for vm-1: Type Mismatch", known},
       {"unknown root property",
        [] { return std::vector<Ref<Change>>{NewChange("bogus.x", Op::assign, Int(1).Get())}; },
        "no original value in cache", known},
   };
   for (const BadChange& test : cases) {
      SCOPED_TRACE(test.what);
      // The cases cannot share a server or cache: after one of them vm-1 holds the server's values
      // and the retrieval is on record.
      Reset();
      // Opened after Reset, so it captures the update under test and not the filling of the cache.
      KelTest::DefaultLogCapture log;
      Ref<ObjectUpdate> update = UpdateWith(test.changes());

      EXPECT_NE(log.Text().find(test.logged), std::string::npos) << log.Text();
      EXPECT_NE(log.Text().find("Dropped vm-1 from the cache after an update it could not "
                                "apply; reading it again"),
                std::string::npos);
      // One request has to ask for all the properties together. ASSERT is needed because the next
      // line reads the first entry.
      ASSERT_EQ(server->retrievals.size(), 1u);
      EXPECT_EQ(server->retrievals[0], test.asked);
      // The server's whole values take the place of the changes.
      for (const std::string& asked : test.asked) {
         // "vm-1:" has five characters, so "vm-1:config" becomes "config".
         const std::string name = asked.substr(5);
         Ref<Any> cached = Get(cache.Get(), "vm-1", name);
         // The server was given no hosts, so for that name the lookup yields an empty reference
         // and the cache must hold no value either.
         EXPECT_TRUE(AreEqual(cached.Get(), server->objects["vm-1"][name].Get())) << name;
      }
      Strings described;
      for (const std::string& asked : test.asked) {
         const std::string name = asked.substr(5);
         // In the case with tags the update went in with config.name, tags["t"] and name; it must
         // come back as "config 2", "name 2=server-name" and "tags 2", whole properties in place
         // of paths.
         described.push_back(name == "name" ? "name 2=server-name" : name + " 2");
      }
      EXPECT_EQ(Describe(update.Get()), described);
   }
}

TEST_F(UnappliableUpdateTest, WithoutAnAnswerTheObjectStaysOutOfTheCache) {
   // The first text has its line break right after "apply": without a remote the message must not
   // go on with "; reading it again".
   const std::vector<std::pair<const char*, std::function<void()>>> cases = {
       {"Dropped vm-1 from the cache after an update it could not apply\n",
        [this] { Use(nullptr); }},
       {"Failed to read vm-1 again; it stays out of the cache: connection refused",
        [this] { server->failRetrievals = true; }},
       {"vm-1 is not on the server any more; it stays out of the cache",
        [this] { server->objects.clear(); }},
   };
   for (const auto& [logged, arrange] : cases) {
      SCOPED_TRACE(logged);
      Reset();
      // Has to follow Reset, which would otherwise replace the server or cache that the case has
      // just changed.
      arrange();
      KelTest::DefaultLogCapture log;
      Ref<ObjectUpdate> update =
          UpdateWith({NewChange("config.items[\"zz\"]", Op::remove, nullptr)});
      EXPECT_NE(log.Text().find(logged), std::string::npos) << log.Text();
      EXPECT_EQ(Get(cache.Get(), "vm-1", "name").Get(), nullptr);
      // With nothing read, the update ends up without changes; the good ones are gone too.
      EXPECT_EQ(Describe(update.Get()), Strings{});
      // Its next update makes it anew.
      cache->Update(Batch({NewUpdate(Kind::modify, "vm-1",
                                     {NewChange("name", Op::assign, Text("back").Get())})})
                        .Get());
      // A modify is enough to bring the object back; it takes no enter.
      EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "name").Get(), Text("back").Get()));
   }
}

// The same failing change leads to a read in the tests above. Here the later leave makes it
// needless, which shows that the read is not sent the moment a change fails.
TEST_F(UnappliableUpdateTest, AnObjectThatLeavesInTheSameBatchIsNotReadAgain) {
   cache->Update(Batch({NewUpdate(Kind::modify, "vm-1",
                                  {NewChange("config.items[\"zz\"]", Op::remove, nullptr)}),
                        NewUpdate(Kind::leave, "vm-1")})
                     .Get());
   EXPECT_TRUE(server->retrievals.empty());
   EXPECT_EQ(Get(cache.Get(), "vm-1", "config").Get(), nullptr);
}

} // namespace
} // namespace Ostra::CacheTesting
