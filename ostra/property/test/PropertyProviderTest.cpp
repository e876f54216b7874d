// The provider base: recording inside and outside a write hold, the flush and its fetches,
// the lock hook, the lazily made journal and cached fetches.
#include "ostra/property/PropertyProviderMixin.h"
#include "ostra/property/test/PropertyTestObjects.h"
#include "pelion/core/Clock.h"
#include "pelion/system/test/ManualClock.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace Ostra::JournalOp;
using Pelion::Ref;
using PropertyTest::RecordingListener;
using PropertyTest::TestHost;

class PropertyProviderTest : public ::testing::Test {
protected:
   // Registering the listener also lets the journal record; without one the changes would leave no
   // entries to check.
   void SetUp() override { host->AddListener(listener.Get(), &interest); }

   // The changes of `paths` since `read` as the journal reports them.
   Ostra::PathOpMap JournalChanges(int64_t read, const Ostra::PropertyPathSet& paths) {
      Ostra::PathOpMap changed;
      Ostra::CachedValues cached;
      host->GetJournal()->GetChanges(read, paths, true, changed, cached);
      return changed;
   }
   // Goes through the type of the host's reference, since _FetchProperty takes the property object
   // and not its name.
   Ostra::ManagedProperty* Property(const char* name) {
      return host->GetMoRef()->GetManagedType()->FindProperty(name);
   }

   Ref<TestHost> host{new TestHost("host-1")};
   Ref<RecordingListener> listener{new RecordingListener()};
   // "disks" and the other properties are left out, so changes to them are not what the counts
   // below measure.
   Ostra::PropertyPathSet interest{"config", "name", "vms"};
};

TEST_F(PropertyProviderTest, ChangesOfAWriteHoldReachTheJournalWhenItEnds) {
   KelTest::DefaultLogCapture log;
   int64_t read = host->GetJournal()->GetVersion();
   // No write hold is active, so the change goes to the journal and the listener at once.
   host->RecordAssign("name");
   EXPECT_EQ(listener->Count(), 1u);
   EXPECT_NE(log.Text().find("RecordOp host-1: name, ASSIGN. Sent notification immediately."),
             std::string::npos);

   // A new starting version, so that the assign of "name" above does not mix with the changes of
   // the hold.
   read = host->GetJournal()->GetVersion();
   host->LockWrite();
   host->RecordAssign("config.name");
   host->RecordAssign("config.port");
   EXPECT_EQ(listener->Count(), 1u);
   // Inside the hold the changes wait in a pending map: the journal shows nothing yet and the
   // listener's count stays at 1.
   EXPECT_TRUE(JournalChanges(read, {"config"}).empty());
   host->Unlock();
   EXPECT_NE(log.Text().find("RecordOp host-1: config.port, ASSIGN. Applied change to temp map."),
             std::string::npos);
   // One notification covers both paths, taking the count from 1 to 2, while the journal keeps the
   // two paths apart.
   EXPECT_EQ(listener->Count(), 2u);
   EXPECT_EQ(JournalChanges(read, {"config"}),
             (Ostra::PathOpMap{{"config.name", kAssign}, {"config.port", kAssign}}));

   // A hold without changes tells nobody.
   host->LockWrite();
   host->Unlock();
   EXPECT_EQ(listener->Count(), 2u);
}

TEST_F(PropertyProviderTest, TheHookRunsOnceWhenAWriteHoldEnds) {
   int64_t read = host->GetJournal()->GetVersion();
   host->LockWrite();
   host->RecordAssign("name");
   // Downgrading ends the write part of the hold, so the pending change is flushed here, with the
   // read hold kept. The later Unlock releases that read hold and must not flush or notify a
   // second time.
   host->Downgrade();
   EXPECT_EQ(listener->Count(), 1u);
   EXPECT_TRUE(host->IsReadLockedByCurrentThread());
   host->Unlock();
   EXPECT_EQ(listener->Count(), 1u);
   // A reader's unlock runs nothing.
   host->LockRead();
   // Under a read hold there is no pending map to wait in, so this change is recorded directly.
   // That is how the count reaches 2 although the unlock runs nothing.
   host->RecordAssign("config");
   host->Unlock();
   EXPECT_EQ(listener->Count(), 2u);
   EXPECT_EQ(JournalChanges(read, {"config", "name"}),
             (Ostra::PathOpMap{{"config", kAssign}, {"name", kAssign}}));
}

