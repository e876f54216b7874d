// The process-wide collector, the current activation and session-bound ids.
#include "ostra/property/PropertyCollectorSingleton.h"
#include "ostra/property/SessionObjectId.h"
#include "ostra/property/test/PropertyTestObjects.h"
#include "pelion/core/Logger.h"
#include "pelion/http/SessionImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace Ostra::PropertyCollectorInt;
using Pelion::Ref;
namespace PC = Ostra::Core;

// Counts the calls that reach it.
class FakeCollector : public SessionCollector, public Pelion::ObjectImpl {
public:
   Ostra::MoRef* GetMoRef() const override { return nullptr; }
   // Counted apart from `calls`, so a test can tell the one-time preparation of a stored collector
   // from the calls forwarded to it.
   void CreateTimingCounters() override { ++timers; }
   void OnSessionEnd(Pelion::Session*) override {}
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder&) override {}
   // Like the other counted calls, this reads no argument and fills no out reference. Tests can
   // therefore pass null specifications and must not expect a result.
   void CreateFilter(PC::PropertyCollector::FilterSpec*, const bool&, Ref<Ostra::MoRef>&) override {
      ++calls;
   }
   void RetrieveContents(Ostra::DataArray<PC::PropertyCollector::FilterSpec>*,
                         Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>>&) override {
      ++calls;
   }
   void CheckForUpdates(const Pelion::Optional<std::string>&,
                        Ref<PC::PropertyCollector::UpdateSet>&) override {
      ++calls;
   }
   void WaitForUpdates(const Pelion::Optional<std::string>&,
                       Ref<PC::PropertyCollector::UpdateSet>&) override {
      ++calls;
   }
   void CancelWaitForUpdates() override { ++calls; }
   void WaitForUpdatesEx(const Pelion::Optional<std::string>&, PC::PropertyCollector::WaitOptions*,
                         Ref<PC::PropertyCollector::UpdateSet>&) override {
      ++calls;
   }
   void RetrievePropertiesEx(Ostra::DataArray<PC::PropertyCollector::FilterSpec>*,
                             PC::PropertyCollector::RetrieveOptions*,
                             Ref<PC::PropertyCollector::RetrieveResult>&) override {
      ++calls;
   }
   void ContinueRetrievePropertiesEx(const std::string&,
                                     Ref<PC::PropertyCollector::RetrieveResult>&) override {
      ++calls;
   }
   void CancelRetrievePropertiesEx(const std::string&) override { ++calls; }
   void CreatePropertyCollector(Ref<Ostra::MoRef>&) override { ++calls; }
   void Destroy() override { ++calls; }
   void GetFilter(Ref<Ostra::DataArray<Ostra::MoRef>>&) override { ++calls; }

   // Atomic because the concurrent test calls one fake from several threads.
   std::atomic<int> calls{0};
   std::atomic<int> timers{0};
};

class FakeFactory : public CollectorFactory, public Pelion::ObjectImpl {
public:
   // Each call hands out a new fake, so `made` counts collectors created, including those that
   // never get stored in a session.
   void CreateCollector(Ostra::AdapterServer*, Ref<SessionCollector>& out) override {
      ++made;
      out = new FakeCollector();
   }
   // Only counts and leaves the reference unset, which is enough to show that the request reached
   // the factory.
   void CreatePropertyCollector(Ostra::AdapterServer*, Ref<Ostra::MoRef>&) override { ++created; }
   std::atomic<int> made{0};
   std::atomic<int> created{0};
};

// A session whose collector vanishes between a lost store race and the second look.
class RacingSession : public Pelion::Session, public Pelion::ObjectImpl {
public:
   const std::string& GetKey() const override { return key; }
   const std::string& GetId() const override { return key; }
   bool IsAuthenticated() const override { return false; }
   void GetAuthData(Ref<Pelion::SessionAuthData>& out) const override { out = nullptr; }
   void SetAuthData(Pelion::SessionAuthData*) override {}
   // Finds nothing on every look, both before a collector is made and after the store has failed.
   void GetObject(const std::string&, Ref<Pelion::SessionObject>& out) const override {
      out = nullptr;
   }
   // Reports that another thread stored a collector first. Together with GetObject this is the
   // rare case in which the winner's collector is gone again before the loser can fetch it.
   void SetObject(const std::string&, Pelion::SessionObject*) override {
      throw Pelion::AlreadyExistsException("PropertyCollector");
   }
   void CloseSession() override {}
   bool IsEnded() const override { return false; }
   uint64_t GetLastUsedUs() const override { return 0; }
   void Touch(uint64_t) override {}
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder&) override {}

