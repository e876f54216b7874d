// The application object before its start-up: the registry of named objects, the exit code,
// the process-wide slots, and the small services it makes.
#include "pelion/main/AppImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/main/ImpersonateManagerImpl.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/main/test/AppTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace AppTest;
using namespace Pelion::Service;
using Pelion::Ref;

// Exercises the application object without starting it, along with two small services. Reference
// counts are the evidence of ownership: they show when the registry holds an object and when it
// has let go. The process-wide application can be created only once, so that test runs in a child
// process and sends its findings back as named reports, which the parent then compares.
class Named : public Pelion::ObjectImpl {};

TEST(AppImpl, RegistryKeepsOneObjectPerName) {
   Ref<AppImpl> app = new AppImpl();
   Ref<Named> first = new Named();
   Ref<Named> second = new Named();
   app->RegisterObject("a", first.Get());
   // One reference belongs to `first` and the other to the registry.
   EXPECT_EQ(first->GetRefCount(), 2);
   try {
      app->RegisterObject("a", second.Get());
      ADD_FAILURE() << "a taken name must be refused";
   } catch (const Pelion::AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already Exists");
   }
   // The refused call must not have kept a reference to the object it was given.
   EXPECT_EQ(second->GetRefCount(), 1);

   // Starts out non-null and pointing at the wrong object, so that both the overwrite and the
   // later clearing are visible.
   Ref<Pelion::Object> found = second;
   EXPECT_TRUE(app->LookupObject("a", found));
   EXPECT_EQ(found.Get(), static_cast<Pelion::Object*>(first.Get()));
   EXPECT_FALSE(app->LookupObject("b", found));
   EXPECT_FALSE(found) << "an unknown name clears the out-reference";

   app->RegisterObject("b", second.Get());
   // The stale entry shows that GetObjects replaces the map's content: merging would give three
   // entries instead of two.
   App::ObjectMap objects{{"stale", first}};
   app->GetObjects(objects);
   ASSERT_EQ(objects.size(), 2u);
   EXPECT_EQ(objects["b"].Get(), static_cast<Pelion::Object*>(second.Get()));

   EXPECT_TRUE(app->UnregisterObject("a"));
   EXPECT_FALSE(app->UnregisterObject("a"));
   // The map still holds a reference to `first`, which has to go before the count can fall to the
   // test's own 1.
   objects.clear();
   EXPECT_EQ(first->GetRefCount(), 1);
}

TEST(AppImpl, BeforeInitNothingRunsAndShutdownReturns) {
   Ref<AppImpl> app = new AppImpl();
   EXPECT_EQ(app->GetExitCode(), 0);
   app->SetExitCode(3);
   EXPECT_EQ(app->GetExitCode(), 3);
   EXPECT_EQ(app->GetThreadPool(), nullptr);
   EXPECT_EQ(app->GetLogger(), nullptr);
   // Nothing has been started, so there is nothing to wait for; getting past these two calls is
   // itself the check.
   app->Stop();
   app->Shutdown();
   EXPECT_NE(app->ToString().find("]\nChannel Manager:\n"), std::string::npos) << app->ToString();
}

TEST(AppImpl, TheApplicationIsMadeOncePerProcess) {
   ChildResult child = RunInChild([] {
      Report("before", GetApp() == nullptr ? "none" : "app");
      CreateApp();
      App* app = GetApp();
      // Asked after CreateApp and still expected to be "no": creating the application does not
      // initialize it.
      Report("initialized", IsAppInitialized() ? "yes" : "no");
      try {
         CreateApp();
      } catch (const Pelion::AlreadyInitializedException& e) {
         Report("again", e.what());
      }
      // The failed second creation must leave the first application in its slot.
      Report("same", GetApp() == app ? "yes" : "no");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_EQ(Reported(child, "before"), "none");
   EXPECT_EQ(Reported(child, "initialized"), "no");
   EXPECT_EQ(Reported(child, "again"), "Already initialized");
   EXPECT_EQ(Reported(child, "same"), "yes");
}

TEST(ImpersonateManagerImpl, OneAtATime) {
   Pelion::Impersonate::ImpersonateManagerImpl::Create();
   EXPECT_THROW(Pelion::Impersonate::ImpersonateManagerImpl::Create(),
                Pelion::AlreadyInitializedException);
   Pelion::Impersonate::ImpersonateManagerImpl::Release();
   // Creating succeeds again after a release, so the refusal above depends on a live manager and
   // not on an earlier call.
   Pelion::Impersonate::ImpersonateManagerImpl::Create();
   Pelion::Impersonate::ImpersonateManagerImpl::Release();
   // A release with no manager left has to pass without an exception.
   Pelion::Impersonate::ImpersonateManagerImpl::Release();
}

TEST(SessionPoolImpl, LogsUnderItsOwnLogger) {
   Ref<Pelion::SessionPoolImpl> pool = new Pelion::SessionPoolImpl();
   EXPECT_EQ(pool->GetLogger()->GetName(), "session pool");
}

} // namespace
