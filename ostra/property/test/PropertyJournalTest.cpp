// The property journal: recording by version, ancestors and superseded paths, queries,
// history limits, pruning, listeners and the pending-change merge.
#include "ostra/property/PropertyJournal.h"
#include "ostra/property/test/PropertyTestObjects.h"
#include "pelion/perfCounter/LwCounter.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostra::JournalOp;
using Ostra::PathOpMap;
using Ostra::PropertyPathSet;
using Pelion::Ref;
using PropertyTest::RecordingListener;

// Each test gets its own managed object, journal and listener. A test reads the version first,
// records operations, then asks the journal what changed since that version. GetVersion both hands
// out a version and closes it: whatever is recorded afterwards belongs to the next one, so the
// calls to it decide which operations share a version.
class PropertyJournalTest : public ::testing::Test {
protected:
   void SetUp() override {
      object = Ostra::MoRef::Create(PropertyTest::ManagedType(Ostra::GetType<Proptest::Host>()),
                                    "host-1");
      Ostra::CreatePropertyJournal(object.Get(), journal);
      // Registering a listener is what switches recording on; a journal without one keeps no
      // entries, and the tests that count entries would read 0.
      journal->AddListener(listener.Get(), &everything);
   }

   // Map and cache are fresh on each call, so results of two calls can be compared without the
   // second adding to the first. The cached values are dropped here; the cache test calls
   // GetChanges itself.
   PathOpMap Changes(int64_t version, const PropertyPathSet& paths, bool subPaths,
                     int64_t* next = nullptr) {
      PathOpMap changed;
      Ostra::CachedValues cached;
      int64_t answer = journal->GetChanges(version, paths, subPaths, changed, cached);
      if (next != nullptr) {
         *next = answer;
      }
      return changed;
   }

   // Reads a counter through the statistics report, since that is how the journal exposes its
   // entry count. A name the report lacks makes at() throw, and an accumulator of another kind
   // yields -1, which no test expects.
   int64_t Stat(const std::string& name) {
      Pelion::PerfCounter::LwStatsBuilderImpl builder;
      journal->ReportStats(builder);
      auto* counter = dynamic_cast<Pelion::PerfCounter::LwCounter*>(
          builder.GetAccumulators().at("/PropertyJournal/" + name).Get());
      return counter != nullptr ? counter->GetTotal() : -1;
   }

   Ref<Ostra::MoRef> object;
   Ref<Ostra::PropertyJournal> journal;
   Ref<RecordingListener> listener{new RecordingListener()};
   PropertyPathSet everything{"config", "disks", "name", "vms"};
};

TEST_F(PropertyJournalTest, WithoutListenersNothingIsRecorded) {
   journal->RemoveListener(listener.Get());
   int64_t read = journal->GetVersion();
   journal->RecordAndNotifyChange("config", kAssign);
   EXPECT_EQ(listener->Count(), 0u);
   // No entries: every reader is told "changed".
   EXPECT_TRUE(journal->HasChanged(read, {"name"}));
   // The count of 0 shows why the reader of "name" was told "changed" although "config" was
   // assigned: with no entries the journal cannot tell the two apart.
   EXPECT_EQ(Stat("NumJournalEntries"), 0);
}

TEST_F(PropertyJournalTest, ASubPathChangeMarksItsAncestors) {
   int64_t read = journal->GetVersion();
   journal->RecordAndNotifyChange("config.name", kAssign);
   EXPECT_EQ(listener->Count(), 1u);
   EXPECT_TRUE(journal->HasChanged(read, {"config"}));
   EXPECT_FALSE(journal->HasChanged(read, {"name"}));
   // Without sub-paths the change below "config" is reported as an assign of "config" itself; with
   // sub-paths, as in the next query, the exact path takes its place.
   EXPECT_EQ(Changes(read, {"config"}, false), (PathOpMap{{"config", kAssign}}));
   int64_t next = 0;
   EXPECT_EQ(Changes(read, {"config"}, true, &next), (PathOpMap{{"config.name", kAssign}}));
   EXPECT_GT(next, read);
   // Read at the version handed out: nothing more, and the answer keeps the version.
   EXPECT_TRUE(Changes(next, {"config"}, true, &next).empty());
   EXPECT_EQ(next, journal->GetVersion());
   EXPECT_FALSE(journal->HasChanged(next, {"config"}));
   // A reader at the current version itself is answered "changed" and given nothing.
   int64_t current = next + 1;
   // The last version handed out is one below the open one, hence next + 1. Changes may still be
   // added to the open version, so HasChanged answers "changed", while GetChanges finds no entry
   // and returns the same version.
   EXPECT_TRUE(journal->HasChanged(current, {"config"}));
   EXPECT_TRUE(Changes(current, {"config"}, true, &next).empty());
   EXPECT_EQ(next, current);
}

