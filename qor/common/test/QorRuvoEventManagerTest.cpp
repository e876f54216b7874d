// HA event de-duplication: change tags, duplicates within and across batches, gap reports.
#include "qor/common/QorRuvoEventManager.h"

#include "gen/tovan/event/Event.h"
#include "gen/tovan/event/EventEx.h"
#include "ostra/Registration.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLoggers.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Pelion::Ref;
using Manager = QorRuvoEventManager;

// Exercises how the manager remembers one version and key pair for each host, refuses events it
// has already seen and reports gaps in the keys. Offer replays the calls made for a single event,
// ExpectStored reads the remembered pair back, and the captured log text lets a test tell why an
// event was refused. Each test builds its own manager, so no stored pair carries over from one
// test to the next.
class QorRuvoEventManagerTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      // The tests look for message text, so the module logger has to let verbose messages through
      // before a manager is used.
      QorGetModuleLogger("qorRuvo")->level = Pelion::Service::kLogVerbose;
   }

   // Alerts raised while `log` captured, each as "Alert:" and its text.
   static size_t AlertCount(const KelTest::DefaultLogCapture& log) {
      const std::string text = log.Text();
      size_t count = 0;
      // The search resumes one character after the last hit. "Alert:" cannot overlap itself, so no
      // alert is counted twice.
      for (size_t at = text.find("Alert:"); at != std::string::npos;
           at = text.find("Alert:", at + 1)) {
         ++count;
      }
      return count;
   }

   // One event through the agent's calling order as a batch of one; true when accepted.
   static bool Offer(Manager& manager, const std::string& host, int32_t version, int32_t key) {
      int32_t currentVersion = 0;
      int32_t currentKey = 0;
      // A host with no stored pair has nothing to be compared with, so its first pair is stored
      // directly and the duplicate check is skipped.
      if (!manager.GetHostVersion(host, currentVersion, currentKey)) {
         manager.SetHostVersion(version, key, host);
         return true;
      }
      // Fresh containers on each call make the batch one event long, so a refusal can only come
      // from the stored pair and not from an earlier event of the batch.
      Manager::HostVersionMap newest(10), oldest(10);
      Manager::HostSet current(10);
      if (manager.IsEventDuplicate(newest, oldest, current, currentVersion, currentKey, version,
                                   key, host)) {
         return false;
      }
      // The accepted event must already be in newest, because at() needs an entry for the host.
      // The update therefore has to follow IsEventDuplicate.
      manager.UpdateHostVersion(oldest, newest.at(host), host);
      return true;
   }

   // ASSERT_TRUE leaves only this helper when it fails, and the calling test goes on. The outputs
   // start at -100, a value no test expects, so an output that was never written shows up.
   static void ExpectStored(const Manager& manager, const std::string& host, int32_t version,
                            int32_t key) {
      int32_t v = -100, k = -100;
      ASSERT_TRUE(manager.GetHostVersion(host, v, k)) << host;
      EXPECT_EQ(v, version) << host;
      EXPECT_EQ(k, key) << host;
   }

   KelTest::DefaultLogCapture capture;
};

// The outputs are compared for refused tags too, which pins how far parsing got: "a:1:c" has
// written the host and version 1 when the key fails, so only the key keeps its start value.
TEST_F(QorRuvoEventManagerTest, ParsesChangeTags) {
   struct Case {
      const char* tag; // null: no tag at all
      bool valid;
      const char* host;
      int32_t version;
      int32_t key;
   };
   // An empty piece between colons is skipped, so "h1::3:4" reads as h1, 3 and 4. The pieces are
   // counted before anything is written: "h1:3" has too few, "h:1:2:3" too many, and both leave
   // the outputs untouched. Negative numbers and a leading space are accepted.
   const Case cases[] = {
       {"h1:3:4", true, "h1", 3, 4},   {"h1::3:4", true, "h1", 3, 4}, {"h:-1: 7", true, "h", -1, 7},
       {"a:b:c", false, "a", -9, -9},  {"a:1:c", false, "a", 1, -9},  {"h1:3", false, "", -9, -9},
       {"h:1:2:3", false, "", -9, -9}, {"", false, "", -9, -9},       {nullptr, false, "", -9, -9},
   };
   Manager manager(false);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.tag == nullptr ? "(absent)" : c.tag);
      Ref<Tovan::Event::EventEx> event(new Tovan::Event::EventEx());
      event->SetEventTypeId("com.zembla.brl.HA.Test");
      if (c.tag != nullptr) {
         event->SetChangeTag(c.tag);
      }
      std::string host;
      // No tag in the table holds -9, so finding it afterwards means the output was not written.
      int32_t version = -9, key = -9;
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(manager.ParseChangeTag(event.Get(), host, version, key), c.valid);
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(event->GetChangeTag().IsSet(), c.tag != nullptr); // kept without loss checking
      EXPECT_EQ(AlertCount(log), c.valid ? 0u : 1u);
      if (!c.valid) {
         // An extended event is named in the message by its type id. An absent tag is printed as
         // empty text, so it gives the same message as an empty tag.
         const std::string want =
             std::string("[QorRuvoEventManager::ParseChangeTag] Invalid ") +
             "change tag for event com.zembla.brl.HA.Test: " + (c.tag == nullptr ? "" : c.tag) +
             " - skipping event";
         EXPECT_NE(log.Text().find(want), std::string::npos) << log.Text();
      }
   }

   // A plain event is named by its type; loss checking removes a parsed tag.
   Ref<Tovan::Event::Event> plain(new Tovan::Event::Event());
   plain->SetChangeTag("x");
   std::string host;
   int32_t version = 0, key = 0;
   EXPECT_FALSE(manager.ParseChangeTag(plain.Get(), host, version, key));
   EXPECT_NE(capture.Text().find("for event tovan.event.Event: x"), std::string::npos);
   Manager checking(true);
   plain->SetChangeTag("h:1:2");
   EXPECT_TRUE(checking.ParseChangeTag(plain.Get(), host, version, key));
   EXPECT_FALSE(plain->GetChangeTag().IsSet());
}

