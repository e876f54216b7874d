#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

#include "lib/misc/id.h"
#include "testsupport/ForkedChild.h"

namespace {

// Runs the check in a child, whose changed ids die with it; true when it returned true.
bool InChild(const std::function<bool()>& check) {
   return KelTest::ExitStatusOfChild([&] { return check() ? 0 : 1; }) == 0;
}

constexpr uid_t kNobody = KelTest::kUnprivilegedId;

} // namespace

TEST(IdIsSetUGid, PlainProcessIsNotSetId) {
   unsetenv("ZBL_SETUGID_TEST");
   EXPECT_FALSE(Id_IsSetUGid());
   ASSERT_NE(getenv("ZBL_SETUGID_TEST"), nullptr);
   EXPECT_STREQ(getenv("ZBL_SETUGID_TEST"), "1");
}

TEST(IdIsSetUGid, DifferingIdsCountAsSetId) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to give the process differing ids";
   }
   EXPECT_TRUE(InChild([] { return Id_SetRESUid(0, kNobody, 0) == 0 && Id_IsSetUGid(); }));
   EXPECT_TRUE(InChild([] { return Id_SetGid(kNobody) == 0 && getgid() == kNobody; }));
}

TEST(IdSuperUser, RaisesAndRestoresTheEffectiveId) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to hold a lowered effective id";
   }
   EXPECT_EQ(Id_BeginSuperUser(), static_cast<uid_t>(-1)) << "already the super-user";
   Id_EndSuperUser(static_cast<uid_t>(-1));
   EXPECT_EQ(geteuid(), 0u);

   EXPECT_TRUE(InChild([] {
      if (Id_SetRESUid(static_cast<uid_t>(-1), kNobody, static_cast<uid_t>(-1)) != 0) {
         return false;
      }
      uid_t previous = Id_BeginSuperUser();
      bool raised = geteuid() == 0;
      Id_EndSuperUser(previous);
      return previous == kNobody && raised && geteuid() == kNobody;
   }));
}

TEST(IdSetRESUid, ChangesOnlyTheCallingThread) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to switch ids";
   }
   EXPECT_TRUE(InChild([] {
      uid_t inThread = 0;
      std::thread t([&] {
         Id_SetRESUid(static_cast<uid_t>(-1), kNobody, static_cast<uid_t>(-1));
         inThread = geteuid();
      });
      t.join();
      return inThread == kNobody && geteuid() == 0;
   }));
}