TEST_F(PropertyJournalTest, AWholeAssignSupersedesItsSubPathsInOneVersion) {
   int64_t read = journal->GetVersion();
   // No GetVersion call stands between these records, so they fall into one version. The assign of
   // "config" then removes the entry for "config.name", leaving a single entry.
   journal->RecordOp(kAssign, Ostra::PropertyPath("config.name"));
   journal->RecordOp(kAssign, Ostra::PropertyPath("config"));
   EXPECT_EQ(Stat("NumJournalEntries"), 1);
   // Below an ancestor changed in the same version nothing new is recorded.
   journal->RecordOp(kAssign, Ostra::PropertyPath("config.port"));
   EXPECT_EQ(Stat("NumJournalEntries"), 1);
   // The sub-path flag makes no difference here, because the entry for "config" is the one left to
   // report.
   for (bool subPaths : {false, true}) {
      EXPECT_EQ(Changes(read, {"config"}, subPaths), (PathOpMap{{"config", kAssign}}));
   }
}

TEST_F(PropertyJournalTest, AddingAnElementChangesTheArrayLengthToo) {
   int64_t read = journal->GetVersion();
   journal->RecordOp(kAdd, Ostra::PropertyPath("disks[\"d1\"]"));
   // The three entries are the element with ADD, its ancestor "disks", and "disks.length" with
   // ASSIGN.
   EXPECT_EQ(Stat("NumJournalEntries"), 3);
   EXPECT_EQ(Changes(read, {"disks.length"}, false), (PathOpMap{{"disks.length", kAssign}}));
   // Asking for "disks" with sub-paths gives the element alone; the length entry is left out,
   // although a reader who names "disks.length" does get it.
   EXPECT_EQ(Changes(read, {"disks"}, true), (PathOpMap{{"disks[\"d1\"]", kAdd}}));
   EXPECT_EQ(Changes(read, {"disks[\"d1\"]"}, false), (PathOpMap{{"disks[\"d1\"]", kAdd}}));
   // ADD on a one-element path has no array to lengthen.
   EXPECT_THROW(journal->RecordOp(kAdd, Ostra::PropertyPath("name")),
                Ostra::Core::InvalidProperty::Exception);
}

// Each case works on its own element, m0 to m5, so the history of one cannot leak into the next.
// The expected value is what a reader from before the first operation must be told: an element
// added and removed again was not there before or after, so nothing is reported, while one removed
// and added back reads as an assign.
TEST_F(PropertyJournalTest, OperationsOfLaterVersionsMerge) {
   struct Case {
      std::vector<int32_t> ops;
      int32_t seen; // kEmpty: no change reported
   } cases[] = {{{kAdd, kRemove}, kEmpty},     {{kRemove, kAdd}, kAssign},
                {{kAssign, kRemove}, kRemove}, {{kAdd, kAssign}, kAdd},
                {{kRemove, kRemove}, kRemove}, {{kAdd, kRemove, kAdd}, kAdd}};
   int n = 0;
   for (const Case& c : cases) {
      std::string path = "disks[\"m" + std::to_string(n++) + "\"]";
      int64_t read = journal->GetVersion();
      for (int32_t op : c.ops) {
         journal->RecordOp(op, Ostra::PropertyPath(path));
         // Closes the version so that the next operation lands in a later one. Without this call
         // the operations would share a version and the merge across versions would not be
         // exercised.
         journal->GetVersion();
      }
      PathOpMap expected;
      if (c.seen != kEmpty) {
         // For ADD, REMOVE, ADD the first two cancel out and the last one stands, so the expected
         // map holds kAdd.
         expected[path] = c.seen;
      }
      EXPECT_EQ(Changes(read, {path}, false), expected) << path;
   }
}

