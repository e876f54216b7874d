// The cache's reads, its whole-property updates with their coarse conversion, and leaves.
#include "ostra/propertyCache/test/CacheTestSupport.h"

#include "ostra/Equality.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

// Exercises a cache through its public calls: batches go in by Update, copies come out by
// GetProperty, and the change sets, which Update rewrites in place, show what became of each
// change. SetUp makes a new cache with coarse conversion on for each test, and EnterVm fills it
// with the one object that the tests then modify, read or remove. Where a null result could mean
// several things, the captured log tells them apart. The logger is shared with other caches, so
// its level matters to what a test can see.
class PropertyCacheTest : public CacheTest {
protected:
   void SetUp() override {
      CacheTest::SetUp();
      CreatePropertyCache(true, cache);
   }

   // Enters vm-1 with a whole "config" and "name".
   Ref<Cachetest::Config> EnterVm() {
      // The cache stores this very object, so through the returned Ref a test can alter the cached
      // value from outside, or find out whether it has been replaced.
      Ref<Cachetest::Config> config = NewConfig();
      cache->Update(Batch({NewUpdate(Kind::enter, "vm-1",
                                     {NewChange("config", Op::assign, config.Get()),
                                      NewChange("name", Op::assign, Text("one").Get())})})
                        .Get());
      return config;
   }

   Ref<PropertyCache> cache;
};

TEST_F(PropertyCacheTest, MissingObjectsAndPropertiesReadAsNullWithTriviaMessages) {
   EnterVm();
   // An assign without a value makes "tags" known but unset, unlike "bogus", which the cache has
   // never heard of.
   cache->Update(
       Batch({NewUpdate(Kind::modify, "vm-1", {NewChange("tags", Op::assign, nullptr)})}).Get());
   // Begun after the updates, so the captured text holds messages of the reads alone.
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(Get(cache.Get(), "vm-9", "name").Get(), nullptr);
   EXPECT_EQ(Get(cache.Get(), "vm-1", "bogus").Get(), nullptr);
   // Ids are compared with their case: "VM-1" is another object than "vm-1".
   EXPECT_EQ(Get(cache.Get(), "VM-1", "name").Get(), nullptr);
   const std::string before = log.Text();
   // Known and unset: null without a message.
   EXPECT_EQ(Get(cache.Get(), "vm-1", "tags").Get(), nullptr);
   EXPECT_EQ(log.Text(), before);
   EXPECT_NE(before.find("Failed to find moid: vm-9"), std::string::npos) << before;
   EXPECT_NE(before.find("Failed to find property: vm-1.bogus"), std::string::npos) << before;
   EXPECT_NE(before.find("Failed to find moid: VM-1"), std::string::npos) << before;

   // Failed lookups are logged as trivia, so at the verbose level the read of vm-8 leaves no
   // trace. TearDown restores the level.
   GetPropertyCacheLogger()->level = Pelion::Service::kLogVerbose;
   Get(cache.Get(), "vm-8", "name");
   EXPECT_EQ(log.Text().find("vm-8"), std::string::npos);
}

TEST_F(PropertyCacheTest, ReadsAreCopiesAndTheCacheHoldsTheValueThatArrived) {
   Ref<Cachetest::Config> config = EnterVm();
   // The Ref that Get returns lives to the end of this statement, by which time `copy` holds a
   // reference of its own.
   Ref<Cachetest::Config> copy(
       static_cast<Cachetest::Config*>(Get(cache.Get(), "vm-1", "config").Get()));
   ASSERT_NE(copy.Get(), nullptr);
   EXPECT_NE(copy.Get(), config.Get());
   EXPECT_TRUE(AreEqual(copy.Get(), config.Get()));
   copy->SetName("changed");
   // The cached value still equals the arrived one, so the renaming reached only the reader's
   // copy.
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "config").Get(), config.Get()));
   // Stored as it came: whoever holds the arrived object sees what the cache holds.
   config->SetName("in place");
   EXPECT_EQ(static_cast<Cachetest::Config*>(Get(cache.Get(), "vm-1", "config").Get())->GetName(),
             "in place");
}