TEST_F(PropertyProviderTest, TheFlushFetchesEachChangedPropertyOnceForTheCache) {
   host->UseValueCache();
   Ref<Proptest::Config> config(new Proptest::Config());
   config->SetPort(9);
   // The callback records "config.port" and Change then adds "config.name". Both lie in "config",
   // so the flush calls its getter once, not once per path.
   host->Change(
       [&] {
          host->config = config;
          host->RecordAssign("config.port");
       },
       "config.name");
   EXPECT_EQ(host->Calls("config"), 1);
   EXPECT_EQ(listener->Count(), 1u);
   // Later reads come from the cache, without the getter.
   Ref<Ostra::Any> value;
   host->_FetchProperty(Property("config"), value);
   host->_FetchProperty(Property("config"), value);
   // The cache returns the same object the getter gave out, not an equal copy.
   EXPECT_EQ(value, config);
   EXPECT_EQ(host->Calls("config"), 1);
}

TEST_F(PropertyProviderTest, AGetterFailingDuringTheFlushIsCachedAsItsFault) {
   host->UseValueCache();
   // The hook runs after the call is counted, so failed getter calls show up in Calls as well. One
   // property fails with a plain exception and the other with a fault, which the flush treats
   // differently.
   host->beforeGet = [](const std::string& property) {
      if (property == "name") {
         throw Pelion::IOException("disk gone");
      }
      if (property == "config") {
         Ref<Ostra::Fault::InvalidRequest> fault(new Ostra::Fault::InvalidRequest());
         fault->Throw();
      }
   };
   KelTest::DefaultLogCapture log;
   host->Change([] {}, "name");
   host->Change([] {}, "config");
   // A failed fetch does not hold back the notification: both changes reach the listener.
   EXPECT_EQ(listener->Count(), 2u);
   const std::string text = log.Text();
   size_t line = text.find("Error fetching property proptest.BigHost:host-1.name: ");
   ASSERT_NE(line, std::string::npos);
   EXPECT_NE(text.find("disk gone", line), std::string::npos);
   // The cached fault is thrown on every fetch, the getter is not called again.
   for (int i = 0; i < 2; ++i) {
      // The plain exception comes back as a SystemError whose reason starts with the logged text,
      // while the fault thrown for "config" keeps its own type. Two rounds show that fetching does
      // not use up the cached fault.
      try {
         Ref<Ostra::Any> value;
         host->_FetchProperty(Property("name"), value);
         ADD_FAILURE() << "no fault";
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         auto* fault = static_cast<Ostra::Fault::SystemError*>(e.GetFault());
         EXPECT_EQ(fault->GetReason().rfind("Error fetching property ", 0), 0u);
      }
      Ref<Ostra::Any> value;
      EXPECT_THROW(host->_FetchProperty(Property("config"), value),
                   Ostra::Fault::InvalidRequest::Exception);
   }
   EXPECT_EQ(host->Calls("name"), 1);
   EXPECT_EQ(host->Calls("config"), 1);
}

TEST_F(PropertyProviderTest, FetchesWarnAboutSlowGetters) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock(clock);
   int64_t delay = 0;
   // The delay is captured by reference, so setting it before each fetch decides how long the
   // getter seems to take. The time passes on the manual clock, without any waiting.
   host->beforeGet = [&](const std::string&) { clock.Advance(delay); };
   KelTest::DefaultLogCapture log;
   Ref<Ostra::Any> value;
   delay = 9000000;
   host->_FetchProperty(Property("name"), value);
   EXPECT_EQ(log.Text().find("microseconds to get property"), std::string::npos);
   delay = 11000000;
   // The value cache is off in this test, so the second fetch runs the getter again. At 9000000
   // microseconds there is no warning and at 11000000 there is, so the limit lies between them.
   host->_FetchProperty(Property("name"), value);
   EXPECT_NE(log.Text().find("It took 11000000 microseconds to get property name for "
                             "proptest.BigHost:host-1"),
             std::string::npos);
}

TEST(PropertyProviderRace, ConcurrentFirstUsesShareOneJournal) {
   // The journal is made on first use, so each host offers one chance for the two threads to
   // collide; a new host per round repeats it.
   for (int round = 0; round < 20; ++round) {
      Ref<TestHost> host(new TestHost("race"));
      Ostra::PropertyJournal* seen[2] = {nullptr, nullptr};
      std::thread a([&] { seen[0] = host->GetJournal(); });
      std::thread b([&] { seen[1] = host->GetJournal(); });
      a.join();
      b.join();
      // Each thread writes its own slot and both are joined before the slots are read, so the test
      // adds no race of its own.
      EXPECT_EQ(seen[0], seen[1]);
      EXPECT_EQ(seen[0]->GetMoRef(), host->GetMoRef());
   }
}

} // namespace
