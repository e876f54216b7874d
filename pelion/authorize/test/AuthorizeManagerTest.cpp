// The process-wide authorization manager denies; the default log directory.
#include "pelion/authorize/AuthorizeManager.h"
#include "pelion/authorize/DefaultLogDirectory.h"

#include <gtest/gtest.h>

namespace Pelion::Authorize {
namespace {

TEST(AuthorizeManager, OneManagerOneRootAndNothingGranted) {
   Ref<AuthorizeManager> manager, again;
   GetAuthorizeManager(manager);
   GetAuthorizeManager(again);
   ASSERT_TRUE(manager);
   EXPECT_EQ(manager, again);

   Ref<EntityProvider> provider;
   GetEntityProvider(provider);
   Ref<AuthEntity> root, rootAgain;
   provider->GetRootEntity(root);
   provider->GetRootEntity(rootAgain);
   ASSERT_TRUE(root);
   EXPECT_EQ(root, rootAgain);

   EXPECT_FALSE(manager->HasPrivilege(nullptr, root.Get(), "System.View"));
   EXPECT_FALSE(manager->HasPrivilege(root.Get(), root.Get(), "System.Anonymous"));
}

TEST(DefaultLogDirectory, SystemDirectoryWithoutAnApplicationAndOneSlash) {
   EXPECT_EQ(GetDefaultLogDirectory("kel"), "/var/log/zembla/kel");
   struct Case {
      const char* directory;
      const char* want;
   };
   const Case cases[] = {
       {"/tmp/logs", "/tmp/logs/kel"}, {"/tmp/logs/", "/tmp/logs/kel"}, {"/", "/kel"}};
   for (const auto& c : cases) {
      EXPECT_EQ(JoinLogDirectory(c.directory, "kel"), c.want) << c.directory;
   }
}

} // namespace
} // namespace Pelion::Authorize