TEST_F(PropertyJournalTest, HistoryBeyondTheEntryLimitReadsAsAnIndirectChange) {
   const std::string path = "disks[\"d1\"]";
   int64_t oldest = journal->GetVersion();
   int64_t recent = 0;
   for (int i = 0; i < 16; ++i) {
      // Even rounds assign and odd rounds add, each in a version of its own, giving 16 versions
      // for one path, more than the journal keeps.
      journal->RecordOp(i % 2 == 0 ? kAssign : kAdd, Ostra::PropertyPath(path));
      if (i == 13) {
         // Taken after round 13, so rounds 14 (ASSIGN) and 15 (ADD) are still new to this reader;
         // merged they give the kAdd expected below.
         recent = journal->GetVersion();
      } else {
         journal->GetVersion();
      }
   }
   // The oldest reader's history is no longer complete, so no exact operation can be given. The
   // answer is an indirect change, and the query itself counts one overflow.
   EXPECT_EQ(Changes(oldest, {path}, false), (PathOpMap{{path, kIndirectChange}}));
   EXPECT_EQ(Stat("Overflows"), 1);
   // A reader within the kept history still gets the merged operation.
   EXPECT_EQ(Changes(recent, {path}, false), (PathOpMap{{path, kAdd}}));
   EXPECT_EQ(Stat("Overflows"), 1);
}

TEST_F(PropertyJournalTest, PruningConsolidatesAPropertyIntoOneAssign) {
   int64_t read = journal->GetVersion();
   // The 1100 elements with "disks" and "disks.length" would make 1102 entries, more than the 1024
   // allowed below, so pruning has to step in during the loop.
   for (int i = 0; i < 1100; ++i) {
      journal->RecordOp(kAdd, Ostra::PropertyPath("disks[\"d" + std::to_string(i) + "\"]"));
   }
   EXPECT_LE(Stat("NumJournalEntries"), 1024);
   // After pruning the single elements are gone: even a query with sub-paths gets one assign of
   // the whole property, which tells the reader to read all of it again.
   EXPECT_EQ(Changes(read, {"disks"}, true), (PathOpMap{{"disks", kAssign}}));
   EXPECT_TRUE(journal->HasChanged(read, {"disks"}));
   // Consolidating "disks" must not make unrelated properties look changed.
   EXPECT_FALSE(journal->HasChanged(read, {"name"}));
}

TEST_F(PropertyJournalTest, VersionZeroAndAnInvalidatedJournalReportEveryPath) {
   Ostra::PropertyPathSet asked{"config.name", "name"};
   // Version 0 stands for a reader with no earlier state, so each path asked for is reported, here
   // before anything was recorded.
   EXPECT_EQ(Changes(0, asked, false),
             (PathOpMap{{"config.name", kIndirectChange}, {"name", kIndirectChange}}));
   int64_t read = journal->GetVersion();
   journal->RecordOp(kAssign, Ostra::PropertyPath("name"));
   journal->RecordInvalidate();
   EXPECT_TRUE(journal->HasChanged(read, {"config"}));
   // The invalidation outweighs the exact entry: "name" was assigned, yet it is reported as an
   // indirect change, just like "config.name", which was not recorded at all.
   EXPECT_EQ(Changes(read, asked, false),
             (PathOpMap{{"config.name", kIndirectChange}, {"name", kIndirectChange}}));
   // A version the journal never handed out (an earlier object of the same id).
   EXPECT_TRUE(journal->HasChanged(journal->GetVersion() + 5, {"name"}));
}

TEST_F(PropertyJournalTest, ABatchTellsEachInterestedListenerOnce) {
   Ref<RecordingListener> other(new RecordingListener());
   PropertyPathSet onlyName{"name"};
   journal->AddListener(other.Get(), &onlyName);
   int64_t read = journal->GetVersion();
   PathOpMap pending{{"config.name", kAssign}, {"config.port", kAssign}, {"disks", kAssign}};
   // Three pending paths match the interests of the first listener, two below "config" and one at
   // "disks", but it is told once. The other listener follows "name", which is not in the batch,
   // and hears nothing.
   journal->CommitChangesAndNotify(pending, {});
   EXPECT_EQ(listener->Count(), 1u);
   EXPECT_EQ(other->Count(), 0u);
   EXPECT_EQ(Changes(read, {"config", "disks"}, true),
             (PathOpMap{{"config.name", kAssign}, {"config.port", kAssign}, {"disks", kAssign}}));
}