TEST_F(PropertyCacheTest, LeavesApplyAfterEveryEnterAndModifyOfTheBatch) {
   EnterVm();
   KelTest::DefaultLogCapture log;
   // Modify then leave, and leave then modify, of one object each: both end removed.
   cache->Update(
       Batch({NewUpdate(Kind::enter, "vm-2", {NewChange("name", Op::assign, Text("two").Get())}),
              NewUpdate(Kind::modify, "vm-1", {NewChange("name", Op::assign, Text("new").Get())}),
              NewUpdate(Kind::leave, "vm-1"), NewUpdate(Kind::leave, "vm-2"),
              NewUpdate(Kind::modify, "vm-2", {NewChange("name", Op::assign, Text("again").Get())}),
              NewUpdate(Kind::leave, "vm-7")})
           .Get());
   EXPECT_EQ(Get(cache.Get(), "vm-1", "name").Get(), nullptr);
   // In the batch vm-2 is modified after its leave and is gone all the same, so the leave ran
   // last.
   EXPECT_EQ(Get(cache.Get(), "vm-2", "name").Get(), nullptr);
   const std::string text = log.Text();
   // A leave of an object that was never cached is harmless and is logged like any other.
   EXPECT_NE(text.find("Removed vm-7"), std::string::npos) << text;
   // Written by the read of vm-2 above: the object's whole entry is gone, not just its name.
   EXPECT_NE(text.find("Failed to find moid: vm-2"), std::string::npos) << text;

   // An enter without changes makes an empty entry.
   cache->Update(Batch({NewUpdate(Kind::enter, "vm-3")}).Get());
   // Only the message counts here. It complains about the property and not about the id, which
   // shows that the empty entry exists.
   Get(cache.Get(), "vm-3", "name");
   EXPECT_NE(log.Text().find("Failed to find property: vm-3.name"), std::string::npos);
}

TEST_F(PropertyCacheTest, AnEqualWholeValueIsDroppedAndTheCachedObjectKept) {
   Ref<Cachetest::Config> config = EnterVm();
   Ref<ObjectUpdate> update = NewUpdate(Kind::modify, "vm-1",
                                        {NewChange("config", Op::assign, NewConfig().Get()),
                                         NewChange("name", Op::assign, Text("one").Get())});
   cache->Update(Batch({update}).Get());
   // Both changes carried what the cache already had, so they are taken out of the change set and
   // whoever reads the update next finds nothing to do.
   EXPECT_EQ(Describe(update.Get()), Strings{});
   // Equal values cannot show which object is cached; renaming the first one and reading the new
   // name back does.
   config->SetName("still the first object");
   EXPECT_EQ(static_cast<Cachetest::Config*>(Get(cache.Get(), "vm-1", "config").Get())->GetName(),
             "still the first object");
}

TEST_F(PropertyCacheTest, WholeChangesAreConvertedIntoChangesByPath) {
   EnterVm();
   // A new property goes whole; "config" with one nested field changed becomes one assign.
   Ref<Cachetest::Config> next = NewConfig();
   next->GetHardware()->SetCpus(4);
   Ref<Array<std::string>> tags(new Array<std::string>(std::vector<std::string>{"t"}));
   Ref<ObjectUpdate> update = NewUpdate(Kind::modify, "vm-1",
                                        {NewChange("tags", Op::assign, tags.Get()),
                                         NewChange("config", Op::assign, next.Get()),
                                         NewChange("name", Op::assign, Text("renamed").Get())});
   cache->Update(Batch({update}).Get());
   // "tags" has no earlier value to compare with and stays whole. "config" differs in cpus alone,
   // 2 against 4, and shrinks to that field, while the plain text "name" has nothing below it and
   // remains an assign of the property. The order of the changes is kept.
   EXPECT_EQ(Describe(update.Get()),
             (Strings{"tags 2", "config.hardware.cpus 2=4", "name 2=renamed"}));
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "config").Get(), next.Get()));

   // A keyed array that gained "c" and lost "a": the add with the element, then the remove.
   Ref<Cachetest::Config> third = NewConfig();
   // Matches what the previous update left in the cache, so that the items are the only
   // difference.
   third->GetHardware()->SetCpus(4);
   // Takes out "a"; with "c" appended below, the items go from a, b to b, c.
   third->GetItems()->GetElements().erase(third->GetItems()->GetElements().begin());
   Ref<Cachetest::Item> added = NewItem("c", 3);
   third->GetItems()->Append(added.Get());
   update = NewUpdate(Kind::modify, "vm-1", {NewChange("config", Op::assign, third.Get())});
   cache->Update(Batch({update}).Get());
   EXPECT_EQ(Describe(update.Get()), (Strings{"config.items[\"c\"] 0", "config.items[\"a\"] 1"}));
   // The add refers to the element of the arrived configuration itself, not to a copy.
   EXPECT_EQ(update->GetChangeSet()->Get(0)->GetVal(), added.Get());
   EXPECT_EQ(update->GetChangeSet()->Get(1)->GetVal(), nullptr);
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "config").Get(), third.Get()));
}