private:
   std::string key = "racing";
};

// A real session, which keeps the objects stored in it, unlike RacingSession.
Ref<Pelion::Session> NewSession(const std::string& key) {
   return Ref<Pelion::Session>(new Pelion::SessionImpl(key, Pelion::Service::GetDefaultLogger()));
}

class CollectorSingletonTest : public ::testing::Test {
protected:
   void SetUp() override {
      SetCollectorFactory(factory.Get());
      CreatePropertyCollectorSingleton("ha-property-collector", adapter.Get(), singleton);
   }
   // The factory is set for the whole process, so it is taken out again and no later test meets
   // this fixture's fake.
   void TearDown() override { SetCollectorFactory(nullptr); }

   // Looks up what the singleton stored under its key without creating anything. The result is
   // null when nothing is stored or when the object is not a FakeCollector.
   FakeCollector* Stored(Pelion::Session* session) {
      Ref<Pelion::SessionObject> stored;
      session->GetObject("PropertyCollector", stored);
      return dynamic_cast<FakeCollector*>(stored.Get());
   }

   Ref<PropertyTest::TestAdapterServer> adapter{new PropertyTest::TestAdapterServer()};
   Ref<FakeFactory> factory{new FakeFactory()};
   Ref<PropertyCollectorSingleton> singleton;
};

TEST_F(CollectorSingletonTest, CallsGoToTheSessionsOwnCollector) {
   Ref<Pelion::Session> session = NewSession("abc");
   PropertyTest::CallerScope caller(nullptr, session.Get());
   Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
   // The first call finds no collector in the session, so one is made and stored; the next call
   // finds that one. Hence two calls but one creation and one set of timers.
   singleton->RetrieveContents(nullptr, contents);
   singleton->CancelWaitForUpdates();
   FakeCollector* stored = Stored(session.Get());
   ASSERT_NE(stored, nullptr);
   EXPECT_EQ(stored->calls, 2);
   EXPECT_EQ(stored->timers, 1);
   EXPECT_EQ(factory->made, 1);
   Ref<Ostra::MoRef> made;
   // This request goes to the factory and not to the session's collector, so it shows up in
   // `created`.
   singleton->CreatePropertyCollector(made);
   EXPECT_EQ(factory->created, 1);
   // The singleton serves every session, so a client may not destroy it.
   EXPECT_THROW(singleton->Destroy(), Ostra::Fault::NotSupported::Exception);
}

TEST_F(CollectorSingletonTest, ConcurrentFirstCallsOfOneSessionShareOneCollector) {
   Ref<Pelion::Session> session = NewSession("abc");
   std::vector<std::thread> threads;
   for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
         // Each thread opens its own caller, but all of them name the same session, so they
         // compete to store the first collector.
         PropertyTest::CallerScope caller(nullptr, session.Get());
         Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
         singleton->RetrieveContents(nullptr, contents);
      });
   }
   // All threads must have ended before the counters are read, and before the session and
   // singleton they use by reference go away.
   for (std::thread& thread : threads) {
      thread.join();
   }
   FakeCollector* stored = Stored(session.Get());
   ASSERT_NE(stored, nullptr);
   // `made` is left unchecked because it depends on timing: two threads may both find nothing and
   // both make a collector, and one store then fails. The loser must use the winner's, so all four
   // calls arrive at the stored fake, and only that one gets timers.
   EXPECT_EQ(stored->calls, 4);
   EXPECT_EQ(stored->timers, 1);
}

TEST_F(CollectorSingletonTest, CallsWithoutARequestOrASessionAreRefused) {
   Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
   // First there is no request at all on this thread; the scope opened next supplies a request but
   // no session. Both are refused with the same exception.
   EXPECT_THROW(singleton->RetrieveContents(nullptr, contents), Pelion::WrongThreadException);
   PropertyTest::CallerScope anonymous;
   EXPECT_THROW(singleton->RetrieveContents(nullptr, contents), Pelion::WrongThreadException);
   EXPECT_THROW(singleton->CancelWaitForUpdates(), Pelion::WrongThreadException);
   // The refusal comes before the factory is asked, so no collector is made in vain.
   EXPECT_EQ(factory->made, 0);
}