// Each step starts from the pair the step before left behind, so the order of the calls matters.
// Within one version a key must be above the stored key; once the version differs, either way, the
// key is not compared.
TEST_F(QorRuvoEventManagerTest, DuplicatesAcrossBatches) {
   Manager manager(false);
   EXPECT_TRUE(Offer(manager, "h", 5, 10)); // first event of a host
   ExpectStored(manager, "h", 5, 10);
   EXPECT_FALSE(Offer(manager, "h", 5, 10));
   EXPECT_FALSE(Offer(manager, "h", 5, 3));
   EXPECT_NE(capture.Text().find("[QorRuvoEventManager::IsEventDuplicate] Ignoring event which "
                                 "we've seen before from host h: currentVersion=5, version=5, "
                                 "currentKey=10, newKey=3"),
             std::string::npos);
   ExpectStored(manager, "h", 5, 10);
   EXPECT_TRUE(Offer(manager, "h", 5, 11));
   ExpectStored(manager, "h", 5, 11);
   EXPECT_TRUE(Offer(manager, "h", 6, 0)); // a new stream
   ExpectStored(manager, "h", 6, 0);
   EXPECT_TRUE(Offer(manager, "h", 4, 99)); // a restarted stream may count lower
   ExpectStored(manager, "h", 4, 99);
   // Hosts are tracked apart. 4:0 would be refused for "h", which now holds (4, 99), but it is the
   // first event of "other".
   EXPECT_TRUE(Offer(manager, "other", 4, 0));
   ExpectStored(manager, "h", 4, 99);
}

// A batch arrives newest first, so its keys go down. The stored pair handed to each check stays at
// (5, 10), since it is replaced only once, after the whole batch.
TEST_F(QorRuvoEventManagerTest, BatchNewestFirst) {
   Manager manager(false);
   manager.SetHostVersion(5, 10, "h");
   Manager::HostVersionMap newest(10), oldest(10);
   Manager::HostSet current(10);
   EXPECT_FALSE(manager.IsEventDuplicate(newest, oldest, current, 5, 10, 5, 12, "h"));
   // Key 11 is below the 12 just seen but above the stored 10, so it is new. Comparing with the
   // newest key of the batch instead would drop every event but the first.
   EXPECT_FALSE(manager.IsEventDuplicate(newest, oldest, current, 5, 10, 5, 11, "h"));
   // An older version after one of the stored version in the same batch.
   EXPECT_TRUE(manager.IsEventDuplicate(newest, oldest, current, 5, 10, 4, 7, "h"));
   EXPECT_NE(capture.Text().find("Ignoring event from host h with version 4 since it comes "
                                 "before current version 5"),
             std::string::npos);
   // The first accepted event fixes the newest entry at 12, and the next one moves the oldest down
   // to 11. The refused event with key 7 changes neither.
   EXPECT_EQ(newest.at("h").key, 12);
   EXPECT_EQ(oldest.at("h").key, 11);
   // The newest pair is the one stored. Keeping the oldest, 11, would let key 12 be accepted again
   // in the next batch.
   manager.UpdateHostVersion(oldest, newest.at("h"), "h");
   ExpectStored(manager, "h", 5, 12);
}