TEST_F(PropertyCacheTest, WithoutCoarseConversionTheFirstPartialChangeSwitchesItOn) {
   // Replaces the cache made by SetUp, so EnterVm fills the one without conversion.
   CreatePropertyCache(false, cache);
   EnterVm();
   Ref<Cachetest::Config> next = NewConfig();
   next->SetName("whole");
   Ref<Cachetest::Config> last = NewConfig();
   last->SetName("partial");
   last->SetMemory(64);
   KelTest::DefaultLogCapture log;
   Ref<ObjectUpdate> update =
       NewUpdate(Kind::modify, "vm-1",
                 {NewChange("config", Op::assign, next.Get()),
                  NewChange("config.name", Op::assign, Text("partial").Get()),
                  NewChange("config", Op::assign, last.Get())});
   cache->Update(Batch({update}).Get());
   // The first whole change passes as it came, since conversion is still off. The partial change
   // sets the name to "partial" and switches conversion on. The last whole change is then compared
   // with the cache, where the name already agrees, so only the memory of 64 is left of it.
   EXPECT_EQ(Describe(update.Get()),
             (Strings{"config 2", "config.name 2=partial", "config.memory 2=64"}));
   EXPECT_NE(log.Text().find("Enabling coarse conversion algorithm (vm-1:config.name)"),
             std::string::npos);
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "config").Get(), last.Get()));
}

TEST_F(PropertyCacheTest, PartialChangesAreFilteredDeferredAndReportedToListeners) {
   Ref<Cachetest::Config> config = EnterVm();
   std::vector<std::string> heard;
   // Added after EnterVm, so the first whole values are not heard.
   cache->AddListener([&heard](Any* value) {
      heard.push_back(value != nullptr ? value->GetType()->GetName() : "(null)");
   });
   cache->AddListener([&heard](Any*) { heard.push_back("second"); });
   // The value of "c" is set before "c" is added: deferred, then applied on the retry.
   Ref<ObjectUpdate> update =
       NewUpdate(Kind::modify, "vm-1",
                 {NewChange("config.items[\"c\"].value", Op::assign, Int(30).Get()),
                  NewChange("config.items[\"c\"]", Op::add, NewItem("c", 3).Get()),
                  NewChange("config.name", Op::assign, Text("vm").Get()),
                  NewChange("config.hosts[\"host-1\"]", Op::indirectRemove, nullptr),
                  NewChange("name", Op::assign, nullptr)});
   cache->Update(Batch({update}).Get());
   // The deferred change keeps its place at the front. Two are filtered out: the name that was
   // "vm" already, and the indirect removal.
   EXPECT_EQ(Describe(update.Get()),
             (Strings{"config.items[\"c\"].value 2=30", "config.items[\"c\"] 0", "name 2"}));
   // Partial changes work on the cached object in place, so the configuration from EnterVm shows
   // them.
   EXPECT_EQ(config->GetItems()->GetLength(), 3u);
   // The item arrives with 3 and the retried assign then makes it 30; a deferred change that was
   // lost would leave 3.
   EXPECT_EQ(config->GetItems()->Get(2)->GetValue(), Pelion::Optional<int>(30));
   // Whole changes call them with the new value, applied partial ones with the root value.
   EXPECT_EQ(heard, (Strings{"cachetest.Config", "second", "cachetest.Config", "second", "(null)",
                             "second", "cachetest.Config", "second"}));
}

TEST_F(PropertyCacheTest, CachesShareTheLoggerAndNothingElse) {
   EnterVm();
   Ref<PropertyCache> other;
   CreatePropertyCache(true, other);
   EXPECT_EQ(Get(other.Get(), "vm-1", "name").Get(), nullptr);
   EXPECT_EQ(GetPropertyCacheLogger(), GetPropertyCacheLogger());
   EXPECT_EQ(GetPropertyCacheLogger()->GetName(), "PropertyCache");
}

TEST_F(PropertyCacheTest, AReaderOnAnotherThreadNeverSeesHalfABatch) {
   // Keeps the updates and the reader's many lookups out of the log.
   GetPropertyCacheLogger()->level = Pelion::Service::kLogQuiet;
   // Sets up the rule that the reader checks, a name of "c" followed by the number of cpus: 2
   // cpus, "c2". It renames the cached object directly, before the second thread starts.
   EnterVm()->SetName("c2");
   std::atomic<bool> done{false};
   // A plain int will do: only the reader writes it, and it is read after the join.
   int torn = 0;
   std::thread reader([&] {
      while (!done.load()) {
         // A private copy, so the two fields compared below cannot change between the reads. vm-1
         // never leaves, so the value is not null.
         Ref<Any> value = Get(cache.Get(), "vm-1", "config");
         auto* config = static_cast<Cachetest::Config*>(value.Get());
         if (config->GetName() != "c" + std::to_string(config->GetHardware()->GetCpus())) {
            ++torn;
         }
      }
   });
   // Each batch sets cpus first and then the name. A read between the two would find, say, 5 cpus
   // with the name "c4" and count as torn.
   for (int i = 3; i < 400; ++i) {
      cache->Update(Batch({NewUpdate(Kind::modify, "vm-1",
                                     {NewChange("config.hardware.cpus", Op::assign, Int(i).Get()),
                                      NewChange("config.name", Op::assign,
                                                Text("c" + std::to_string(i)).Get())})})
                        .Get());
   }
   // Must come before the join, as the reader loops until it sees the flag.
   done = true;
   reader.join();
   EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace Ostra::CacheTesting