TEST_F(CollectorSingletonTest, ACollectorThatVanishedDuringCreationGivesEachCallItsAnswer) {
   Ref<Pelion::Session> session(new RacingSession());
   PropertyTest::CallerScope caller(nullptr, session.Get());
   Ref<PC::PropertyCollector::UpdateSet> updates;
   // A wait cannot go on without its collector, so all three forms of it end as cancelled.
   EXPECT_THROW(singleton->CheckForUpdates({}, updates), Ostra::Fault::RequestCanceled::Exception);
   EXPECT_THROW(singleton->WaitForUpdates({}, updates), Ostra::Fault::RequestCanceled::Exception);
   EXPECT_THROW(singleton->WaitForUpdatesEx({}, nullptr, updates),
                Ostra::Fault::RequestCanceled::Exception);
   // With no collector there is nothing to cancel or list. These three calls must simply return;
   // an exception would fail the test.
   singleton->CancelWaitForUpdates();
   singleton->CancelRetrievePropertiesEx("0");
   Ref<Ostra::DataArray<Ostra::MoRef>> filters;
   singleton->GetFilter(filters);
   Ref<PC::PropertyCollector::RetrieveResult> result;
   // Caught by hand, not with EXPECT_THROW, because the fault's property is examined too: a page
   // token cannot outlive its collector, so the token is what gets blamed.
   try {
      singleton->ContinueRetrievePropertiesEx("0", result);
      ADD_FAILURE() << "no fault";
   } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ(static_cast<Ostra::Fault::InvalidArgument*>(e.GetFault())
                    ->GetInvalidProperty()
                    ->GetText(),
                "token");
   }
   // Filters and retrievals run on a collector of their own.
   int before = factory->made;
   Ref<Ostra::MoRef> filter;
   singleton->CreateFilter(nullptr, false, filter);
   singleton->RetrievePropertiesEx(nullptr, nullptr, result);
   // Two creations for each of the two calls: one that the session refuses to store, then one that
   // serves the call alone.
   EXPECT_EQ(factory->made - before, 4);
}

TEST(CurrentActivation, ANestedScopeRestoresTheOuterOneWithBalancedReferences) {
   Ref<Ostra::Activation> outer(
       new Ostra::Activation(nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
   Ref<Ostra::Activation> inner(
       new Ostra::Activation(nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
   Ostra::SetCurrentActivation(outer.Get());
   // One reference is held by `outer`, the other by the current activation.
   EXPECT_EQ(outer->GetRefCount(), 2);
   {
      Ostra::ActivationScope scope(inner.Get(), Ostra::GetCurrentActivation());
      EXPECT_EQ(Ostra::GetCurrentActivation(), inner.Get());
      EXPECT_EQ(inner->GetRefCount(), 2);
      {
         // Entering the activation that is already current must still take a reference of its own,
         // or leaving this scope would release one that the enclosing scope relies on.
         Ostra::ActivationScope again(inner.Get(), Ostra::GetCurrentActivation());
         EXPECT_EQ(inner->GetRefCount(), 3);
      }
      // Leaving restores what was current on entry, here `inner` again and not `outer`.
      EXPECT_EQ(Ostra::GetCurrentActivation(), inner.Get());
   }
   EXPECT_EQ(Ostra::GetCurrentActivation(), outer.Get());
   EXPECT_EQ(inner->GetRefCount(), 1);
   // Back to two, as before the scopes: `outer` is current again and no scope has kept or lost a
   // reference.
   EXPECT_EQ(outer->GetRefCount(), 2);
   // Clearing gives up the last reference besides the local one, and leaves no activation behind
   // for tests that run later on this thread.
   Ostra::SetCurrentActivation(nullptr);
   EXPECT_EQ(outer->GetRefCount(), 1);
}

TEST(SessionObjectId, NamesTheSessionByItsIdNeverItsSecretKey) {
   Ref<Pelion::Session> session = NewSession("secret-cookie");
   std::string id = Ostra::MakeSessionObjectId(session.Get());
   std::string head = "session[" + session->GetId() + "]";
   // Searching backwards from position 0 can only match at the start, so this is a prefix check.
   // It is asserted because the length check below assumes the prefix.
   ASSERT_EQ(id.rfind(head, 0), 0u);
   EXPECT_EQ(id.size(), head.size() + 36);
   // The whole id is searched, so the key may not turn up in the part after the brackets either.
   EXPECT_EQ(id.find("secret-cookie"), std::string::npos);
   // Both ids share the same head, so the difference has to lie in the 36 characters after it: one
   // session can own several objects with distinct ids.
   EXPECT_NE(id, Ostra::MakeSessionObjectId(session.Get()));
}

} // namespace
