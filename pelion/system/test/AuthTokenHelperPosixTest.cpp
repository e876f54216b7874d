// Tests of password-database lookups.
#include "pelion/system/AuthTokenHelperPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace Pelion::System {
namespace {

// glibc's non-reentrant lookups are the oracle.
void ExpectSameEntry(const AuthTokenHelperPosix& token, const struct passwd* oracle) {
   // Stops this helper before the null entry is dereferenced below; the calling test itself
   // carries on.
   ASSERT_NE(oracle, nullptr);
   const struct passwd& entry = token.GetPasswd();
   EXPECT_STREQ(entry.pw_name, oracle->pw_name);
   EXPECT_EQ(entry.pw_uid, oracle->pw_uid);
   EXPECT_EQ(entry.pw_gid, oracle->pw_gid);
   EXPECT_STREQ(entry.pw_dir, oracle->pw_dir);
   EXPECT_STREQ(entry.pw_shell, oracle->pw_shell);
}

TEST(AuthTokenHelperPosix, FindsAUserByNameAndById) {
   Ref<AuthTokenHelperPosix> byName = new AuthTokenHelperPosix(std::string("nobody"));
   // The C library may reuse one static buffer for its answers, so each oracle entry is compared
   // at once, before the next lookup.
   ExpectSameEntry(*byName, getpwnam("nobody"));
   Ref<AuthTokenHelperPosix> byId = new AuthTokenHelperPosix(uid_t{0});
   EXPECT_STREQ(byId->GetPasswd().pw_name, "root");
   ExpectSameEntry(*byId, getpwuid(0));
}

TEST(AuthTokenHelperPosix, AMissingUserThrowsENOENT) {
   auto expectMissing = [](auto&& lookUp) {
      try {
         lookUp();
         // Reached only when the lookup returned normally. An exception of another type is not
         // caught here and fails the test through the framework.
         ADD_FAILURE() << "no exception";
      } catch (const SystemException& e) {
         EXPECT_EQ(e.GetErrorNumber(), ENOENT);
      }
   };
   expectMissing([] { AuthTokenHelperPosix token(std::string("no-such-user-here")); });
   // The braces matter: with parentheses around std::string() the line would declare a function
   // and look nothing up.
   expectMissing([] { AuthTokenHelperPosix token{std::string()}; });
   // Relies on the machine having no account with this id.
   expectMissing([] { AuthTokenHelperPosix token(uid_t{3999999}); });
}

} // namespace
} // namespace Pelion::System