TEST_F(QorRuvoEventManagerTest, ReportsLostEventsWhenLossCheckingIsOn) {
   struct Case {
      Manager::HostVersion earlier;
      Manager::HostVersion later;
      const char* lost; // null: no report
   };
   // Within one version the count is the keys strictly between the two: 14 - 10 - 1 = 3, and
   // neighbours or equal keys give no report. When the version changes, keys are taken to start at
   // 0, so a later key of 2 means that 0 and 1 were lost. A version that goes down, as from 6 to
   // 5, is counted the same way.
   const Case cases[] = {
       {{5, 10}, {5, 14}, "3"}, {{5, 10}, {5, 11}, nullptr}, {{5, 10}, {5, 10}, nullptr},
       {{5, 10}, {6, 2}, "2"},  {{5, 10}, {6, 0}, nullptr},  {{6, 3}, {5, 1}, "1"},
   };
   Manager manager(true);
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.earlier.version << ":" << c.earlier.key << " -> "
                                      << c.later.version << ":" << c.later.key);
      KelTest::DefaultLogCapture log;
      manager.CheckForMissingEvents("h", c.earlier, c.later);
      if (c.lost == nullptr) {
         EXPECT_EQ(log.Text().find("lost"), std::string::npos) << log.Text();
         EXPECT_EQ(AlertCount(log), 0u);
         continue;
      }
      std::string text = std::string("[QorRuvoEventManager::CheckForMissingEvents] ") + c.lost +
                         " event(s) have been lost from host h: earlierVersion=" +
                         std::to_string(c.earlier.version) +
                         ", laterVersion=" + std::to_string(c.later.version) +
                         ", earlierKey=" + std::to_string(c.earlier.key) +
                         ", laterKey=" + std::to_string(c.later.key);
      EXPECT_NE(log.Text().find(text), std::string::npos) << log.Text();
      EXPECT_EQ(AlertCount(log), 1u);
   }

   // Through a batch: stored (5, 10), the batch's oldest (5, 14) reveals keys 11 to 13, and
   // the event that reveals the gap is still accepted.
   manager.SetHostVersion(5, 10, "h");
   Manager::HostVersionMap newest(10), oldest(10);
   Manager::HostSet current(10);
   EXPECT_FALSE(manager.IsEventDuplicate(newest, oldest, current, 5, 10, 5, 15, "h"));
   EXPECT_FALSE(manager.IsEventDuplicate(newest, oldest, current, 5, 10, 5, 14, "h"));
   // This capture starts after the duplicate checks, so the report found in it comes from
   // UpdateHostVersion. It measures from the batch's oldest key, 14; measuring from the newest,
   // 15, would give 4.
   KelTest::DefaultLogCapture log;
   manager.UpdateHostVersion(oldest, newest.at("h"), "h");
   EXPECT_NE(log.Text().find("3 event(s) have been lost from host h"), std::string::npos);
   ExpectStored(manager, "h", 5, 15);
}

TEST_F(QorRuvoEventManagerTest, CleanUpForgetsOneOrEveryHost) {
   Manager manager(false);
   manager.SetHostVersion(1, 1, "a");
   manager.SetHostVersion(2, 2, "b");
   manager.SetHostVersion(3, 3, "c");
   // A host that is not stored only causes a log message. The pairs of the other hosts must
   // survive both this call and the removal of "a".
   manager.CleanUp("unknown");
   EXPECT_NE(capture.Text().find("[QorRuvoEventManager::CleanUp] Cannot find hostId unknown"),
             std::string::npos);
   manager.CleanUp("a");
   int32_t v = 0, k = 0;
   EXPECT_FALSE(manager.GetHostVersion("a", v, k));
   ExpectStored(manager, "b", 2, 2);
   ExpectStored(manager, "c", 3, 3);
   manager.CleanUp("");
   EXPECT_FALSE(manager.GetHostVersion("b", v, k));
   EXPECT_FALSE(manager.GetHostVersion("c", v, k));
   // A forgotten host starts over: its next event is accepted whatever its key.
   EXPECT_TRUE(Offer(manager, "b", 2, 0));
}

// Both a new host and a known one are updated with loss checking on and no oldest entry to measure
// a gap from. The second update jumps from key 3 to key 9, and the pair is stored all the same.
TEST_F(QorRuvoEventManagerTest, UpdateWithoutBatchEntryStillStoresTheNewestPair) {
   Manager manager(true);
   const Manager::HostVersionMap noBatch(10);
   manager.UpdateHostVersion(noBatch, {7, 3}, "new");
   ExpectStored(manager, "new", 7, 3);
   manager.UpdateHostVersion(noBatch, {7, 9}, "new");
   ExpectStored(manager, "new", 7, 9);
}

} // namespace
