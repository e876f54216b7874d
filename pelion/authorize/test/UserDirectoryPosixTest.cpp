// User and group look-ups against the C library's getpwnam and getgrnam as the oracle.
#include "pelion/authorize/UserDirectoryPosix.h"

#include "pelion/authorize/AuthorizeException.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

namespace Pelion::Authorize {
namespace {

TEST(UserDirectoryPosix, LooksUpUsersAndGroupsAsTheSystemDoes) {
   Ref<UserDirectory> directory = new UserDirectoryPosix("root", true);
   EXPECT_EQ(directory->GetDefaultPrincipal(), "root");
   EXPECT_TRUE(directory->IsDefaultPrincipalGroup());

   struct Case {
      const char* name;
      bool isGroup;
   };
   // "root" as a group must be found: the agent's administrators are that group.
   const Case cases[] = {{"root", true}, {"root", false}, {"nobody", false}, {"daemon", true}};
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (c.isGroup ? " group" : " user"));
      PrincipalInfo info;
      directory->LookUp(c.name, c.isGroup, info);
      EXPECT_EQ(info.name, c.name);
      EXPECT_EQ(info.isGroup, c.isGroup);
      if (c.isGroup) {
         const struct group* oracle = getgrnam(c.name);
         ASSERT_NE(oracle, nullptr);
         EXPECT_EQ(info.id, oracle->gr_gid);
      } else {
         const struct passwd* oracle = getpwnam(c.name);
         ASSERT_NE(oracle, nullptr);
         EXPECT_EQ(info.id, oracle->pw_uid);
      }
   }
}

TEST(UserDirectoryPosix, UnknownNamesThrowAndLeaveTheAnswerAlone) {
   Ref<UserDirectory> directory = new UserDirectoryPosix("root", false);
   ASSERT_EQ(getpwnam("no-such-kel-user"), nullptr);
   for (bool isGroup : {false, true}) {
      PrincipalInfo info;
      info.name = "before";
      try {
         directory->LookUp("no-such-kel-user", isGroup, info);
         ADD_FAILURE() << "no exception";
      } catch (const AuthUserNotFoundException& e) {
         EXPECT_EQ(e.GetName(), "no-such-kel-user");
      }
      EXPECT_EQ(info.name, "before");
   }
   // Case matters, in the databases and in the comparison.
   PrincipalInfo info;
   EXPECT_THROW(directory->LookUp("ROOT", false, info), AuthorizeException);
   EXPECT_TRUE(directory->IsSameUser("root", "root"));
   EXPECT_FALSE(directory->IsSameUser("root", "Root"));
   EXPECT_FALSE(directory->IsSameUser("root", "root "));
}

} // namespace
} // namespace Pelion::Authorize