TEST_F(PropertyJournalTest, NotifyingAllListenersDropsThem) {
   Ref<RecordingListener> other(new RecordingListener());
   journal->AddListener(other.Get(), &everything);
   journal->NotifyAllListeners();
   using Seen = std::vector<std::pair<std::string, bool>>;
   // Each pair holds the object's id and the "all" flag, which is true for this kind of
   // notification.
   EXPECT_EQ(listener->Seen(), (Seen{{"host-1", true}}));
   EXPECT_EQ(other->Seen(), (Seen{{"host-1", true}}));
   journal->RecordAndNotifyChange("name", kAssign);
   EXPECT_EQ(listener->Count(), 1u);
   EXPECT_EQ(Stat("Listeners"), 0);
   // With both listeners dropped the journal is back to recording nothing, so the assign of "name"
   // left no entry. A listener that wants more news has to register again.
   EXPECT_EQ(Stat("NumJournalEntries"), 0);
}

TEST_F(PropertyJournalTest, KeepsAndDropsCachedValues) {
   auto* type = PropertyTest::ManagedType(Ostra::GetType<Proptest::Host>());
   Ostra::ManagedProperty* name = type->FindProperty("name");
   Ostra::ManagedProperty* config = type->FindProperty("config");
   // The value for "config" is null on purpose: a stored unset value must still be found, as
   // distinct from a slot that was not stored.
   journal->StoreCachedValues({{static_cast<uint32_t>(name->GetIndex()),
                                Ostra::Primitive<std::string>::Create("h"), false, true},
                               {static_cast<uint32_t>(config->GetIndex()), nullptr, false, true}});
   Ostra::CachedValues slots;
   // A sub-path looks up the slot of its top-level property, so "config.name" fills the one for
   // "config". The unknown name is skipped without an error, and the slots cover all properties of
   // the type, indexed by GetIndex.
   journal->LookupCachedValues({"config.name", "nope", "name"}, slots);
   ASSERT_EQ(slots.size(), static_cast<size_t>(type->GetPropertyCount()));
   EXPECT_TRUE(slots[name->GetIndex()].found);
   EXPECT_TRUE(slots[config->GetIndex()].found);
   // A change drops the value of its top-level property only.
   journal->RecordAndNotifyChange("config.port", kAssign);
   EXPECT_FALSE(journal->LookupCachedValue(config).found);
   EXPECT_TRUE(journal->LookupCachedValue(name).found);
   // Changes copy the cached value of every property they report.
   int64_t read = journal->GetVersion();
   journal->RecordOp(kAssign, Ostra::PropertyPath("disks"));
   PathOpMap changed;
   Ostra::CachedValues cached;
   journal->GetChanges(read, {"disks", "name"}, false, changed, cached);
   // "name" was asked for but has not changed since the version read, so its cached value is not
   // copied. The next call starts from version 0, which reports "name" and therefore copies it.
   EXPECT_FALSE(cached[name->GetIndex()].found);
   journal->GetChanges(0, {"name"}, false, changed, cached);
   EXPECT_TRUE(cached[name->GetIndex()].found);
}

TEST(PendingChangeMerge, FollowsTheBatchRules) {
   struct Case {
      PathOpMap before;
      std::string path;
      int32_t op;
      PathOpMap after;
   } cases[] = {
       {{}, "config.name", kAssign, {{"config.name", kAssign}}},
       {{{"config", kAssign}}, "config.name", kAssign, {{"config", kAssign}}},
       {{{"config.name", kAssign}, {"config.port", kAdd}},
        "config",
        kAssign,
        {{"config", kAssign}}},
       {{{"d[1]", kAdd}}, "d[1]", kRemove, {}},
       {{{"d[1]", kAdd}}, "d[1]", kAssign, {{"d[1]", kAdd}}},
       {{{"d[1]", kRemove}}, "d[1]", kAdd, {{"d[1]", kAssign}}},
       {{{"d[1]", kRemove}}, "d[1]", kAssign, {{"d[1]", kAssign}}},
       {{{"d[1]", kAssign}}, "d[1]", kRemove, {{"d[1]", kRemove}}},
   };
   // The cases cover a change below an assigned ancestor, which is absorbed, an assign of a whole
   // property, which replaces its sub-paths, and two operations on one path, where ADD followed by
   // REMOVE leaves no entry.
   for (Case& c : cases) {
      // The merge alters the map in place, which is why the loop takes the cases by non-const
      // reference.
      Ostra::MergePendingChange(c.before, c.path, c.op);
      EXPECT_EQ(c.before, c.after) << c.path << " " << Ostra::OpName(c.op);
   }
}

} // namespace
